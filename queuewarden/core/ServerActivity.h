#pragma once

#include <QString>

class QueueServer;

// What the server does now, in one line: the window's status line and tray tooltip, and the service's
// status for systemd. A person at the window is told what to do there; the service names its settings file.
namespace serveractivity {

enum class Audience { Window, Service };

// `waitingForSettings`: the service waits for its settings file to change (refused or missing settings).
QString text(const QueueServer& server, Audience audience, const QString& settingsPath,
             bool waitingForSettings = false);

} // namespace serveractivity
