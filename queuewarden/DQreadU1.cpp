#include "DQreadU1.h"

#include "HostError.h"

#include <QCoreApplication>

#include <atomic>

namespace {
std::atomic<quint64> g_nextSerial{1};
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
            try {
                text = m_queues.read(kReadWaitSeconds);
            } catch (const std::exception& e) {
                const QString error = errorText(e);
                if (isReadTimeout(error)) {
                    // Asked to stop without a "QUIT" (the write failed): honoured between reads.
                    if (isInterruptionRequested())
                        return;
                    continue;
                }
                // Whatever went wrong with the queue, start again from a fresh pair of the same names; the
                // error goes to the window as if it were an entry, so it is logged and answered.
                text = error;
                m_queues.create(m_where);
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
