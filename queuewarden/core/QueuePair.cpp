#include "queuewarden/core/QueuePair.h"

#include "shared/core/UserError.h"
#include "shared/host/DataQueue.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"

#include <shared_mutex>
#include <type_traits>

QString replyQueueName(const QString& queue)
{
    const QString name = queue.trimmed() + QLatin1Char('O');
    if (name.size() > ibmi::kMaxObjectNameLength)
        return queue.left(ibmi::kMaxObjectNameLength - 1) + QLatin1Char('O');
    return name;
}

namespace {

struct NewQueuePair
{
    std::shared_ptr<ibmi::HostSystem> system;
    std::shared_ptr<ibmi::DataQueue> request;
    std::shared_ptr<ibmi::DataQueue> reply;
};

// Steps shared by create, ensure and delete: check every name and make new objects (so new connections).
// Touches neither the host nor the shared variables.
NewQueuePair makePair(const QString& sys, const QString& lib, const QString& queue, const TransportSecurity& security)
{
    ibmi::checkedObjectName(queue, QStringLiteral("Request queue name"));
    ibmi::checkedObjectName(lib, QStringLiteral("Data library name"));
    NewQueuePair pair;
    pair.system = std::make_shared<ibmi::HostSystem>(security);
    pair.system->Define(sys);
    pair.request = std::make_shared<ibmi::DataQueue>();
    pair.reply = std::make_shared<ibmi::DataQueue>();
    pair.request->setSystem(pair.system);
    pair.reply->setSystem(pair.system);
    pair.request->setQueueName(queue);
    pair.reply->setQueueName(replyQueueName(queue));
    ibmi::checkedObjectName(pair.reply->QueueName(), QStringLiteral("Reply queue name"));
    pair.request->setLibraryName(lib);
    pair.reply->setLibraryName(lib);
    return pair;
}

// Makes the pair the shared one and retires the system object of the pair it replaces, so that none of the
// old connections stays open on any thread. Only the exchange of pointers happens under the lock; a system
// object that the program object still uses keeps its connections (its user space lives in them).
void publishPair(const NewQueuePair& pair)
{
    const auto replaced = hostState().publishQueuePair(pair.system, pair.request, pair.reply);
    if (replaced)
        replaced->retire();
}

// Runs a host step of create, ensure or delete on the new pair and publishes the pair whatever the step did
// (the old objects' connections are the ones that failed, and the caller's next try starts from the new ones),
// except when the host refused the new pair's sign-on.
template <typename Step> auto publishAfter(const NewQueuePair& pair, Step&& step)
{
    try {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            publishPair(pair);
        } else {
            auto result = step();
            publishPair(pair);
            return result;
        }
    } catch (const SignonRefused&) {
        // The new pair never signed on: the old one keeps its connections, which may still work (a write on
        // another thread's open session), since no sign-on with this password is made again.
        throw;
    } catch (...) {
        publishPair(pair);
        throw;
    }
}

// Held exclusively by a re-creation between its delete and its create, and shared by every write, so that
// no write lands on a queue that is about to be deleted or is not there yet. A recovery (ensure) never takes
// it: it deletes nothing.
std::shared_mutex& recreationGate()
{
    static std::shared_mutex gate;
    return gate;
}

// Deletes the queue unless the host says it is not there: a delete of a missing queue fails on the host, and
// the database driver writes that failure to standard error (the journal) at every start. A queue the host
// cannot tell about is deleted all the same.
void deleteIfThere(ibmi::DataQueue& queue)
{
    try {
        if (!queue.Exists())
            return;
    } catch (const UserError&) {
        // Unknown: the delete decides.
    }
    try {
        queue.Delete();
    } catch (const UserError&) {
        // Not made, or gone already.
    }
}

// Deletes both queues; either may not exist.
void deletePair(const NewQueuePair& pair)
{
    deleteIfThere(*pair.request);
    deleteIfThere(*pair.reply);
}

