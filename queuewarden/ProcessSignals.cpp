#include "queuewarden/ProcessSignals.h"

#include "queuewarden/core/ServerLogFile.h"
#include "shared/process/SignalPipe.h"

#include <atomic>
#include <cstdio>

namespace {
// What the process reports when it had to end at the last resort.
constexpr int kEndedAtLastResortCode = 1;
} // namespace

ProcessSignals::ProcessSignals(QObject* parent) : QObject(parent)
{
    const int fd = signalpipe::install();
    if (fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this, fd] {
        while (const int signo = signalpipe::next(fd))
            emit received(signo);
    });
}

void ProcessSignals::endAtTheLatestIn(int seconds, const QString& logPath)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true))
        return;
    signalpipe::exitLater(seconds, kEndedAtLastResortCode, [seconds, logPath] {
        const QString line =
            QStringLiteral("The server did not end within %1 s of the request to end; it ends at once.").arg(seconds);
        std::fprintf(stderr, "%s\n", qPrintable(line));
        if (!logPath.isEmpty())
            ServerLogFile(logPath).append(line);
    });
}
