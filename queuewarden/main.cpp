#include "ServerMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Queuewarden"));
    TfrmServer form;
    form.show();
    return QApplication::exec();
}
