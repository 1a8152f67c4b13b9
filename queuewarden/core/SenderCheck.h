#pragma once

#include <QString>

// Whether an entry's sender may have it run: the profiles of [Server] AllowedSenders (SenderAllowList), and for a
// "QUIT" (a stop) the server's own sign-on besides them.
namespace sendercheck {

// Empty when the sender may; otherwise the log line that says what is done with the entry (a "QUIT" ignored, a
// request neither run nor answered) and why, naming the sender and the setting. serverUser: the user the server
// signs on with. allowedSenders: the setting as written.
QString refusal(const QString& entry, const QString& sender, const QString& serverUser, const QString& allowedSenders);

} // namespace sendercheck
