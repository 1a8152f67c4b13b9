#include "queuewarden/PasswordInput.h"
#include "queuewarden/ProcessSignals.h"
#include "queuewarden/SignalCloser.h"
#include "queuewarden/core/HostQueues.h"
#include "queuewarden/core/Instances.h"
#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/RequestRecord.h"
#include "queuewarden/core/ServerLogFile.h"
#include "queuewarden/core/ServerService.h"
#include "queuewarden/core/ServerUsage.h"
#include "queuewarden/core/StationSetup.h"
#include "queuewarden/ui/ServerWindow.h"
#include "shared/core/Locations.h"
#include "shared/core/ProgramOption.h"
#include "shared/core/Settings.h"
#include "shared/process/ProcessSetup.h"
#include "shared/widgets/AboutBox.h"
#include "shared/widgets/MessageBoxes.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Options of this program alone, besides --help and --version.
const QString kServiceOption = QStringLiteral("--service");
const QString kAutostartOption = QStringLiteral("--autostart");
const QString kSettingsOption = QStringLiteral("--settings");
const QString kAlreadyRunning = QStringLiteral("Application is already running!");
// What a second server or a service without settings ends with.
constexpr int kCannotRunCode = 1;
// A command line that cannot be used.
constexpr int kUsageCode = 2;

// The settings file this run uses: the one --settings names, else the one the folder rules pick. False when
// --settings comes without a file.
bool chooseSettings(const QStringList& words, const QString& programDir, UserCopy userCopy, SettingsFileChoice* choice)
{
    const qsizetype at = words.indexOf(kSettingsOption);
    if (at < 0) {
        *choice = serverSettingsChoice(programDir, userCopy);
        return true;
    }
    if (at + 1 >= words.size() || words.at(at + 1).isEmpty() || words.at(at + 1).startsWith(QLatin1Char('-')))
        return false;
    *choice = namedSettingsChoice(words.at(at + 1));
    return true;
}

int refuseSettingsOption()
{
    std::fprintf(stderr, "Queuewarden: --settings needs the settings file to use: --settings FILE\n");
    return kUsageCode;
}

QString startedLine(const QString& how)
{
    return programoption::versionLine(QStringLiteral("Queuewarden")) + QStringLiteral(" started") + how;
}

// A thread left waiting on the host or the office must not meet the libraries' teardown at exit.
int endProcess(int code)
{
    if (QueueServer::threadsLeftBehind()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}

// With nobody at the screen: no window, the log on standard error (the journal's) and in the log file.
int runService(int argc, char* argv[], const QStringList& words)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Queuewarden"));
    InstanceLock instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "%s\n", qPrintable(instance.error().isEmpty() ? kAlreadyRunning : instance.error()));
        return kCannotRunCode;
    }
    ProcessSignals processSignals;
    ServerLogFile logFile(locations::serverLogFile());
    const auto log = [&logFile](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        if (const QString notice = logFile.append(line); !notice.isEmpty())
            std::fprintf(stderr, "%s\n", notice.toLocal8Bit().constData());
    };
    log(startedLine(QStringLiteral(" as a service")));
    const QString programDir = QCoreApplication::applicationDirPath();
    SettingsFileChoice settings;
    if (!chooseSettings(words, programDir, UserCopy::Create, &settings))
        return refuseSettingsOption();
    log(settingsFileLine(settings));
    ServerService service(makeHostQueues(), settings.path, programDir, log);
    service.server().setRequestRecordPath(RequestRecord::userRecordPath());
    bool endRequested = false;
    QObject::connect(&processSignals, &ProcessSignals::received, &service, [&](int signo) {
        if (signo == SIGHUP) {
            log(QStringLiteral("Signal %1 received: the settings are read again").arg(signo));
            service.reload();
            return;
        }
        log(QStringLiteral("Signal %1 received: ending the server").arg(signo));
        endRequested = true;
        ProcessSignals::endAtTheLatestIn(QueueServer::kEndSeconds, logFile.path());
        service.end();
    });
    QObject::connect(&service, &ServerService::finished, &app, &QCoreApplication::quit);
    if (!service.start())
        return kCannotRunCode;
    // Ended while it registered: the event loop would never be told to end.
    const int code = endRequested ? 0 : QCoreApplication::exec();
    service.server().shutDown();
    log(QStringLiteral("The server ended."));
    return endProcess(code);
}

