#include "process/ProcessSetup.h"

#include <csignal>
#include <cstring>
#include <sys/prctl.h>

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

} // namespace processsetup
