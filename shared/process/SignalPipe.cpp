/*
 * Turns asynchronous signals into bytes on a socket pair: the handler writes to one end, and
 * next() reads them from the other in ordinary code. install() must come first, since both ends
 * are -1 until then.
 */
#include "shared/process/SignalPipe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace signalpipe {
namespace {
int g_sockets[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int signo)
{
    // The interrupted code may be about to look at errno, which a failing write would change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    // Non-blocking: when the socket is full, a signal is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_sockets[1], &number, 1);
    errno = saved;
}
} // namespace

int install()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_sockets) != 0)
        return -1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
    return g_sockets[0];
}

int next(int fd)
{
    unsigned char number = 0;
    return ::read(fd, &number, 1) == 1 ? number : 0;
}

void exitLater(int seconds, int code, std::function<void()> lastWords)
{
    std::thread([seconds, code, lastWords = std::move(lastWords)] {
        std::this_thread::sleep_for(std::chrono::seconds{seconds});
        if (lastWords)
            lastWords();
        // _exit runs no static destructors and flushes nothing, so the flush has to come first.
        std::fflush(nullptr);
        ::_exit(code);
    }).detach();
}

} // namespace signalpipe
