/*
 * Turns the printer's connection values into one open, configured database connection. The
 * attributes follow the driver that the host name resolves to, and open() passes them through the
 * sign-on gate and the TLS step before it sets isolation and statement time-out. A failure at any
 * of these steps leaves open() as an exception, so a normal return means that the connection is
 * ready for statements.
 */
#include "rxbook/core/HostDatabase.h"

#include "shared/core/HostConnection.h"
#include "shared/core/SecretText.h"
#include "shared/core/UserError.h"
#include "shared/host/HostNames.h"
#include "shared/host/SignonGate.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace hostdatabase {

Settings settingsFor(const HostConnection& connection, int timeoutSeconds)
{
    return {connection.host,    connection.user, connection.password,
            connection.library, timeoutSeconds,  connection.security};
}

QString checkedHost(const QString& host)
{
    return ibmi::checkedSystemName(host, QStringLiteral("The host (setting Host)"));
}

QString checkedLibrary(const QString& library)
{
    return ibmi::checkedLibraryName(library, QStringLiteral("The data library (setting DataLib)"));
}

QStringList connectionAttributes(const ibmi::OdbcTarget& target, const Settings& settings)
{
    QStringList attributes = target.attributes;
    // User and password are free text, so both go through odbcValue; a semicolon in a raw password
    // would end the PWD attribute early.
    attributes << QStringLiteral("UID=") + ibmi::odbcValue(settings.user)
               << QStringLiteral("PWD=") + ibmi::odbcValue(settings.password);
    // The library was checked as an IBM i name when it was read: nothing in it can add an attribute.
    switch (target.driver) {
    case ibmi::OdbcTarget::Driver::IbmiAccess:
        attributes << QStringLiteral("NAM=0") << QStringLiteral("DBQ=") + settings.library;
        break;
    case ibmi::OdbcTarget::Driver::PostgreSQL:
        // The driver runs this statement on connecting, so unqualified table and procedure names
        // resolve in the library's schema, as DBQ arranges for IBM i Access.
        attributes << QStringLiteral("ConnSettings=SET search_path TO ") + settings.library;
        break;
    case ibmi::OdbcTarget::Driver::Other:
        break;
    }
    return attributes;
}

QString open(QSqlDatabase& db, const Settings& settings)
{
    // Qt applies connect options only when a connection is opened, so the login time-out set below
    // would have no effect on one still open.
    db.close();
    const ibmi::OdbcTarget target = ibmi::odbcTarget(settings.host);
    // The sign-on has the host-access layer's bound: DatabaseTimeout bounds statements, and a database that does
    // not answer at all must end an unattended run soon, with its message.
    db.setConnectOptions(
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(std::min(settings.timeoutSeconds, ibmi::kLoginTimeoutSeconds)));
    QString notice;
    QString tlsFailure;
    // Comes before the password is sent. noteSignonFailure below gets the same host, user and
    // password, so both calls speak of the same sign-on.
    ibmi::checkSignonAllowed(settings.host, settings.user, settings.password);
    if (!ibmi::openWithTransportSecurity(db, connectionAttributes(target, settings), target, settings.host,
                                         settings.security, &notice, &tlsFailure)) {
        // Tested before the driver's text: a filled tlsFailure ends here and is not noted as a
        // failed sign-on.
        if (!tlsFailure.isEmpty())
            throw TransportSecurityError(withSecretMasked(tlsFailure, settings.password));
        // Masked before it goes anywhere, because every exception below carries this text.
        const QString driverText = withSecretMasked(db.lastError().text().trimmed(), settings.password);
        const SignonFailure::Kind kind =
            ibmi::noteSignonFailure(settings.host, settings.user, settings.password, driverText);
        if (kind == SignonFailure::Kind::Certificate)
            throw TransportSecurityError(driverText);
        if (SignonFailure::isRefusal(kind))
            throw SignonRefused(ibmi::signonRefusedText(driverText, kind, settings.host, settings.user));
        throw UserError(driverText);
    }
    // Standard error is where an unattended run's lines reach the server's log.
    if (!notice.isEmpty())
        qWarning("%s", qPrintable(notice));
    // The connection is already open here, so it is closed before the throw; otherwise the caller
    // would keep one with the wrong isolation level.
    if (!ibmi::setReadUncommitted(db)) {
        db.close();
        throw UserError(QStringLiteral("The database driver refused uncommitted read for the connection to %1.")
                            .arg(settings.host));
    }
    ibmi::setStatementTimeout(db, settings.timeoutSeconds);
    return notice;
}

QString encryption(const QSqlDatabase& db)
{
    if (!ibmi::isPostgreSQL(db))
        return QString();
    QSqlQuery query(db);
    // pg_stat_ssl has a row for each server process; the pid filter picks this connection's own.
    // With TLS the result is the protocol version, without it "no".
    if (!query.exec(QStringLiteral("SELECT CASE WHEN ssl THEN version ELSE 'no' END FROM pg_stat_ssl "
                                   "WHERE pid = pg_backend_pid()")) ||
        !query.next())
        return QString();
    return query.value(0).toString();
}

} // namespace hostdatabase
