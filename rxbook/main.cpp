#include "ProcessSetup.h"
#include "TimedDialogs.h"
#include "excelprt1.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rxbook"));
    // Where nobody watches the screen, message boxes may be told to close themselves.
    std::unique_ptr<TimedDialogs> timed;
    if (const int seconds = TimedDialogs::secondsFromEnvironment(); seconds >= 0)
        timed = std::make_unique<TimedDialogs>(seconds);
    TForm1 form(QString(), nullptr, timed.get());
    form.show();
    return QApplication::exec();
}
