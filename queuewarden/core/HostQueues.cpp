#include "queuewarden/core/HostQueues.h"

#include "queuewarden/core/QueuePair.h"
#include "shared/host/HostObjects.h"

#include <atomic>
#include <mutex>

namespace {
// The request and reply queues of QueuePair, used through their thread-safe functions:
// the reader's read holds no lock while it waits, and a re-creation never lets a write of the window
// thread land between its delete and its create.
class HostQueues : public ServerQueues
{
public:
    bool onHost() const override { return true; }
    void signOn(const QString& user, const QString& password) override { ibmi::HostSystem::setSignon(user, password); }
    void setTransportSecurity(const TransportSecurity& security) override
    {
        ibmi::HostSystem::setTransportSecurity(security);
    }
    void setTransportNotices(std::function<void(const QString&)> sink) override
    {
        ibmi::HostSystem::setTransportNoticeSink(std::move(sink));
    }
    void setCodePage(int ccsid) override
    {
        converterFor(ccsid); // refuses one it cannot convert
        m_codePage = ccsid;
    }
    void setSenders(const QStringList& profiles) override
    {
        const std::lock_guard lock(m_sendersMutex);
        m_senders = profiles;
    }
    void create(const QueueLocation& where) override
    {
        createQueuePair(where.host, where.library, where.queue, senders());
    }
    bool ensure(const QueueLocation& where) override
    {
        return ensureQueuePair(where.host, where.library, where.queue, senders());
    }
    void remove(const QueueLocation& where) override { deleteQueuePair(where.host, where.library, where.queue); }
    QString read(int waitSeconds) override { return converter().FromBytes(readRequestQueue(waitSeconds)); }
    QString readWithSender(int waitSeconds, QString* sender) override
    {
        return converter().FromBytes(readRequestQueue(waitSeconds, sender));
    }
    void writeRequest(const QString& text) override { writeRequestQueue(converter().ToBytes(text)); }
    void writeReply(const QString& text) override { writeReplyQueue(converter().ToBytes(text)); }

private:
    static ibmi::StringConverter converterFor(int ccsid)
    {
        ibmi::StringConverter converter;
        converter.setCodePage(ccsid);
        // Entries are used exactly as they arrive, trailing blanks included ("QUIT " is no "QUIT").
        converter.setStrip(false);
        return converter;
    }
    // One of its own for each call: the reader thread reads while the window thread writes.
    ibmi::StringConverter converter() const { return converterFor(m_codePage); }

    // Set on the window thread, read by the reader's recovery.
    QStringList senders() const
    {
        const std::lock_guard lock(m_sendersMutex);
        return m_senders;
    }

    std::atomic<int> m_codePage{ibmi::StringConverter::kDefaultCodePage};
    mutable std::mutex m_sendersMutex;
    QStringList m_senders;
};
} // namespace

std::shared_ptr<ServerQueues> makeHostQueues()
{
    return std::make_shared<HostQueues>();
}
