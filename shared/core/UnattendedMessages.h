#pragma once

#include <QString>

// What the printer and the server that starts it agree on about message boxes that nobody may see.
namespace unattendedmessages {

// The environment variable that makes the printer's message boxes close themselves after that many seconds.
inline const QString kMessageSecondsVariable = QStringLiteral("RXBOOK_MESSAGE_SECONDS");
// The line that carries a box text on standard error; the server copies such lines into its log.
inline const QString kMessagePrefix = QStringLiteral("rxbook message: ");

} // namespace unattendedmessages
