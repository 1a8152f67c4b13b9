#include "rxbook/EndOnSignal.h"
#include "rxbook/core/HostCheck.h"
#include "rxbook/core/ProgramParameters.h"
#include "rxbook/core/SpreadsheetEngine.h"
#include "rxbook/core/UnattendedRun.h"
#include "rxbook/ui/PrinterUsage.h"
#include "rxbook/ui/PrinterWindow.h"
#include "rxbook/ui/TimedDialogs.h"
#include "shared/core/ProgramOption.h"
#include "shared/core/StepTimes.h"
#include "shared/process/ProcessSetup.h"
#include "shared/widgets/AboutBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    processsetup::forbidCoreDumps();
    // The parameters come from host requests: checked before the toolkit connects to any display.
    const QStringList parameters = programparameters::fromArgv(argc, argv);
    if (const QString refusal = programparameters::refusal(parameters); !refusal.isEmpty()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(unattendedrun::kMessagePrefix), refusal.toLocal8Bit().constData());
        return 1;
    }
    // Answered before the toolkit exists: no display, host or office is needed, and the words never reach the
    // window as an invoice key.
    switch (programparameters::option(parameters)) {
    case programoption::Option::Help:
        return programoption::answer(printerUsage(programoption::runningProgramDir()));
    case programoption::Option::Version:
        return programoption::answer(programoption::versionLine(QStringLiteral("rxbook")));
    case programoption::Option::None:
        break;
    }
    if (programparameters::wantsHostCheck(parameters)) {
        // No window: an administrator runs it from a terminal, also over ssh without a display.
        std::string programName = argc > 0 ? argv[0] : "rxbook";
        char* coreArgv[] = {programName.data(), nullptr};
        int coreArgc = 1;
        QCoreApplication app(coreArgc, coreArgv);
        QCoreApplication::setApplicationName(QStringLiteral("rxbook"));
        return hostcheck::runForProgram(programoption::runningProgramDir());
    }
    const bool unattended = !parameters.isEmpty();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An unattended run without any display (a terminal over ssh, a service) still runs: on no screen at all.
    if (unattended && unattendedrun::needsOffscreenPlatform(environment))
        qputenv("QT_QPA_PLATFORM", unattendedrun::kOffscreenPlatform.toLatin1());
    // The toolkit sees only the program's name, so that no parameter becomes one of its options.
    std::string programName = argc > 0 ? argv[0] : "rxbook";
    char* toolkitArgv[] = {programName.data(), nullptr};
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(QStringLiteral("rxbook"));
    QApplication::setWindowIcon(AboutBox::programIcon());
    steptimes::mark(QStringLiteral("toolkit ready"));
    // An unattended run always says on standard error what its boxes say; where nobody can see them, they close
    // at once. An interactive run's boxes may be told to close themselves.
    std::unique_ptr<TimedDialogs> timed;
    if (unattended)
        timed =
            std::make_unique<TimedDialogs>(unattendedrun::messageSeconds(environment, QGuiApplication::platformName()));
    else if (const int seconds = TimedDialogs::secondsFromEnvironment(); seconds >= 0)
        timed = std::make_unique<TimedDialogs>(seconds);
    PrinterWindow window(QString(), &parameters, timed.get());
    // Ended from outside: the office this run started goes with it, profile and sockets included (a borrowed
    // office is only left).
    const EndOnSignal endOnSignal([&window] { window.setSpreadsheetEngine(nullptr); });
    // Nobody fills in the setup dialog of a run whose boxes close themselves (a service, no screen): it counts as
    // cancelled at once, says what to fix, and the run ends with its message instead of waiting for good.
    if (unattended && unattendedrun::messageSeconds(environment, QGuiApplication::platformName()) >= 0)
        window.setSetupDialog([] {
            std::fprintf(stderr, "%s%s\n", qPrintable(unattendedrun::kMessagePrefix),
                         unattendedrun::setupRefusedText().toLocal8Bit().constData());
            return false;
        });
    window.show();
    const int code = QApplication::exec();
    steptimes::reportPeakMemory();
    return code;
}
