#include "GuiDialogs.h"
#include "Instances.h"
#include "ServerMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Queuewarden"));

    // One server per workstation: the running copy (under this file name, whoever started it) keeps the
    // port and the queues.
    if (CountInstances(QCoreApplication::applicationFilePath()) > 1) {
        GuiDialogs().showError(QStringLiteral("Application is already running!"));
        return 0;
    }
    // The window may hide in the notification area, and a message box shown meanwhile is not the last
    // window: the program ends through "Exit" only.
    QApplication::setQuitOnLastWindowClosed(false);
    TfrmServer frmServer;
    frmServer.show();
    return QApplication::exec();
}
