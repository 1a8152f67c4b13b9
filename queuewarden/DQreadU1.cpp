#include "DQreadU1.h"

#include "HostError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>

namespace {
std::atomic<quint64> g_nextSerial{1};
// How often a waiting reader looks whether it was asked to stop.
constexpr unsigned long kStopCheckMilliseconds = 100;
} // namespace

DQreadclass::DQreadclass(ServerQueues& queues, const QueueLocation& where, QObject* receiver, QString* receiveData,
                         QObject* parent)
    : QThread(parent), m_queues(queues), m_where(where), m_receiver(receiver), m_receiveData(receiveData),
      m_serial(g_nextSerial++)
{
    setObjectName(QStringLiteral("DQread"));
}

void DQreadclass::Execute()
{
    try {
        QString text;
        while (text.isEmpty()) {
            // Asked to stop without a "QUIT" (the write failed): honoured between reads.
            if (isInterruptionRequested())
                return;
            try {
                text = m_queues.read(kReadWaitSeconds);
            } catch (const std::exception& e) {
                const QString error = errorText(e);
                if (isReadTimeout(error))
                    continue;
                // Never delete the queues here: the requests waiting in them would be lost.
                bool requestQueueCreated = false;
                if (!recover(&requestQueueCreated))
                    return;
                if (requestQueueCreated) {
                    // Nothing was left in it to lose; the error goes to the window as if it were an entry,
                    // so it is logged and answered.
                    text = error;
                } else {
                    // The waiting requests are still there and are each answered once, in order.
                    notify(readErrorKeptNotice(error));
                }
            }
        }
        *m_receiveData = text;
        m_handedOver = true;
        QCoreApplication::postEvent(m_receiver, new QueueEntryEvent(m_serial));
    } catch (const std::exception& e) {
        m_failure = errorText(e);
    } catch (...) {
        m_failure = QStringLiteral("unknown error");
    }
}

bool DQreadclass::recover(bool* requestQueueCreated)
{
    for (;;) {
        if (isInterruptionRequested())
            return false;
        try {
            *requestQueueCreated = m_queues.ensure(m_where);
            if (m_waitingForHost) {
                m_waitingForHost = false;
                notify(hostBackNotice());
            }
            return true;
        } catch (const std::exception& e) {
            if (!m_waitingForHost) {
                m_waitingForHost = true;
                notify(hostAwayNotice(errorText(e)));
            }
        }
        if (!pause(kRecoverySeconds))
            return false;
    }
}

bool DQreadclass::pause(int seconds)
{
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!deadline.hasExpired()) {
        if (isInterruptionRequested())
            return false;
        msleep(kStopCheckMilliseconds);
    }
    return !isInterruptionRequested();
}

void DQreadclass::notify(const QString& text)
{
    QCoreApplication::postEvent(m_receiver, new ReaderNoticeEvent(text));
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

QString DQreadclass::hostAwayNotice(const QString& error)
{
    return QStringLiteral("The host does not answer: %1. Reading resumes when it answers.")
        .arg(withoutFinalStop(error));
}

QString DQreadclass::hostBackNotice()
{
    return QStringLiteral("The host answers again; reading goes on.");
}

QString DQreadclass::readErrorKeptNotice(const QString& error)
{
    return QStringLiteral("Reading the request queue failed: %1. The queues and the requests waiting in them "
                          "were kept; reading goes on.")
        .arg(withoutFinalStop(error));
}
