#pragma once

#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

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
// these apart. Failures throw UserError with the host's text; a read that waited in vain throws
// DataQueueTimeout (a UserError whose text contains "6017").
class ServerQueues
{
public:
    virtual ~ServerQueues() = default;

    // The host user and password the queue operations sign on with from now on. Queues that need no sign-on
    // (the tests' in-memory ones) ignore them.
    virtual void signOn(const QString& user, const QString& password)
    {
        Q_UNUSED(user);
        Q_UNUSED(password);
    }

    // Whether the queue connections opened from now on use TLS. Queues that need no connection ignore it.
    virtual void setTransportSecurity(const TransportSecurity& security) { Q_UNUSED(security); }
    // Where lines about queue connections that are not encrypted go (besides standard error); called on the
    // thread that connected. Queues that need no connection ignore it.
    virtual void setTransportNotices(std::function<void(const QString&)> sink) { Q_UNUSED(sink); }

    // The host code page (CCSID) of the queues' text from now on. Throws UserError, changing nothing, for one
    // the implementation cannot convert. Queues without text of their own ignore it.
    virtual void setCodePage(int ccsid) { Q_UNUSED(ccsid); }

    // The host profiles that may use the pair made or kept from now on besides the server's own (none: any
    // profile); see QueuePair.h. Queues without host authorities ignore it.
    virtual void setSenders(const QStringList& profiles) { Q_UNUSED(profiles); }

    // Whether the queues live on a host, so that reading needs a usable host, library and user name. The
    // tests' in-memory queues need none.
    virtual bool onHost() const { return false; }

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

    // One entry of the request queue, waiting up to waitSeconds. Throws DataQueueTimeout when nothing
    // arrived within the wait, UserError for every failure (including a host that answers far too late).
    virtual QString read(int waitSeconds) = 0;
    // The same read, with the host user profile that sent the entry (in capitals) in *sender; empty when the
    // queues do not say (the tests' in-memory ones, unless told).
    virtual QString readWithSender(int waitSeconds, QString* sender)
    {
        sender->clear();
        return read(waitSeconds);
    }
    // An entry on the request queue (the server's own "QUIT").
    virtual void writeRequest(const QString& text) = 0;
    // An entry on the reply queue.
    virtual void writeReply(const QString& text) = 0;
};

// Whether a read's exception says that nothing arrived within its wait: decided by type only.
inline bool isReadTimeout(const std::exception& e)
{
    return dynamic_cast<const DataQueueTimeout*>(&e) != nullptr;
}
