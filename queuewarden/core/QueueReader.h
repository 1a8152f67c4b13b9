#pragma once

#include "queuewarden/core/ServerQueues.h"

#include <QThread>

#include <atomic>
#include <memory>

// A reader waits on the request queue in reads of kReadWaitSeconds until one entry arrives, hands it over
// with entryRead (queued to the server's thread) and ends.
//
// A read error other than a time-out (a dropped connection, a queue deleted under the reader) is recovered
// from with new connections, keeping the queues and the requests waiting in them: when the request queue
// is still there, the error is only logged and reading goes on, so each waiting request is answered once,
// in order; when it was gone and had to be created, the error is handed over as the entry's text (logged
// and answered "Process Error"). While the host does not answer, the reader tries again every
// kRecoverySeconds without limit, telling the server once when the host goes away and once when it answers
// again. Read errors that repeat wait longer each time before the next try, up to kMaxPauseSeconds, and the
// same error is told once. A refused sign-on ends the reader at once (signonRefusal()): each refused sign-on
// counts towards disabling the host user profile. A stop (requestInterruption) is honoured between reads and during
// every pause.
class QueueReader : public QThread
{
    Q_OBJECT

public:
    static constexpr int kReadWaitSeconds = 20;
    // How long the reader waits before it tries again to reach a host that does not answer.
    static constexpr int kRecoverySeconds = 5;
    // The longest pause between tries after read errors that keep coming back.
    static constexpr int kMaxPauseSeconds = 60;

    // The log's words for the recovery.
    static QString hostAwayNotice(const QString& error);
    static QString hostBackNotice();
    static QString readErrorKeptNotice(const QString& error);

    QueueReader(std::shared_ptr<ServerQueues> queues, const QueueLocation& where, QObject* parent = nullptr);

    // Tells this reader from the ones before it; carried by its entryRead.
    quint64 serial() const { return m_serial; }

    // Why the reader ended without a hand-over, for the log; empty otherwise.
    QString failure() const { return m_failure; }
    // The host refused the reader's sign-on (now or before: then nothing was sent); read after the reader
    // ended. The reader never signs on again by itself.
    QString signonRefusal() const { return m_signonRefusal; }
    // Whether it handed an entry over, and which; read after the reader ended.
    bool handedOver() const { return m_handedOver; }
    QString entry() const { return m_entry; }
    // The host user profile that sent it (empty when the queue did not say); read after the reader ended.
    QString sender() const { return m_sender; }
    // Whether it waits for the host to answer again; a stop without "QUIT" ends it at once then.
    bool waitingForHost() const { return m_waitingForHost; }
    // Whether the read it is in has gone on for longer than seconds (a host that stopped answering it).
    bool readOverdue(int seconds) const;
    // How many readers of this process are still running (those left behind included).
    static int runningCount();

signals:
    // The entry read; the reader has ended (or is about to).
    void entryRead(quint64 serial, const QString& text);
    // Something for the log only; never answered.
    void notice(const QString& text);

protected:
    void run() override;

private:
    // Makes sure the queues exist, trying again while the host does not answer; false when asked to stop.
    bool recover(bool* requestQueueCreated);
    // Waits up to seconds; false when asked to stop meanwhile.
    bool pause(int seconds);

    const std::shared_ptr<ServerQueues> m_queues;
    const QueueLocation m_where;
    QString m_failure;
    QString m_signonRefusal;
    QString m_entry;
    QString m_sender;
    bool m_handedOver = false;
    std::atomic<bool> m_waitingForHost{false};
    std::atomic<qint64> m_readStartedMs{0}; // monotonic start of the current read, 0 outside reads
    const quint64 m_serial;
};
