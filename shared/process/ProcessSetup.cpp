/*
 * Sets signal, core dump and descriptor behaviour for the whole process. The two functions ending
 * in InChild run between fork and exec, so they keep to plain system calls without allocation or
 * locks, and additions must do the same.
 */
#include "shared/process/ProcessSetup.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace processsetup {

namespace {

void setDisposition(int signo, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
}

} // namespace

void ignoreBrokenPipes()
{
    setDisposition(SIGPIPE, SIG_IGN);
}

void forbidCoreDumps()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void restoreDefaultSignalsInChild()
{
    setDisposition(SIGPIPE, SIG_DFL);
}

void closeInheritedDescriptorsInChild()
{
    constexpr unsigned kFirstInherited = 3;
    if (::syscall(SYS_close_range, kFirstInherited, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: each possible descriptor in turn.
    struct rlimit limit
    {
    };
    // An unlimited or unreadable limit gives the loop no usable end, so it stops at 65536 then.
    // F_GETFD returns -1 for a number that is not open, which is passed over.
    const rlim_t last =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = kFirstInherited; fd < last; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace processsetup
