#include "queuewarden/core/QueueReader.h"

#include "shared/core/UserError.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<quint64> g_nextSerial{1};
std::atomic<int> g_running{0};
// How often a waiting reader looks whether it was asked to stop.
constexpr unsigned long kStopCheckMilliseconds = 100;

qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Never 0, which means "not in a read".
    return clock.elapsed() + 1;
}
} // namespace

QueueReader::QueueReader(std::shared_ptr<ServerQueues> queues, const QueueLocation& where, QObject* parent)
    : QThread(parent), m_queues(std::move(queues)), m_where(where), m_serial(g_nextSerial++)
{
    // The name process tools have always shown for the server's reader thread.
    setObjectName(QStringLiteral("DQread"));
}

bool QueueReader::readOverdue(int seconds) const
{
    const qint64 started = m_readStartedMs;
    return started != 0 && monotonicMs() - started > qint64(seconds) * 1000;
}

int QueueReader::runningCount()
{
    return g_running;
}

void QueueReader::run()
{
    ++g_running;
    const auto done = qScopeGuard([] { --g_running; });
    try {
        QString text;
        QString lastError;
        int failuresInRow = 0;
        while (text.isEmpty()) {
            // Asked to stop without a "QUIT" (the write failed): honoured between reads.
            if (isInterruptionRequested())
                return;
            try {
                m_readStartedMs = monotonicMs();
                text = m_queues->readWithSender(kReadWaitSeconds, &m_sender);
                m_readStartedMs = 0;
                failuresInRow = 0;
                lastError.clear();
            } catch (const std::exception& e) {
                m_readStartedMs = 0;
                const QString error = errorText(e);
                // A refused sign-on is never tried again by the reader: the server waits for new settings.
                if (dynamic_cast<const SignonRefused*>(&e)) {
                    m_signonRefusal = error;
                    return;
                }
                if (isReadTimeout(e)) {
                    failuresInRow = 0;
                    continue;
                }
                // Never delete the queues here: the requests waiting in them would be lost.
                bool requestQueueCreated = false;
                if (!recover(&requestQueueCreated))
                    return;
                if (requestQueueCreated) {
                    // Nothing was left in it to lose; the error is handed over as if it were an entry, so it
                    // is logged and answered.
                    text = error;
                } else {
                    // The waiting requests are still there and are each answered once, in order. An error
                    // that comes back at once is not tried again at once, nor told again.
                    if (error != lastError)
                        emit notice(readErrorKeptNotice(error));
                    lastError = error;
                    ++failuresInRow;
                    if (failuresInRow > 1 &&
                        !pause(std::min(kRecoverySeconds << std::min(failuresInRow - 2, 4), kMaxPauseSeconds)))
                        return;
                }
            }
        }
        m_entry = text;
        m_handedOver = true;
        emit entryRead(m_serial, text);
    } catch (const std::exception& e) {
        m_failure = errorText(e);
    } catch (...) {
        m_failure = QStringLiteral("unknown error");
    }
}

bool QueueReader::recover(bool* requestQueueCreated)
{
    for (;;) {
        if (isInterruptionRequested())
            return false;
        try {
            *requestQueueCreated = m_queues->ensure(m_where);
            if (m_waitingForHost) {
                m_waitingForHost = false;
                emit notice(hostBackNotice());
            }
            return true;
        } catch (const SignonRefused& e) {
            m_signonRefusal = e.text();
            return false;
        } catch (const std::exception& e) {
            if (!m_waitingForHost) {
                m_waitingForHost = true;
                emit notice(hostAwayNotice(errorText(e)));
            }
        }
        if (!pause(kRecoverySeconds))
            return false;
    }
}

bool QueueReader::pause(int seconds)
{
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!deadline.hasExpired()) {
        if (isInterruptionRequested())
            return false;
        msleep(kStopCheckMilliseconds);
    }
    return !isInterruptionRequested();
}

namespace {
QString withoutFinalStop(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
} // namespace

QString QueueReader::hostAwayNotice(const QString& error)
{
    return QStringLiteral("The host does not answer: %1. Reading resumes when it answers.")
        .arg(withoutFinalStop(error));
}

QString QueueReader::hostBackNotice()
{
    return QStringLiteral("The host answers again; reading goes on.");
}

QString QueueReader::readErrorKeptNotice(const QString& error)
{
    return QStringLiteral("Reading the request queue failed: %1. The queues and the requests waiting in them "
                          "were kept; reading goes on.")
        .arg(withoutFinalStop(error));
}
