#include "queuewarden/core/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace {
// The keep-alive goes out at this fraction of the manager's watchdog time, so one late turn of the event loop
// does not count as a hang.
constexpr int kKeepAliveDivisor = 2;
constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;
} // namespace

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent)
{
    m_listening = std::getenv("NOTIFY_SOCKET") != nullptr;
    std::uint64_t watchdogUsec = 0;
    if (m_listening && sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        const auto interval = watchdogUsec / kMicrosecondsPerMillisecond / kKeepAliveDivisor;
        m_keepAlive.setInterval(int(std::max<std::uint64_t>(interval, 1)));
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { send(QStringLiteral("WATCHDOG=1")); });
        m_keepAlive.start();
    }
}

void ServiceNotifier::send(const QString& message)
{
    if (m_listening)
        sd_notify(0, message.toUtf8().constData());
}

void ServiceNotifier::ready(const QString& status)
{
    if (m_ready)
        return;
    m_ready = true;
    m_lastStatus = oneLine(status);
    send(QStringLiteral("READY=1\nSTATUS=") + m_lastStatus);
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
