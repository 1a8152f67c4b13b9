#pragma once

#include "shared/core/UnattendedMessages.h"

#include <QProcessEnvironment>
#include <QString>

// How an unattended run (a host request, a terminal, a service) meets the screen: where there is no display at
// all it runs on the offscreen platform, and a message box that nobody can see never waits. Every box text of an
// unattended run also goes to standard error, so that whoever started it (the server's log, a terminal, the
// journal) learns what happened.
namespace unattendedrun {

using unattendedmessages::kMessagePrefix;
using unattendedmessages::kMessageSecondsVariable;
inline const QString kOffscreenPlatform = QStringLiteral("offscreen");

// The seconds kMessageSecondsVariable gives; -1 when it is unset or no number of 0 or more.
int messageSecondsSetting(const QProcessEnvironment& environment);

// Whether an unattended run has to use the offscreen platform: neither DISPLAY nor WAYLAND_DISPLAY is set and
// QT_QPA_PLATFORM names no platform of its own.
bool needsOffscreenPlatform(const QProcessEnvironment& environment);

// How long a box of an unattended run waits before it closes itself: the setting when there is one; otherwise
// 0 on a platform without a screen (offscreen, minimal), where nobody could close it, and -1 (until the user
// closes it) on a screen.
int messageSeconds(const QProcessEnvironment& environment, const QString& platformName);

// What a run whose boxes close themselves says instead of showing the setup dialog: what to do about settings
// that did not work.
QString setupRefusedText();

} // namespace unattendedrun
