#include "queuewarden/core/ServerActivity.h"

#include "queuewarden/core/QueueServer.h"

namespace serveractivity {

QString text(const QueueServer& server, Audience audience, const QString& settingsPath, bool waitingForSettings)
{
    const bool window = audience == Audience::Window;
    if (server.requestRunning())
        return QStringLiteral("Running a request.");
    if (server.reading())
        return QStringLiteral("Reading queue %1 in library %2 on host %3.")
            .arg(server.queueName(), server.library(), server.host());
    if (server.registering())
        return QStringLiteral("Registering with host %1.").arg(server.host());
    using Outcome = Registration::Outcome;
    switch (server.registration()) {
    case Outcome::HostAway:
        // The server's own line says when it tries again.
        return server.status().isEmpty() ? QStringLiteral("Waiting for the host to answer.") : server.status();
    case Outcome::Refused:
        return window ? QStringLiteral("Not registered: host %1 refused the sign-on or the queue pair (see the log). "
                                       "The server does not try again by itself: correct File, Setup.")
                            .arg(server.host())
                      : QStringLiteral("Not registered: waiting for corrected settings in %1.").arg(settingsPath);
    case Outcome::SettingsMissing:
        return window ? QStringLiteral("Not set up: enter the host, data library, user and password in File, Setup.")
                      : QStringLiteral("Not registered: waiting for corrected settings in %1.").arg(settingsPath);
    case Outcome::None:
    case Outcome::Done:
        break;
    }
    if (waitingForSettings)
        return QStringLiteral("Not registered: waiting for corrected settings in %1.").arg(settingsPath);
    if (window && !server.started())
        return QStringLiteral("Stopped: Start Server reads the host's requests again.");
    return server.started() ? QStringLiteral("Started: waiting to read.") : QStringLiteral("Starting.");
}

} // namespace serveractivity
