#pragma once

#include "ServerQueues.h"

#include <QEvent>
#include <QThread>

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

// A reader waits on the request queue in reads of kReadWaitSeconds until one entry arrives, stores its text
// in the window's hand-over slot, posts kQueueEntryEvent to the window and ends. The window reads the slot
// only after waiting for the reader, so the slot needs no lock. A read error other than a time-out
// re-creates the queue pair and is handed over as the entry's text; an error it cannot handle (the
// re-creation fails) ends the reader without a hand-over.
class DQreadclass : public QThread
{
    Q_OBJECT

public:
    static constexpr int kReadWaitSeconds = 20;

    DQreadclass(ServerQueues& queues, const QueueLocation& where, QObject* receiver, QString* receiveData,
                QObject* parent = nullptr);

    // Tells this reader from the ones before it; carried by its QueueEntryEvent.
    quint64 serial() const { return m_serial; }

    // Why the reader ended without a hand-over, for the log; empty otherwise.
    QString failure() const { return m_failure; }
    // Whether it handed an entry over; read after the reader ended.
    bool handedOver() const { return m_handedOver; }

protected:
    // The thread body.
    void run() override { Execute(); }

private:
    void Execute();

    ServerQueues& m_queues;
    const QueueLocation m_where;
    QObject* m_receiver;
    QString* m_receiveData;
    QString m_failure;
    bool m_handedOver = false;
    const quint64 m_serial;
};
