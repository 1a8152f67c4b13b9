#include "HostQueues.h"

#include "common.h"

namespace {
// The queue pair of the shared host-access units (dq, dqo), used through their thread-safe functions:
// the reader's read holds no lock while it waits, and a re-creation never lets a write of the window
// thread land between its delete and its create.
class HostQueues : public ServerQueues
{
public:
    HostQueues()
    {
        // Entries are used exactly as they arrive, trailing blanks included ("QUIT " is no "QUIT").
        m_converter.setStrip(false);
    }

    void signOn(const QString& user, const QString& password) override { cwbx::AS400System::setSignon(user, password); }
    void create(const QueueLocation& where) override { CreateDataQueues(where.host, where.library, where.queue); }
    bool ensure(const QueueLocation& where) override
    {
        return EnsureDataQueues(where.host, where.library, where.queue);
    }
    void remove(const QueueLocation& where) override { deleteDataQueues(where.host, where.library, where.queue); }
    QString read(int waitSeconds) override { return m_converter.FromBytes(ReadRequestQueue(waitSeconds)); }
    void writeRequest(const QString& text) override { WriteRequestQueue(m_converter.ToBytes(text)); }
    void writeReply(const QString& text) override { WriteReplyQueue(m_converter.ToBytes(text)); }

private:
    cwbx::StringConverter m_converter;
};
} // namespace

std::shared_ptr<ServerQueues> makeHostQueues()
{
    return std::make_shared<HostQueues>();
}
