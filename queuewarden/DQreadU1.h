#pragma once

#include "ServerQueues.h"

#include <QEvent>
#include <QThread>

#include <atomic>

class QObject;

// The event by which a reader hands an entry to the window.
inline constexpr QEvent::Type kQueueEntryEvent = static_cast<QEvent::Type>(35085);

// It names the reader that posted it: a reader stopped after posting must not be taken for its successor.
class QueueEntryEvent : public QEvent
{
public:
    explicit QueueEntryEvent(quint64 reader) : QEvent(kQueueEntryEvent), m_reader(reader) {}
    quint64 reader() const { return m_reader; }

private:
    quint64 m_reader;
};

// The event by which a reader tells the window something for its log only; it is never answered.
inline constexpr QEvent::Type kReaderNoticeEvent = static_cast<QEvent::Type>(35086);

class ReaderNoticeEvent : public QEvent
{
public:
    explicit ReaderNoticeEvent(const QString& text) : QEvent(kReaderNoticeEvent), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A reader waits on the request queue in reads of kReadWaitSeconds until one entry arrives, stores its text
// in the window's hand-over slot, posts kQueueEntryEvent to the window and ends. The window reads the slot
// only after waiting for the reader, so the slot needs no lock.
//
// A read error other than a time-out (a dropped connection, a queue deleted under the reader) is recovered
// from with new connections, keeping the queues and the requests waiting in them: when the request queue
// is still there, the error is only logged and reading goes on, so each waiting request is answered once,
// in order; when it was gone and had to be created, the error is handed over as the entry's text, as
// before (logged and answered "Process Error"). While the host does not answer, the reader tries again
// every kRecoverySeconds without limit, telling the window once when the host goes away and once when it
// answers again; a stop (requestInterruption) ends it at once then.
class DQreadclass : public QThread
{
    Q_OBJECT

public:
    static constexpr int kReadWaitSeconds = 20;
    // How long the reader waits before it tries again to reach a host that does not answer.
    static constexpr int kRecoverySeconds = 5;

    // The log's words for the recovery.
    static QString hostAwayNotice(const QString& error);
    static QString hostBackNotice();
    static QString readErrorKeptNotice(const QString& error);

    DQreadclass(ServerQueues& queues, const QueueLocation& where, QObject* receiver, QString* receiveData,
                QObject* parent = nullptr);

    // Tells this reader from the ones before it; carried by its QueueEntryEvent.
    quint64 serial() const { return m_serial; }

    // Why the reader ended without a hand-over, for the log; empty otherwise.
    QString failure() const { return m_failure; }
    // Whether it handed an entry over; read after the reader ended.
    bool handedOver() const { return m_handedOver; }
    // Whether it waits for the host to answer again; a stop without "QUIT" ends it at once then.
    bool waitingForHost() const { return m_waitingForHost; }

protected:
    // The thread body.
    void run() override { Execute(); }

private:
    void Execute();
    // Makes sure the queues exist, trying again while the host does not answer; false when asked to stop.
    bool recover(bool* requestQueueCreated);
    // Waits up to seconds; false when asked to stop meanwhile.
    bool pause(int seconds);
    void notify(const QString& text);

    ServerQueues& m_queues;
    const QueueLocation m_where;
    QObject* m_receiver;
    QString* m_receiveData;
    QString m_failure;
    bool m_handedOver = false;
    std::atomic<bool> m_waitingForHost{false};
    const quint64 m_serial;
};
