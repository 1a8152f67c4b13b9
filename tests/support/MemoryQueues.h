/*
 * Holds requests and replies in two lists behind one mutex, so that a server thread can wait in
 * read() while a test thread adds requests, switches failures on or looks at the replies. Writing
 * a request or setting a failure through the methods wakes the waiting read. The public fields
 * bypass the mutex when touched directly, so use them that way only while no other thread works
 * with the object.
 */
#pragma once

#include "queuewarden/core/ServerQueues.h"
#include "shared/core/UserError.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

// The server's queue pair kept in memory, for tests of the server's own logic. A read waits like the
// host's (up to its wait, then a DataQueueTimeout); a write during a read wakes it.
class MemoryQueues : public ServerQueues
{
public:
    // A prepared failure is used up and thrown before anything changes. Otherwise the call is
    // noted as library/queue@host and both lists start empty.
    void create(const QueueLocation& where) override
    {
        QMutexLocker lock(&m_mutex);
        if (!failNextCreate.isEmpty()) {
            const QString text = failNextCreate;
            failNextCreate.clear();
            throw UserError(text);
        }
        created << where.library + QLatin1Char('/') + where.queue + QLatin1Char('@') + where.host;
        requests.clear();
        replies.clear();
    }
    // Returns whether the queues had to be created. It takes no lock itself, since create() does
    // and the mutex is not recursive.
    bool ensure(const QueueLocation& where) override
    {
        if (keepQueuesOnEnsure)
            return false;
        create(where);
        return true;
    }
    void remove(const QueueLocation& where) override
    {
        QMutexLocker lock(&m_mutex);
        removed << where.library + QLatin1Char('/') + where.queue + QLatin1Char('@') + where.host;
    }
    QString read(int waitSeconds) override
    {
        QMutexLocker lock(&m_mutex);
        ++reads;
        // One deadline for the whole call: a wake-up that brings nothing for this reader does not
        // extend the wait.
        QDeadlineTimer deadline(waitSeconds * 1000);
        for (;;) {
            // Failures come before requests, so an entry already waiting stays in the list for a
            // later read.
            if (!failNextRead.isEmpty()) {
                const QString text = failNextRead;
                failNextRead.clear();
                throw UserError(text);
            }
            if (!failEveryRead.isEmpty())
                throw UserError(failEveryRead);
            if (!requests.isEmpty())
                return requests.takeFirst();
            if (!m_changed.wait(&m_mutex, deadline))
                throw DataQueueTimeout(QStringLiteral("CWBDQ0011 - 6017 no entry within the wait"));
        }
    }
    QString readWithSender(int waitSeconds, QString* from) override
    {
        const QString text = read(waitSeconds);
        // Locked only now because read() takes the same mutex. If read() throws, the caller's
        // sender is left untouched.
        QMutexLocker lock(&m_mutex);
        *from = sender;
        return text;
    }
    void writeRequest(const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        requests << text;
        m_changed.wakeAll();
    }
    // Wakes nobody, since read() waits for requests and not for replies.
    void writeReply(const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        replies << text;
    }

    // The list comes in by reference so that the copy is made under the lock; passed by value, it
    // would be copied before the lock is held.
    QStringList snapshot(const QStringList& list)
    {
        QMutexLocker lock(&m_mutex);
        return list;
    }
    QStringList pendingRequests() { return snapshot(requests); }
    QStringList sentReplies() { return snapshot(replies); }
    int readCount()
    {
        QMutexLocker lock(&m_mutex);
        return reads;
    }
    void setSender(const QString& profile)
    {
        QMutexLocker lock(&m_mutex);
        sender = profile;
    }
    // Wakes a waiting read so that it fails at once and not at its deadline. An empty text
    // switches the failure off again.
    void failEveryReadWith(const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        failEveryRead = text;
        m_changed.wakeAll();
    }
    void failReadOnce(const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        failNextRead = text;
        m_changed.wakeAll();
    }

    QStringList created;
    QStringList removed;
    QStringList requests;
    QStringList replies;
    QString failNextRead;
    QString sender;                  // the profile every entry is read with (empty: the queue does not say)
    QString failEveryRead;           // while set, every read fails with it
    bool keepQueuesOnEnsure = false; // a recovery finds both queues there (the host's usual case)
    QString failNextCreate;
    // Counts calls of read(), including those that time out or fail.
    int reads = 0;

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
};
