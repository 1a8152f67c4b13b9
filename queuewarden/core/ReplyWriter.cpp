#include "queuewarden/core/ReplyWriter.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/UnansweredRequest.h"
#include "shared/core/UserError.h"

#include <algorithm>

ReplyWriter::ReplyWriter(std::shared_ptr<ServerQueues> queues, HostCaller& calls, UnansweredRequest& unanswered,
                         QObject* parent)
    : QObject(parent), m_queues(std::move(queues)), m_calls(calls), m_unanswered(unanswered)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ReplyWriter::tryFirst);
}

void ReplyWriter::write(const QString& reply, const QueueLocation& where, bool recorded, std::function<void()> done)
{
    // Should the server die before the reply is written, the next start writes this one.
    if (recorded)
        m_unanswered.replyDue(reply);
    m_due.append({reply, where, recorded, std::move(done), {}, kRetrySeconds});
    if (m_finished) {
        finish(m_deadline);
        return;
    }
    if (m_due.size() == 1)
        tryFirst();
}

void ReplyWriter::endBy(QDeadlineTimer deadline)
{
    m_deadline = std::min(m_deadline, deadline);
    // A reply that waits for its next try gets it now, while there is time for one.
    if (!m_trying && m_retry.isActive()) {
        m_retry.stop();
        tryFirst();
    }
}

std::function<void()> ReplyWriter::writeJob(const Due& due) const
{
    const std::shared_ptr<ServerQueues> queues = m_queues;
    const QString reply = due.reply;
    const QueueLocation where = due.where;
    return [queues, reply, where] {
        try {
            queues->writeReply(reply);
        } catch (const HostUnreachable&) {
            throw;
        } catch (const UserError&) {
            queues->ensure(where);
            queues->writeReply(reply);
        }
    };
}

void ReplyWriter::tryFirst()
{
    if (m_due.isEmpty() || m_trying)
        return;
    if (m_deadline.hasExpired()) {
        onTried(m_due.first().lastError.isEmpty() ? QStringLiteral("no time was left") : m_due.first().lastError,
                false);
        return;
    }
    m_trying = true;
    const qint64 leftSeconds = m_deadline.isForever() ? HostCaller::kLongestCallSeconds
                                                      : std::max<qint64>(1, m_deadline.remainingTime() / 1000);
    m_calls.call(QStringLiteral("Writing the reply \"%1\"").arg(m_due.first().reply),
                 int(std::min<qint64>(leftSeconds, HostCaller::kLongestCallSeconds)), writeJob(m_due.first()),
                 [this](const HostCallResult& result) {
                     m_trying = false;
                     if (!m_finished)
                         onTried(result.error, result.signonRefused);
                 });
}

void ReplyWriter::onTried(const QString& error, bool refused)
{
    Due& due = m_due.first();
    if (error.isEmpty()) {
        if (due.recorded)
            m_unanswered.answered();
        if (!due.lastError.isEmpty())
            emit logLine(QStringLiteral("The reply \"%1\" was written.").arg(due.reply));
    } else if (refused) {
        tellGivenUp(due, QStringLiteral("the host refused the sign-on"));
        emit signonRefused(error);
    } else if (!m_deadline.hasExpired()) {
        if (error != due.lastError)
            emit logLine(QStringLiteral("Writing the reply \"%1\" failed: %2 It is tried again until it is written "
                                        "(pauses from %3 s up to %4 s).")
                             .arg(due.reply, error)
                             .arg(kRetrySeconds)
                             .arg(kLongestPauseSeconds));
        due.lastError = error;
        m_retry.start(std::chrono::seconds{due.pauseSeconds});
        due.pauseSeconds = std::min(due.pauseSeconds * 2, kLongestPauseSeconds);
        return;
    } else {
        tellGivenUp(due, QStringLiteral("before the end: %1").arg(error));
    }
    next();
}

void ReplyWriter::tellGivenUp(const Due& due, const QString& why)
{
    if (due.recorded)
        emit logLine(QStringLiteral("The reply \"%1\" could not be written (%2); it is written after the next start.")
                         .arg(due.reply, why));
    else
        emit logLine(QStringLiteral("The reply \"%1\" was lost (%2).").arg(due.reply, why));
}

void ReplyWriter::next()
{
    const std::function<void()> done = m_due.takeFirst().done;
    if (!m_due.isEmpty())
        tryFirst();
    if (done)
        done();
}

void ReplyWriter::finish(QDeadlineTimer deadline)
{
    m_finished = true;
    m_deadline = deadline;
    m_retry.stop();
    // A reply whose try is under way keeps it; its record, if any, stays for the next start.
    const qsizetype first = m_trying ? 1 : 0;
    while (m_due.size() > first) {
        Due due = m_due.takeAt(first);
        // One that failed before waits for its next try, which the end leaves no time for.
        if (!due.lastError.isEmpty()) {
            tellGivenUp(due, QStringLiteral("before the end: %1").arg(due.lastError));
            continue;
        }
        const HostCallResult result =
            m_calls.callAndWait(QStringLiteral("Writing the reply \"%1\"").arg(due.reply), m_deadline, writeJob(due));
        if (result.ok()) {
            if (due.recorded)
                m_unanswered.answered();
        } else {
            tellGivenUp(due, result.error);
        }
    }
}
