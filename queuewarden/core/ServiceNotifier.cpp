#include "queuewarden/core/ServiceNotifier.h"

#include "queuewarden/core/WaitHeartbeat.h"

#include <systemd/sd-daemon.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The keep-alive goes out at this fraction of the manager's watchdog time, so one late turn of the event loop
// does not count as a hang.
constexpr int kKeepAliveDivisor = 2;
constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;
} // namespace

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent)
{
    m_listening = std::getenv("NOTIFY_SOCKET") != nullptr;
    if (m_listening)
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::uint64_t watchdogUsec = 0;
    if (m_listening && sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        const auto interval = watchdogUsec / kMicrosecondsPerMillisecond / kKeepAliveDivisor;
        m_keepAlive.setInterval(int(std::max<std::uint64_t>(interval, 1)));
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { send(QStringLiteral("WATCHDOG=1")); });
        m_keepAlive.start();
        // A bounded wait that holds the event loop up (a registration, a reload) keeps the service alive.
        m_beats = true;
        waitheartbeat::set([this] {
            if (m_keepAlive.isActive())
                send(QStringLiteral("WATCHDOG=1"));
        });
    }
}

ServiceNotifier::~ServiceNotifier()
{
    if (m_beats)
        waitheartbeat::set({});
    if (m_socket >= 0)
        ::close(m_socket);
}

bool ServiceNotifier::send(const QString& message)
{
    if (!m_listening || m_socket < 0)
        return false;
    // The notify protocol by hand rather than sd_notify(), which blocks while the manager's socket is full:
    // the event loop never waits for a notification, and one that does not fit is dropped (the keep-alive
    // comes again; a READY=1 is sent again at the next state).
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path) ||
        (path.front() != '/' && path.front() != '@'))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    if (path.front() == '@')
        address.sun_path[0] = '\0'; // an abstract socket: no terminating zero counts
    else
        ++length;
    const QByteArray data = message.toUtf8();
    return ::sendto(m_socket, data.constData(), size_t(data.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length) == data.size();
}

void ServiceNotifier::ready(const QString& status)
{
    if (m_ready)
        return;
    m_lastStatus = oneLine(status);
    m_ready = send(QStringLiteral("READY=1\nSTATUS=") + m_lastStatus);
}

QString ServiceNotifier::oneLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

void ServiceNotifier::status(const QString& text)
{
    // The state is told at every change of the server's inner state; the journal gets only what it says anew.
    const QString line = oneLine(text);
    if (line == m_lastStatus)
        return;
    m_lastStatus = line;
    send(QStringLiteral("STATUS=") + line);
}

void ServiceNotifier::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_keepAlive.stop();
    send(QStringLiteral("STOPPING=1"));
}
