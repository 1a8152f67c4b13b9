#pragma once

#include <QString>
#include <QStringList>

struct TransportSecurity;
class QSqlDatabase;
class QVariant;
class QSqlQuery;

namespace ibmi {

// How long opening a connection may take: a host whose database does not answer (a frozen server job, a
// half-open connection) fails the sign-on instead of holding the caller for good.
constexpr int kLoginTimeoutSeconds = 20;

// How a host is reached through ODBC: the data source named like the host, or, when there is none, the
// IBM i Access driver with the host as SYSTEM. The driver decides which keywords a connection string may
// carry beyond the common ones.
struct OdbcTarget
{
    enum class Driver { IbmiAccess, PostgreSQL, Other };
    Driver driver = Driver::IbmiAccess;
    // The data source's name alone (QODBC adds "DSN=") or the DRIVER and SYSTEM pair, followed by the
    // keepalive keywords of a driver that takes them in the connection string.
    QStringList attributes;
    // The driver as the data source names it (a registered name or a library path), for messages.
    QString driverName = QStringLiteral("IBM i Access ODBC Driver");
};

// The ODBC handle a QODBC object hands out (QSqlDriver::handle: the connection, QSqlResult::handle: the
// statement) as a QVariant holding the SQLHANDLE; null when it holds none.
void* odbcHandle(const QVariant& handle);

// The description of the driver behind the ODBC data source `name`; null when there is no such source.
QString dataSourceDriver(const QString& name);
// The library of the driver registered (odbcinst.ini) under `name`; empty when none is.
QString registeredDriverLibrary(const QString& name);
// Which driver a data source's Driver names: by its registered name, by its library's file name (a data source
// may name the library path, which unixODBC accepts), or by the library registered under that name
// (`registeredLibrary`). psqlODBC (psqlodbcw.so, psqlodbca.so) and the IBM i Access driver (libcwbodbc.so) are
// recognised; anything else is Other.
OdbcTarget::Driver driverKind(const QString& driverName, const QString& registeredLibrary = {});
OdbcTarget odbcTarget(const QString& host);

// An attribute value as connection strings take it: plain when it is harmless, otherwise in braces (with
// "}" doubled), so that ";" or "=" in a password can never add an attribute.
QString odbcValue(const QString& value);

// What QSqlDatabase::setDatabaseName needs so that the QODBC driver connects with exactly `attributes`
// (it puts "DSN=" in front of a string unless it sees "DRIVER=" or "SERVER=" anywhere in it).
QString odbcDatabaseName(const QStringList& attributes);

// The TLS keywords of the connection string for the driver (the rest of the connection is the caller's):
//   PostgreSQL (psqlODBC): offered and required connect with SSLmode=verify-full, the certificate checked against
//     TLSCAFile alone (libpq's sslrootcert, through pqopt) or the system's store; `clear` (an offered TLS the host
//     did not offer) and off leave the data source's own SSLmode.
//   IBM i Access: offered and required set SSL=1 (all traffic encrypted, the host servers' certificate verified by
//     the driver against the system's store); `clear` and off leave the data source's SSL.
//   Other drivers: nothing (their TLS cannot be set from here).
QStringList transportSecurityAttributes(OdbcTarget::Driver driver, const TransportSecurity& security,
                                        bool clear = false);

// Opens `db` (a QODBC connection, closed) to `host` through `target` with `attributes` followed by the TLS
// keywords of `security` as it applies to this host (TransportSecurity::forHost). Before anything is sent, a
// setting that cannot be used and, with "required", a driver whose TLS cannot be set are refused. When TLS is
// offered and the host's database offers none (and never showed TLS before), opens it again in clear and sets
// *notice to a line that says so; with "offered" and an unrecognised driver *notice says TLS is not enforced.
// A connection that was encrypted records that the host showed TLS. A certificate that did not verify is never a
// reason to go on in clear. False when it could not be opened: *tlsFailure is then the message of a failure that
// has to do with TLS (empty otherwise: the driver's own text applies); it may hold the driver's text.
bool openWithTransportSecurity(QSqlDatabase& db, const QStringList& attributes, const OdbcTarget& target,
                               const QString& host, const TransportSecurity& security, QString* notice,
                               QString* tlsFailure);

// What a failed connection's driver text means for TLS, in the user's words: the host offers no TLS (with
// "required"; with a host that showed TLS before, that someone may be in between), its certificate did not
// verify, or (IBM i Access with SSL=1) its host servers did not answer over TLS. Empty when the failure has
// nothing to do with TLS.
QString transportSecurityError(const QString& driverText, const TransportSecurity& security,
                               OdbcTarget::Driver driver = OdbcTarget::Driver::PostgreSQL, const QString& host = {});

// Whether the connection reaches PostgreSQL (the simulated host) rather than Db2 for i: the two spell some
// statements differently.
bool isPostgreSQL(const QSqlDatabase& db);
// A table function call as an item of a FROM clause with the correlation name `alias`: Db2 for i takes it as
// TABLE(call) alias, PostgreSQL as call alias.
QString tableFunctionReference(const QSqlDatabase& db, const QString& call, const QString& alias);

// The ODBC query time-out of a prepared statement. On IBM i it is compared with the optimizer's estimate
// before a statement starts (SQL0666 when the estimate is larger) and never ends a running statement, a lock
// wait or a CALL; the simulated host ignores it likewise. It bounds nothing that runs: the programs' own
// watches do. False when the driver refused it.
bool setQueryTimeout(const QSqlQuery& query, int seconds);

// Every statement prepared through prepareStatement on this connection gets `seconds` as its query
// time-out (0: none). Kept with the connection's driver, so every copy of the connection sees it.
void setStatementTimeout(const QSqlDatabase& db, int seconds);
int statementTimeout(const QSqlDatabase& db);
// QSqlQuery::prepare, then the connection's statement time-out. False when the statement could not be
// prepared (the query's lastError says why); a time-out the driver refused is a warning on standard error.
bool prepareStatement(QSqlQuery& query, const QString& sql);

// Uncommitted read for the open connection (ODBC's SQL_ATTR_TXN_ISOLATION): reads never wait for locks
// that other jobs hold on the rows. False when the driver refused it.
bool setReadUncommitted(const QSqlDatabase& db);

} // namespace ibmi
