#include "shared/host/OdbcConnection.h"

#include "shared/core/HostText.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

// TCP keepalive of the PostgreSQL driver (psqlODBC connection keywords): a connection whose peer vanished
// (host powered off, a firewall that dropped it) fails after about a minute and a half instead of never.
constexpr int kKeepaliveIdleSeconds = 60;
constexpr int kKeepaliveIntervalSeconds = 10;

const char* const kStatementTimeoutProperty = "cwbxStatementTimeoutSeconds";

// Debian's store of the system's certificate authorities, what libpq checks against without TLSCAFile.
const QString kSystemCaBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

// A libpq connection value in single quotes, as its conninfo strings take any text.
QString libpqQuoted(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// libpq's words for a server that answered the TLS request with "no".
bool saysTlsNotOffered(const QString& text)
{
    return text.contains(QLatin1String("does not support SSL"), Qt::CaseInsensitive);
}

bool saysCertificateFailed(const QString& text)
{
    return text.contains(QLatin1String("certificate"), Qt::CaseInsensitive) &&
           (text.contains(QLatin1String("verify"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("does not match"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("root certificate file"), Qt::CaseInsensitive));
}

} // namespace

void* odbcHandle(const QVariant& handle)
{
    if (handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHANDLE*>(handle.constData());
}

QString dataSourceDriver(const QString& name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return QString();
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    QString driver;
    SQLCHAR dsn[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT dsnLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, dsn, sizeof dsn, &dsnLength, description, sizeof description,
                                        &descriptionLength))) {
        direction = SQL_FETCH_NEXT;
        if (QString::fromLocal8Bit(reinterpret_cast<const char*>(dsn)).compare(name, Qt::CaseInsensitive) == 0) {
            driver = QString::fromLocal8Bit(reinterpret_cast<const char*>(description));
            if (driver.isNull())
                driver = QLatin1String("");
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return driver;
}

OdbcTarget odbcTarget(const QString& host)
{
    OdbcTarget target;
    const QString driver = dataSourceDriver(host);
    if (driver.isNull()) {
        // The IBM i Access driver takes no keepalive keyword in the connection string; its keepalive is a
        // communications setting of the workstation.
        target.attributes = {QStringLiteral("DRIVER={IBM i Access ODBC Driver}"),
                             QStringLiteral("SYSTEM=") + odbcValue(host)};
        return target;
    }
    target.attributes = {odbcValue(host)};
    if (driver.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)) {
        target.driver = OdbcTarget::Driver::PostgreSQL;
        target.attributes << QStringLiteral("KeepaliveTime=%1").arg(kKeepaliveIdleSeconds)
                          << QStringLiteral("KeepaliveInterval=%1").arg(kKeepaliveIntervalSeconds);
    } else if (driver.contains(QLatin1String("IBM i Access"), Qt::CaseInsensitive) ||
               driver.contains(QLatin1String("iSeries Access"), Qt::CaseInsensitive)) {
        target.driver = OdbcTarget::Driver::IbmiAccess;
    } else {
        target.driver = OdbcTarget::Driver::Other;
    }
    return target;
}

QStringList transportSecurityAttributes(OdbcTarget::Driver driver, const TransportSecurity& security, bool clear)
{
    if (!security.used() || clear)
        return {};
    switch (driver) {
    case OdbcTarget::Driver::PostgreSQL: {
        const QString ca = security.caFile.isEmpty() ? kSystemCaBundle : security.caFile;
        return {QStringLiteral("SSLmode=verify-full"),
                QStringLiteral("pqopt=") + hosttext::odbcBraced(QStringLiteral("sslrootcert=") + libpqQuoted(ca))};
    }
    case OdbcTarget::Driver::IbmiAccess:
        if (security.mode == TransportSecurity::Mode::Required)
            return {QStringLiteral("SSL=1")};
        return {};
    case OdbcTarget::Driver::Other:
        return {};
    }
    return {};
}

QString transportSecurityError(const QString& driverText, const TransportSecurity& security)
{
    if (!security.used())
        return QString();
    if (saysTlsNotOffered(driverText))
        return QStringLiteral("The host's database offers no TLS; nothing was signed on. ") +
               TransportSecurity::requiredButNotOfferedAdvice();
    if (saysCertificateFailed(driverText))
        return QStringLiteral("TLS: the certificate of the host's database did not verify (%1); nothing was signed "
                              "on. Name the host's certificate authority in %2 (section %3), or assign the host a "
                              "certificate for the name the workstation uses.")
            .arg(driverText.simplified(), QLatin1String(TransportSecurity::kCaFileKey), kTransferSection);
    return QString();
}

bool openWithTransportSecurity(QSqlDatabase& db, const QStringList& attributes, OdbcTarget::Driver driver,
                               const TransportSecurity& security, QString* clearNotice)
{
    if (clearNotice)
        clearNotice->clear();
    db.setDatabaseName(odbcDatabaseName(attributes + transportSecurityAttributes(driver, security)));
    if (db.open())
        return true;
    if (security.mode != TransportSecurity::Mode::Offered || !saysTlsNotOffered(db.lastError().text()))
        return false;
    db.setDatabaseName(odbcDatabaseName(attributes + transportSecurityAttributes(driver, security, true)));
    if (!db.open())
        return false;
    if (clearNotice)
        *clearNotice =
            QStringLiteral("TLS: the host's database offers no TLS; the connection is not encrypted (%1=%2).")
                .arg(QLatin1String(TransportSecurity::kModeKey), TransportSecurity::modeName(security.mode));
    return true;
}

QString odbcValue(const QString& value)
{
    // Braces only where a value needs them: some drivers take a braced user or data source name literally.
    static const QRegularExpression special(QStringLiteral("[;{}=]|^\\s|\\s$"));
    if (!value.contains(special))
        return value;
    return hosttext::odbcBraced(value);
}

QString odbcDatabaseName(const QStringList& attributes)
{
    if (attributes.isEmpty())
        return QString();
    const QString joined = attributes.join(QLatin1Char(';'));
    const bool usedAsIs = joined.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
                          joined.contains(QLatin1String("SERVER="), Qt::CaseInsensitive);
    if (!usedAsIs)
        return joined;
    // A password such as "xSERVER=y" stops QODBC from adding "DSN=": the data source then names itself.
    if (attributes.first().contains(QLatin1Char('=')) && !attributes.first().startsWith(QLatin1Char('{')))
        return joined;
    return QStringLiteral("DSN=") + joined;
}

bool isPostgreSQL(const QSqlDatabase& db)
{
    return db.driver() && db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
}

QString tableFunctionReference(const QSqlDatabase& db, const QString& call, const QString& alias)
{
    return (isPostgreSQL(db) ? call : QStringLiteral("TABLE(%1)").arg(call)) + QLatin1Char(' ') + alias;
}

bool setQueryTimeout(const QSqlQuery& query, int seconds)
{
    SQLHANDLE statement = odbcHandle(query.result() ? query.result()->handle() : QVariant());
    if (!statement)
        return false;
    return SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0));
}

