#include "HostQueues.h"

#include "HostError.h"

namespace {
// Stand-in until the host-access layer is wired: every operation fails with a clear text.
class UnavailableQueues : public ServerQueues
{
public:
    void create(const QueueLocation&) override { fail(); }
    void remove(const QueueLocation&) override { fail(); }
    QString read(int) override { fail(); }
    void writeRequest(const QString&) override { fail(); }
    void writeReply(const QString&) override { fail(); }

private:
    [[noreturn]] static void fail() { throw HostError(QStringLiteral("The host access layer is not available.")); }
};
} // namespace

std::shared_ptr<ServerQueues> makeHostQueues()
{
    return std::make_shared<UnavailableQueues>();
}
