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
NewQueuePair makePair(const QString& sys, const QString& lib, const QString& queue)
{
    ibmi::checkedObjectName(queue, QStringLiteral("Request queue name"));
    ibmi::checkedObjectName(lib, QStringLiteral("Data library name"));
    NewQueuePair pair;
    pair.system = std::make_shared<ibmi::HostSystem>();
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

ibmi::DataQueueAttributes queueAttributes(int maxRecordLength, const QStringList& senders)
{
    ibmi::DataQueueAttributes attributes;
    attributes.ForceWritesToStorage = true;
    attributes.SenderInfoSaved = true;
    attributes.RetrievalOrder = ibmi::cwbdqSeqFifo;
    // Created closed when only some may use it: nobody else gets in before the grants.
    attributes.PublicAuthority = senders.isEmpty() ? ibmi::cwbdqAll : ibmi::cwbdqExclude;
    attributes.MaxRecordLength = maxRecordLength;
    return attributes;
}

// The senders as the host names profiles: capitals, each once.
QStringList senderProfiles(const QStringList& senders)
{
    QStringList profiles;
    for (const QString& sender : senders) {
        const QString name = sender.trimmed().toUpper();
        if (!name.isEmpty() && !profiles.contains(name))
            profiles.append(name);
    }
    return profiles;
}

// Brings the queue's authorities in line with senders (see ensureQueuePair). A sender is granted every time
// (REPLACE(*YES) makes it exact whatever it had); *PUBLIC and the others are changed only where they differ.
void alignAuthorities(ibmi::DataQueue& queue, const QStringList& senders, const QString& senderAuthority)
{
    QString owner;
    const QList<ibmi::DataQueuePrivilege> rows = queue.Privileges(&owner);
    const QString self = queue.system_()->UserID().trimmed().toUpper();
    // Another profile's queue without a list: used as it is, as before the list existed.
    if (!owner.isEmpty() && owner != self && senders.isEmpty())
        return;
    if (!owner.isEmpty() && owner != self)
        throw UserError(QStringLiteral("Data queue %1/%2 is owned by %3, not by %4, the profile this server signs on "
                                       "as, so its authorities cannot be set. Have it deleted on the host (DLTDTAQ) or "
                                       "given to %4 (CHGOBJOWN OBJ(%1/%2) OBJTYPE(*DTAQ) NEWOWN(%4)).")
                            .arg(queue.LibraryName().toUpper(), queue.QueueName().toUpper(), owner, self));
    const QString publicAuthority = senders.isEmpty() ? QStringLiteral("*ALL") : QStringLiteral("*EXCLUDE");
    for (const ibmi::DataQueuePrivilege& row : rows) {
        if (row.profile == owner)
            continue;
        if (row.profile == QLatin1String("*PUBLIC")) {
            if (row.authority != publicAuthority)
                queue.Grant(row.profile, publicAuthority);
        } else if (!senders.contains(row.profile)) {
            queue.Revoke(row.profile);
        }
    }
    for (const QString& sender : senders) {
        if (sender != owner && sender != self)
            queue.Grant(sender, senderAuthority);
    }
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

const char* const kSenderRequestAuthority = "*OBJOPR *ADD";
const char* const kSenderReplyAuthority = "*USE";

void createQueuePair(const QString& sys, const QString& lib, const QString& queue, const QStringList& senders)
{
    const NewQueuePair pair = makePair(sys, lib, queue);
    const QStringList profiles = senderProfiles(senders);
    publishAfter(pair, [&pair, &profiles] {
        // Signed on once for all steps: a refused sign-on ends here, before the deletes (whose errors are
        // ignored) could try it again, since each refused sign-on counts towards disabling the host user.
        const auto signedOn = pair.system->useConnection();
        std::unique_lock gate(recreationGate());
        deletePair(pair);
        pair.request->Create(queueAttributes(kRequestQueueMaxLength, profiles));
        pair.reply->Create(queueAttributes(kReplyQueueMaxLength, profiles));
        if (!profiles.isEmpty()) {
            alignAuthorities(*pair.request, profiles, QLatin1String(kSenderRequestAuthority));
            alignAuthorities(*pair.reply, profiles, QLatin1String(kSenderReplyAuthority));
        }
    });
}

bool ensureQueuePair(const QString& sys, const QString& lib, const QString& queue, const QStringList& senders)
{
    const NewQueuePair pair = makePair(sys, lib, queue);
    const QStringList profiles = senderProfiles(senders);
    return publishAfter(pair, [&pair, &profiles] {
        const auto signedOn = pair.system->useConnection(); // once for all steps, as above
        const bool requestCreated =
            createUnlessExists(*pair.request, queueAttributes(kRequestQueueMaxLength, profiles));
        createUnlessExists(*pair.reply, queueAttributes(kReplyQueueMaxLength, profiles));
        // A kept pair may come from a start with another list (or none): it follows the current one.
        alignAuthorities(*pair.request, profiles, QLatin1String(kSenderRequestAuthority));
        alignAuthorities(*pair.reply, profiles, QLatin1String(kSenderReplyAuthority));
        return requestCreated;
    });
}

void deleteQueuePair(const QString& sys, const QString& lib, const QString& queue)
{
    const NewQueuePair pair = makePair(sys, lib, queue);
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
