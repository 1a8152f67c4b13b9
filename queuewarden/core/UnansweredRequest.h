#pragma once

#include "queuewarden/core/RequestRecord.h"
#include "queuewarden/core/ServerQueues.h"

#include <QObject>
#include <QString>

// The request the server took off its queue pair and has not answered yet, kept in the request record
// (RequestRecord) from before its program starts until its reply is on the reply queue, so that a server that
// dies meanwhile answers it after its next start and never runs it twice. A record that cannot be written is
// said in the log; the request still runs.
class UnansweredRequest : public QObject
{
    Q_OBJECT

public:
    explicit UnansweredRequest(QObject* parent = nullptr) : QObject(parent) {}

    // Where the record is kept; none when empty (then a request taken when the server dies is lost with it).
    void setRecordPath(const QString& path) { m_record = RequestRecord(path); }

    // The entry was taken from where: recorded before its program starts.
    void taken(const QueueLocation& where, const QString& entry);
    // Its reply is due: recorded before it is written, so that the next start writes this one.
    void replyDue(const QString& reply);
    // Its reply was written: the record goes.
    void answered();
    // What an earlier run took from where and did not answer: the reply to write now ("Process Error" when its
    // program had not ended; it is never run again), said in the log with the entry. The record is taken over,
    // so that answered() removes it. Empty when there is none.
    QString earlierReply(const QueueLocation& where);
    // At the server's end: says in the log that the record of where stays for the next start, if one does.
    void noteAtEnd(const QueueLocation& where);

signals:
    void logLine(const QString& line);

private:
    void note(const QString& error);

    RequestRecord m_record;
};
