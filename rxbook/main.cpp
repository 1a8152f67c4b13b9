#include "core/ProgramOption.h"
#include "core/StepTimes.h"
#include "process/ProcessSetup.h"
#include "rxbook/core/HostCheck.h"
#include "rxbook/core/ProgramParameters.h"
#include "rxbook/ui/PrinterUsage.h"
#include "rxbook/ui/PrinterWindow.h"
#include "rxbook/ui/TimedDialogs.h"

#include <QApplication>
#include <QCoreApplication>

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
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        return 1;
    }
    // Answered before the toolkit exists: no display, host or office is needed, and the words never reach the
    // window as an invoice key.
    switch (programoption::find(parameters)) {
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
    // The toolkit sees only the program's name, so that no parameter becomes one of its options.
    std::string programName = argc > 0 ? argv[0] : "rxbook";
    char* toolkitArgv[] = {programName.data(), nullptr};
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(QStringLiteral("rxbook"));
    steptimes::mark(QStringLiteral("toolkit ready"));
    // Where nobody watches the screen, message boxes may be told to close themselves.
    std::unique_ptr<TimedDialogs> timed;
    if (const int seconds = TimedDialogs::secondsFromEnvironment(); seconds >= 0)
        timed = std::make_unique<TimedDialogs>(seconds);
    PrinterWindow form(QString(), &parameters, timed.get());
    form.show();
    const int code = QApplication::exec();
    steptimes::reportPeakMemory();
    return code;
}