// Writes this user's host settings from the terminal: no window, no server, no second sign-on.
int runSetup(int argc, char* argv[], const QStringList& words)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Queuewarden"));
    stationsetup::Request request;
    if (const QString problem = stationsetup::parse(words, &request); !problem.isEmpty()) {
        std::fprintf(stderr, "Queuewarden --setup: %s\n", problem.toLocal8Bit().constData());
        return stationsetup::kUnusableCommandLine;
    }
    SettingsFileChoice settings;
    if (!chooseSettings(words, QCoreApplication::applicationDirPath(), UserCopy::Create, &settings))
        return refuseSettingsOption();
    const QString password =
        readSetupPassword(QStringLiteral("Password of %1 on %2: ").arg(request.user, request.host));
    const stationsetup::Outcome outcome = stationsetup::run(request, password, settings.path);
    std::fprintf(outcome.exitCode == stationsetup::kNotWritten ? stderr : stdout, "%s\n%s\n",
                 settingsFileLine(settings).toLocal8Bit().constData(), outcome.text.toLocal8Bit().constData());
    return outcome.exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    processsetup::forbidCoreDumps();
    // Answered before the toolkit exists, so that they need no display.
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    switch (programoption::find(words)) {
    case programoption::Option::Help:
        return programoption::answer(serverUsage(programoption::runningProgramDir()));
    case programoption::Option::Version:
        return programoption::answer(programoption::versionLine(QStringLiteral("Queuewarden")));
    case programoption::Option::None:
        break;
    }
    if (words.contains(stationsetup::kSetupOption))
        return runSetup(argc, argv, words);
    if (words.contains(kServiceOption))
        return runService(argc, argv, words);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Queuewarden"));
    QApplication::setWindowIcon(AboutBox::programIcon());

    // One server per user: the running one keeps the user's port and queue pair.
    InstanceLock instance;
    if (!instance.acquire()) {
        MessageBoxes().showError(instance.error().isEmpty() ? kAlreadyRunning : instance.error());
        return 0;
    }
    // The file holds the runs one after the other: each begins with this line.
    ServerLogFile logFile(locations::serverLogFile());
    const QString programDir = QCoreApplication::applicationDirPath();
    SettingsFileChoice settings;
    if (!chooseSettings(words, programDir, UserCopy::NameOnly, &settings))
        return refuseSettingsOption();
    if (words.contains(kAutostartOption)) {
        // Started with the session of a user who never set the server up: no setup dialog at every login.
        const QString problem = Registration::settingsProblemIn(settings.path, false);
        if (!problem.isEmpty()) {
            logFile.append(startedLine(QStringLiteral(" with the session")));
            logFile.append(problem + QStringLiteral(" Started with the session, the server ends without asking; "
                                                    "start Queuewarden from the menu to set it up."));
            return 0;
        }
    }
    SignalCloser signalCloser(logFile.path());

    // The window may hide in the notification area, and a message box shown meanwhile is not the last
    // window: the program ends through "Exit" (or a signal, see SignalCloser) only.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString logNotice = logFile.append(startedLine(QString()));
    // Looked up again now that the user's copy may be made.
    chooseSettings(words, programDir, UserCopy::Create, &settings);
    logFile.append(settingsFileLine(settings));
    ServerOptions options;
    options.logFile = &logFile;
    options.requestRecordPath = RequestRecord::userRecordPath();
    options.settingsFile = settings;
    ServerWindow serverWindow(options);
    signalCloser.watch(&serverWindow);
    if (!logNotice.isEmpty())
        serverWindow.appendLog(logNotice);
    if (signalCloser.closeRequested()) {
        // Ended while the window was being created: no need to show it first.
        serverWindow.close();
        serverWindow.tearDown();
        return endProcess(0);
    }

    serverWindow.show();
    const int code = QApplication::exec();
    // Stops reading (bounded) and deletes the queue pair.
    serverWindow.tearDown();
    return endProcess(code);
}
