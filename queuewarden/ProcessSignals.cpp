/*
 * Turns termination signals into Qt signals and can force the process to end after a delay. The
 * handler writes the signal's number as one byte to g_signalSockets[1]; the notifier on
 * g_signalSockets[0] wakes the event loop, which reads until the socket is empty and emits
 * received() for each byte. The forced end runs on a detached thread, so it works even when the
 * event loop is stuck.
 */
#include "queuewarden/ProcessSignals.h"

#include "queuewarden/core/ServerLogFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalSockets[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// What the process reports when it had to end at the last resort.
constexpr int kEndedAtLastResortCode = 1;

extern "C" void onSignal(int signo)
{
    // write() may change errno, and the interrupted code may be about to test it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    // Non-blocking: when the socket is full, a signal is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &number, 1);
    errno = saved;
}
} // namespace

ProcessSignals::ProcessSignals(QObject* parent) : QObject(parent)
{
    // On failure no handler is installed and m_notifier stays null, so installed() returns false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalSockets) != 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(g_signalSockets[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(g_signalSockets[0], &number, 1) == 1)
            emit received(number);
    });
}

void ProcessSignals::endAtTheLatestIn(int seconds, const QString& logPath)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    std::thread([seconds, logPath] {
        std::this_thread::sleep_for(std::chrono::seconds{seconds});
        const QString line =
            QStringLiteral("The server did not end within %1 s of the request to end; it ends at once.").arg(seconds);
        std::fprintf(stderr, "%s\n", qPrintable(line));
        if (!logPath.isEmpty())
            ServerLogFile(logPath).append(line);
        // _exit() flushes no streams and runs no destructors or exit handlers that could hang, so
        // output is flushed first.
        std::fflush(nullptr);
        ::_exit(kEndedAtLastResortCode);
    }).detach();
}
