#pragma once

#include <QString>

// The hosts that have shown TLS on this workstation, per service: once a session to a host was encrypted and its
// certificate and name verified, a later session to that host without TLS is refused even where TLS is only
// "offered" (someone in between may be stripping it). Kept in the user's state folder as lines
// "<service> <host>", no secret in it; deleting a line (or the file) forgets a host.
namespace tlshistory {

enum class Service { Database, Ftp };

// "database" or "ftp", as the file spells it.
QString serviceName(Service service);
// What the user reads for the service: "the database", "the FTP server".
QString serviceWords(Service service);

// $XDG_STATE_HOME/Tillmark/Voza/tls-hosts (or ~/.local/state/...), read anew at each use.
QString fileName();

// Whether the host has shown TLS for the service before (host names without case).
bool shown(const QString& host, Service service);
// Records that the host showed TLS for the service. Never throws: a record that cannot be written only means that
// the next session is not guarded yet; the reason goes to standard error.
void record(const QString& host, Service service);

// The refusal of a session without TLS to a host that showed TLS before: what happened, why it is refused, and
// how to reset it when the host's TLS was really switched off.
QString downgradeRefusal(const QString& host, Service service);

} // namespace tlshistory
