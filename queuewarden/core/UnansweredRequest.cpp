/*
 * Keeps the request record in step with one request: taken() stores it, replyDue() adds the reply
 * and answered() clears it, in that order. After a restart, earlierReply() turns a leftover record
 * into the reply to write.
 */
#include "queuewarden/core/UnansweredRequest.h"

#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RunOutcome.h"

void UnansweredRequest::taken(const QueueLocation& where, const QString& entry)
{
    note(m_record.take(where, entry));
}

void UnansweredRequest::replyDue(const QString& reply)
{
    note(m_record.setReply(reply));
}

void UnansweredRequest::answered()
{
    note(m_record.clear());
}

// Takes the result of a record operation, where empty means success; a failure is only logged, so
// the caller carries on.
void UnansweredRequest::note(const QString& error)
{
    if (!error.isEmpty())
        emit logLine(error + QStringLiteral(" A request taken when the server dies is then lost with it."));
}

QString UnansweredRequest::earlierReply(const QueueLocation& where)
{
    const std::optional<RequestRecord::Taken> taken = m_record.load(where);
    if (!taken)
        return {};
    const QString when = taken->takenAt.isValid() ? taken->takenAt.toString(Qt::ISODate) : QStringLiteral("?");
    emit logLine(entryForLog(taken->entry));
    QString reply = taken->reply;
    // Without a recorded reply the outcome of the program is unknown, so the request is answered
    // with the reply for kRunFailed.
    if (reply.isEmpty()) {
        reply = replyFor(kRunFailed);
        emit logLine(QStringLiteral("Process Error: this request was taken at %1 by a server that ended before its "
                                    "program did; it is not run again.")
                         .arg(when));
    } else {
        emit logLine(
            QStringLiteral("This request, taken at %1, ran; its reply \"%2\" is written now.").arg(when, reply));
    }
    m_record.adopt(*taken);
    return reply;
}

void UnansweredRequest::noteAtEnd(const QueueLocation& where)
{
    if (m_record.load(where))
        emit logLine(QStringLiteral("Ending: the request taken and not answered stays recorded in %1; it is answered "
                                    "after the next start.")
                         .arg(m_record.fileFor(where)));
}