ibmi::DataQueueAttributes queueAttributes(int maxRecordLength)
{
    ibmi::DataQueueAttributes attributes;
    attributes.ForceWritesToStorage = true;
    attributes.SenderInfoSaved = true;
    attributes.RetrievalOrder = ibmi::cwbdqSeqFifo;
    attributes.PublicAuthority = ibmi::cwbdqAll;
    attributes.MaxRecordLength = maxRecordLength;
    return attributes;
}

// Whether the host has the queue; false when it cannot tell either.
bool queueExists(ibmi::DataQueue& queue)
{
    try {
        return queue.Exists();
    } catch (const UserError&) {
        return false;
    }
}

// Creates the queue unless the host already has it; true when it was created. The host is asked first: a
// kept pair is there at every start, and a create of a queue that is there fails with an error the driver
// writes out. A create that fails anyway (another job made the queue in between) is judged by looking at the
// host afterwards, never by its message, which need not name the reason; a queue that is not there after a
// failed create passes the create's error on.
bool createUnlessExists(ibmi::DataQueue& queue, const ibmi::DataQueueAttributes& attributes)
{
    if (queueExists(queue))
        return false;
    try {
        queue.Create(attributes);
        return true;
    } catch (const UserError&) {
        if (queueExists(queue))
            return false;
        throw;
    }
}

// A write that failed may have failed on a connection the host dropped; this thread's next write then
// opens a new one instead of failing on the dead one again.
void writeQueue(const std::shared_ptr<ibmi::DataQueue>& queue, const QByteArray& bytes)
{
    try {
        queue->Write(bytes);
    } catch (const UserError&) {
        if (const auto system = queue->system_())
            system->disconnectThread();
        throw;
    }
}

} // namespace

void createQueuePair(const QString& sys, const QString& lib, const QString& queue, const TransportSecurity& security)
{
    const NewQueuePair pair = makePair(sys, lib, queue, security);
    publishAfter(pair, [&pair] {
        // Signed on once for all steps: a refused sign-on ends here, before the deletes (whose errors are
        // ignored) could try it again, since each refused sign-on counts towards disabling the host user.
        const auto signedOn = pair.system->useConnection();
        std::unique_lock gate(recreationGate());
        deletePair(pair);
        pair.request->Create(queueAttributes(kRequestQueueMaxLength));
        pair.reply->Create(queueAttributes(kReplyQueueMaxLength));
    });
}

bool ensureQueuePair(const QString& sys, const QString& lib, const QString& queue, const TransportSecurity& security)
{
    const NewQueuePair pair = makePair(sys, lib, queue, security);
    return publishAfter(pair, [&pair] {
        const auto signedOn = pair.system->useConnection(); // once for all steps, as above
        const bool requestCreated = createUnlessExists(*pair.request, queueAttributes(kRequestQueueMaxLength));
        createUnlessExists(*pair.reply, queueAttributes(kReplyQueueMaxLength));
        return requestCreated;
    });
}

void deleteQueuePair(const QString& sys, const QString& lib, const QString& queue, const TransportSecurity& security)
{
    const NewQueuePair pair = makePair(sys, lib, queue, security);
    publishAfter(pair, [&pair] {
        const auto signedOn = pair.system->useConnection(); // once for all steps, as above
        deletePair(pair);
    });
}

QByteArray readRequestQueue(int waitSeconds, QString* senderUser)
{
    const auto queue = hostState().requestQueue();
    if (!queue)
        throw UserError(QStringLiteral("The request queue has not been created."));
    // no lock while waiting: a writer on another thread must get through
    return queue->Read(waitSeconds, nullptr, senderUser);
}

void writeRequestQueue(const QByteArray& bytes)
{
    std::shared_lock gate(recreationGate());
    const auto queue = hostState().requestQueue();
    if (!queue)
        throw UserError(QStringLiteral("The request queue has not been created."));
    writeQueue(queue, bytes);
}

void writeReplyQueue(const QByteArray& bytes)
{
    std::shared_lock gate(recreationGate());
    const auto queue = hostState().replyQueue();
    if (!queue)
        throw UserError(QStringLiteral("The reply queue has not been created."));
    writeQueue(queue, bytes);
}
