#pragma once

#include <QString>

// Where the server's queue pair lives: the host, the data library and the request queue's name (the reply
// queue is the same name followed by "O").
struct QueueLocation
{
    QString host;
    QString library;
    QString queue;
};

// The server's request and reply queues on the host. The reader thread reads and, after a read error,
// makes sure the pair exists, while the window thread writes "QUIT" and the replies: an implementation keeps
// these apart. Failures throw HostError with the host's text; a read that waited in vain throws an error
// whose text contains "6017".
class ServerQueues
{
public:
    virtual ~ServerQueues() = default;

    // The host user and password the queue operations sign on with from now on.
    virtual void signOn(const QString& user, const QString& password)
    {
        Q_UNUSED(user);
        Q_UNUSED(password);
    }

    // Deletes both queues (errors ignored) and creates them empty.
    virtual void create(const QueueLocation& where) = 0;
    // Makes sure both queues exist after a read error, keeping a queue that is there with its entries; true
    // when the request queue had to be created (it was gone, with whatever it held). One that cannot tell
    // re-creates the pair.
    virtual bool ensure(const QueueLocation& where)
    {
        create(where);
        return true;
    }
    // Deletes both queues; a queue that does not exist is no error.
    virtual void remove(const QueueLocation& where) = 0;

    // One entry of the request queue, waiting up to waitSeconds.
    virtual QString read(int waitSeconds) = 0;
    // An entry on the request queue (the server's own "QUIT").
    virtual void writeRequest(const QString& text) = 0;
    // An entry on the reply queue.
    virtual void writeReply(const QString& text) = 0;
};

// The text by which a data queue read tells that nothing arrived within its wait.
inline bool isReadTimeout(const QString& errorText)
{
    return errorText.contains(QLatin1String("6017"));
}
