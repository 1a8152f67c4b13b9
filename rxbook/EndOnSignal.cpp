#include "rxbook/EndOnSignal.h"

#include "shared/process/SignalPipe.h"

#include <cstdio>

#include <unistd.h>

namespace {
// The shell's convention for a program ended by a signal.
constexpr int kSignalExitBase = 128;
} // namespace

EndOnSignal::EndOnSignal(std::function<void()> end, QObject* parent) : QObject(parent), m_end(std::move(end))
{
    const int fd = signalpipe::install();
    if (fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this, fd] {
        const int signo = signalpipe::next(fd);
        if (signo == 0)
            return;
        const int code = kSignalExitBase + signo;
        m_notifier->setEnabled(false);
        // An office call that never returns must not keep the process: it ends at the bound in any case.
        signalpipe::exitLater(kEndSeconds, code);
        if (m_end)
            m_end();
        std::fflush(nullptr);
        // Not back into whatever the event loop was doing (a print, a box): the run is over.
        ::_exit(code);
    });
}
