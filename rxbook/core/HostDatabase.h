#pragma once

#include "rxbook/core/PrinterSettings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/host/OdbcConnection.h"

#include <QString>
#include <QStringList>

struct HostConnection;
class QSqlDatabase;

// The printer's one connection to the host database: how it is named and opened.
namespace hostdatabase {

struct Settings
{
    QString host; // the ODBC data source named like the host, or the host for the IBM i Access driver
    QString user;
    QString password;
    QString library; // the default library: every table and procedure lives there
    // A login that does not finish, and a statement that does not end, within this time fail.
    int timeoutSeconds = PrinterSettings::kDefaultDatabaseTimeoutSeconds;
    // TLS for the connection (the settings' TLS and TLSCAFile).
    TransportSecurity security{};
};

// The connection's values (names as read; check them first) with the given time-out.
Settings settingsFor(const HostConnection& connection, int timeoutSeconds);

// The settings' "Host" and "DataLib" as the printer uses them (connection strings, SQL text, FTP addresses
// and host command lines): checked as IBM i names, in the host's form; UserError naming the setting otherwise.
QString checkedHost(const QString& host);
QString checkedLibrary(const QString& library);

// The connection string's attributes: the target, the sign-on (values that could add attributes braced)
// and the default library in the keywords of the target's driver (DBQ for IBM i Access, the search path
// for PostgreSQL).
QStringList connectionAttributes(const ibmi::OdbcTarget& target, const Settings& settings);

// Opens `db` (a QODBC connection, closed) with the settings: TLS as they say, login time-out, uncommitted read,
// and the query time-out for every statement prepared through ibmi::prepareStatement. Throws UserError with
// the driver's text (which may echo the password: mask it before showing it), or what a TLS failure means.
// An offered TLS that the host does not offer (or a driver that cannot be made to encrypt) connects as it can and
// warns on standard error; the warning is returned too (empty when there is none).
QString open(QSqlDatabase& db, const Settings& settings);

// Whether the open connection `db` is encrypted, as the host reports it; empty when the host cannot tell.
// The simulated host's database answers from pg_stat_ssl ("TLSv1.3"); no answer, or "no", otherwise.
QString encryption(const QSqlDatabase& db);

} // namespace hostdatabase
