#pragma once

#include <QString>
#include <QStringList>

// Writes a user's host settings without a window (Queuewarden --setup), for a print station where nobody
// logs in: host, data library, user, the password, TLS and its CA file. The password never comes from the
// command line or the environment (the caller reads it from standard input or a terminal). Before anything
// is written the settings are checked with one sign-on to the host's database (never a second: each refused
// sign-on counts towards disabling the host user): a refused sign-on, a TLS failure or a data library the
// host does not have write nothing; a host that cannot be reached is written unchecked and said so.
namespace stationsetup {

struct Request
{
    QString host;
    QString library;
    QString user;
    QString tls = QStringLiteral("off");
    QString caFile; // as given; stored as an absolute path
};

// Exit codes of --setup.
constexpr int kWritten = 0;
constexpr int kNotWritten = 1;
constexpr int kUnusableCommandLine = 2;
constexpr int kWrittenUnchecked = 3;

// The option that starts it.
inline const QString kSetupOption = QStringLiteral("--setup");

// The values of --host, --library, --user, --tls and --ca-file among the words (--settings and --setup itself
// are skipped); the problem with them, with what to do, or empty when they can be used.
QString parse(const QStringList& words, Request* request);

struct Outcome
{
    int exitCode = kNotWritten;
    QString text; // what was checked, written and where, or why nothing was
};

// Checks with one sign-on, then writes into settingsPath (keeping its other settings).
Outcome run(const Request& request, const QString& password, const QString& settingsPath);

} // namespace stationsetup
