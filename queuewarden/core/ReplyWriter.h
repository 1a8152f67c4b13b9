#pragma once

#include "queuewarden/core/ServerQueues.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class HostCaller;
class UnansweredRequest;

// Writes every reply of the server on its reply queue, one at a time in the order they became due, each until it
// is written: a reply that cannot be written is tried again after kRetrySeconds, the pause doubled after each
// failed try up to kLongestPauseSeconds. The host job waits for it, and a host that restarts (an IPL) may be
// away for half an hour. A reply queue deleted on the host (an operator cleaning up) is made again, keeping what
// is in the pair, and the reply written after it.
//
// The tries end only at the server's end (endBy(), finish()) and at a refused sign-on (trying again would only
// send the refused password again). The reply of the recorded request (UnansweredRequest) is added to the record
// before its first try and the record goes once the reply is written: one whose tries ended stays there and is
// written after the next start. Any other reply whose tries ended is lost, and the log says so.
class ReplyWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetrySeconds = 5;
    static constexpr int kLongestPauseSeconds = 60;

    ReplyWriter(std::shared_ptr<ServerQueues> queues, HostCaller& calls, UnansweredRequest& unanswered,
                QObject* parent = nullptr);

    // Writes reply on the reply queue of where. recorded: it answers the recorded request. done, when given,
    // comes once the reply is written or its tries ended, from the event loop (never from inside write(), and
    // not after finish()).
    void write(const QString& reply, const QueueLocation& where, bool recorded, std::function<void()> done = {});
    // Whether a reply is due.
    bool busy() const { return !m_due.isEmpty(); }
    // The reply due first; empty when none is.
    QString first() const { return m_due.isEmpty() ? QString() : m_due.first().reply; }

    // The server closes: the replies due, and those that become due later, are tried until deadline at most.
    void endBy(QDeadlineTimer deadline);
    // The program's end, where no event loop turns any more: each reply due that was not tried yet gets its one
    // try now, and so does each one written from now on, all of them within deadline; the others' tries end.
    void finish(QDeadlineTimer deadline);

signals:
    void logLine(const QString& line);
    // The host refused the sign-on of the host calls (error: its text).
    void signonRefused(const QString& error);

private:
    struct Due
    {
        QString reply;
        QueueLocation where;
        bool recorded = false;
        std::function<void()> done;
        QString lastError; // of the last failed try, said once
        int pauseSeconds = kRetrySeconds;
    };

    void tryFirst();
    void onTried(const QString& error, bool refused);
    // The first reply's tries ended (written or not): it goes, and the next one is tried.
    void next();
    void tellGivenUp(const Due& due, const QString& why);
    // The call that writes one reply, making the reply queue again when it is gone.
    std::function<void()> writeJob(const Due& due) const;

    const std::shared_ptr<ServerQueues> m_queues;
    HostCaller& m_calls;
    UnansweredRequest& m_unanswered;
    QList<Due> m_due;
    bool m_trying = false;
    bool m_finished = false;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    QTimer m_retry;
};
