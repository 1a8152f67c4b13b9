#pragma once

#include "queuewarden/core/ServerQueues.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The one request the server has taken off a queue pair and not yet answered, kept in a small file on
// local disk so that a server that died meanwhile (killed, a crash, a power cut) answers it after its next
// start instead of losing it, and never runs it twice. The record is written before the program starts, its
// reply added once the program has ended, and it is removed once that reply is on the reply queue.
//
// Every change reaches the disk before the call returns (a temporary file, flushed, renamed over the record,
// then the folder flushed), so a power cut leaves either the old record or the new one, never half of one.
// The file and its folder are owner-only; each queue pair has a file of its own (the path followed by
// ".<host>.<library>.<queue>"), so that a record of a pair the settings no longer name waits for that pair.
// Failures are returned as text for the log: the request still runs.
class RequestRecord
{
public:
    struct Taken
    {
        QueueLocation where; // the queue pair it was taken from; its reply goes there
        QString entry;       // the entry as read
        QString reply;       // the reply due; empty while the program had not ended
        QDateTime takenAt;
    };

    // The record of the user's server: Queuewarden.request in the user's state folder (beside the log).
    static QString userRecordPath();

    // No path: nothing is recorded (every call does nothing and succeeds).
    explicit RequestRecord(QString path = {}) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }
    // The file of the pair where.
    QString fileFor(const QueueLocation& where) const;
    bool enabled() const { return !m_path.isEmpty(); }

    // Records the entry taken from where, replacing any record. Empty on success, else what failed.
    QString take(const QueueLocation& where, const QString& entry,
                 const QDateTime& when = QDateTime::currentDateTime());
    // Takes over a record load() returned, without writing it.
    void adopt(const Taken& taken) { m_current = taken; }
    // Adds the reply due to the record (taken before). Empty on success.
    QString setReply(const QString& reply);
    // Removes the record; none is no error. Empty on success.
    QString clear();
    // The record of the pair where left on disk, if any; a file that cannot be read or parsed yields the entry
    // "?", so that it is still answered.
    std::optional<Taken> load(const QueueLocation& where) const;

private:
    QString write(const Taken& taken);

    QString m_path;
    std::optional<Taken> m_current;
};
