#include "core/Locations.h"
#include "core/ProgramOption.h"
#include "process/ProcessSetup.h"
#include "queuewarden/core/Instances.h"
#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/ServerLogFile.h"
#include "queuewarden/core/ServerUsage.h"
#include "queuewarden/ui/ServerWindow.h"
#include "widgets/AboutBox.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signals that end the server from outside: a service manager or `kill` (SIGTERM), Ctrl+C (SIGINT) and
// the end of the session (SIGHUP). The handler only writes the signal's number into a socket pair; the
// event loop reads it and closes the window as "Exit" does, so the reader stops and the queue pair is
// deleted on the host.
int g_signalSockets[2] = {-1, -1};
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often a pending close looks again for open dialogs and nested waits.
constexpr int kCloseCheckMs = 50;

extern "C" void onCloseSignal(int signo)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    // Non-blocking: when the socket is full, a close is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &number, 1);
    errno = saved;
}

bool installCloseSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalSockets) != 0)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kCloseSignals)
        ::sigaction(signo, &action, nullptr);
    return true;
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Queuewarden"));
    QApplication::setWindowIcon(AboutBox::programIcon());

    // One server per workstation: the running copy (under this file name, whoever started it) keeps the
    // port and the queues.
    if (countInstances(QCoreApplication::applicationFilePath()) > 1) {
        MessageBoxes().showError(QStringLiteral("Application is already running!"));
        return 0;
    }
    const bool closeOnSignals = installCloseSignals();

    // The window may hide in the notification area, and a message box shown meanwhile is not the last
    // window: the program ends through "Exit" (or one of the signals above) only.
    QApplication::setQuitOnLastWindowClosed(false);

    // The notifier exists before the window, because creating the window registers with the host and may
    // already wait in a dialog (the setup dialog when nothing is set up).
    ServerWindow* window = nullptr;
    bool closeRequested = false;
    QTimer closer;
    closer.setInterval(kCloseCheckMs);
    QObject::connect(&closer, &QTimer::timeout, &app, [&window, &closer] {
        // A dialog or box waits for a person nobody may be watching: it is closed as if cancelled. The
        // window closes once every nested wait has returned, a running request's included (its reply is
        // written first).
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
            return;
        }
        if (!window || QThread::currentThread()->loopLevel() > 1)
            return;
        closer.stop();
        window->close();
    });
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (closeOnSignals) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalSockets[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &app, [&window, &closeRequested, &closer] {
            unsigned char number = 0;
            while (::read(g_signalSockets[0], &number, 1) == 1) {
                if (window)
                    window->appendLog(QStringLiteral("Signal %1 received: ending the server").arg(number));
            }
            closeRequested = true;
            closer.start();
        });
    }

    // The file holds the runs one after the other: each begins with this line.
    ServerLogFile logFile(locations::serverLogFile());
    const QString logNotice =
        logFile.append(programoption::versionLine(QStringLiteral("Queuewarden")) + QStringLiteral(" started"));
    ServerOptions options;
    options.logFile = &logFile;
    ServerWindow serverWindow(options);
    window = &serverWindow;
    if (!logNotice.isEmpty())
        serverWindow.appendLog(logNotice);
    if (closeRequested) {
        // Ended while the window was being created: no need to show it first.
        serverWindow.close();
        return 0;
    }

    serverWindow.show();
    const int code = QApplication::exec();
    // Stops reading (bounded) and deletes the queue pair.
    serverWindow.tearDown();
    // A reader left behind in a read that the host never answered must not meet the database driver's
    // teardown at exit.
    if (QueueReader::runningCount() > 0) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
