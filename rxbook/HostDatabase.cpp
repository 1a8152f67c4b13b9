/*
 * Opens an SQL connection to the host through ODBC. open() builds the attribute list for the
 * driver behind the host, signs on, and then puts the isolation level and the statement time-out
 * on the live connection. The time-out and name checks prepare single settings beforehand; open()
 * does not repeat them.
 */
#include "HostDatabase.h"

#include "HostError.h"
#include "cwbx/HostNames.h"
#include "IniFile.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace hostdatabase {

int timeoutSeconds(const IniFile& ini)
{
    const int seconds =
        ini.ReadInteger(QStringLiteral("Transfer"), QStringLiteral("DatabaseTimeout"), kDefaultTimeoutSeconds);
    // A stored 0 or -5 becomes the default as well: ODBC takes a login time-out of 0 as waiting
    // without limit.
    return seconds > 0 ? seconds : kDefaultTimeoutSeconds;
}

QString checkedHost(const QString& host)
{
    return cwbx::checkedSystemName(host, QStringLiteral("The host (setting Host)"));
}

QString checkedLibrary(const QString& library)
{
    return cwbx::checkedLibraryName(library, QStringLiteral("The data library (setting DataLib)"));
}

QStringList connectionAttributes(const cwbx::OdbcTarget& target, const Settings& settings)
{
    QStringList attributes = target.attributes;
    attributes << QStringLiteral("UID=") + cwbx::odbcValue(settings.user)
               << QStringLiteral("PWD=") + cwbx::odbcValue(settings.password);
    // The library was checked as an IBM i name when it was read: nothing in it can add an attribute.
    switch (target.driver) {
    case cwbx::OdbcTarget::Driver::IbmiAccess:
        attributes << QStringLiteral("NAM=0") << QStringLiteral("DBQ=") + settings.library;
        break;
    case cwbx::OdbcTarget::Driver::PostgreSQL:
        // Makes the library the schema in which unqualified table names are looked up.
        attributes << QStringLiteral("ConnSettings=SET search_path TO ") + settings.library;
        break;
    case cwbx::OdbcTarget::Driver::Other:
        break;
    }
    return attributes;
}

void open(QSqlDatabase& db, const Settings& settings)
{
    // Qt applies a new database name and new options only at the next open.
    db.close();
    db.setDatabaseName(cwbx::odbcDatabaseName(connectionAttributes(cwbx::odbcTarget(settings.host), settings)));
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(settings.timeoutSeconds));
    if (!db.open())
        throw HostError(db.lastError().text().trimmed());
    if (!cwbx::setReadUncommitted(db)) {
        // Closed before the throw, so a refusal leaves no open connection with another isolation
        // level.
        db.close();
        throw HostError(QStringLiteral("The database driver refused uncommitted read for the connection to %1.")
                            .arg(settings.host));
    }
    cwbx::setStatementTimeout(db, settings.timeoutSeconds);
}

} // namespace hostdatabase
