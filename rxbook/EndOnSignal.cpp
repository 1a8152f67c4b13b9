#include "rxbook/EndOnSignal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_sockets[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The shell's convention for a program ended by a signal.
constexpr int kSignalExitBase = 128;

extern "C" void onEndSignal(int signo)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    // Non-blocking: when the socket is full, a signal is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_sockets[1], &number, 1);
    errno = saved;
}
} // namespace

EndOnSignal::EndOnSignal(std::function<void()> end, QObject* parent) : QObject(parent), m_end(std::move(end))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_sockets) != 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(g_sockets[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (::read(g_sockets[0], &number, 1) != 1)
            return;
        const int code = kSignalExitBase + number;
        m_notifier->setEnabled(false);
        // An office call that never returns must not keep the process: it ends at the bound in any case.
        std::thread([code] {
            std::this_thread::sleep_for(std::chrono::seconds{kEndSeconds});
            std::fflush(nullptr);
            ::_exit(code);
        }).detach();
        if (m_end)
            m_end();
        std::fflush(nullptr);
        // Not back into whatever the event loop was doing (a print, a box): the run is over.
        ::_exit(code);
    });
}
