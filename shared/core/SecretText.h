#pragma once

#include <QString>

// What shows in place of a password in every text a user or a log sees.
inline const QString kSecretMask = QStringLiteral("******");

// `text` with every spelling of `secret` replaced by kSecretMask: as typed, in any letter case (drivers
// upper-case connection strings), braced as in an ODBC connection string ("{pa}}ss}") and percent-encoded
// as in a URL. An empty secret leaves the text as it is.
QString withSecretMasked(const QString& text, const QString& secret);