void setStatementTimeout(const QSqlDatabase& db, int seconds)
{
    if (db.driver())
        db.driver()->setProperty(kStatementTimeoutProperty, seconds);
}

int statementTimeout(const QSqlDatabase& db)
{
    return db.driver() ? db.driver()->property(kStatementTimeoutProperty).toInt() : 0;
}

bool prepareStatement(QSqlQuery& query, const QString& sql)
{
    if (!query.prepare(sql))
        return false;
    const int seconds = query.driver() ? query.driver()->property(kStatementTimeoutProperty).toInt() : 0;
    // A data source set up with QueryTimeout=0 (common on IBM i, against SQL0666) refuses the attribute: the
    // statement still runs, as it would without the attribute; it never bounded a running statement anyway.
    if (seconds > 0 && !setQueryTimeout(query, seconds))
        qWarning("The database driver refused a query time-out of %d s; the statement runs without it.", seconds);
    return true;
}

bool setReadUncommitted(const QSqlDatabase& db)
{
    SQLHANDLE connection = odbcHandle(db.driver() ? db.driver()->handle() : QVariant());
    if (!connection)
        return false;
    return SQL_SUCCEEDED(SQLSetConnectAttr(connection, SQL_ATTR_TXN_ISOLATION,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_READ_UNCOMMITTED)),
                                           0));
}

} // namespace ibmi
