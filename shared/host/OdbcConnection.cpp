/*
 * Finds out how a host is reached through ODBC, opens the connection under the workstation's TLS
 * setting, and adjusts open connections and their statements. odbcTarget looks the host up among
 * the data sources and recognises its driver; that driver then decides the keepalive and TLS
 * keywords, and openWithTransportSecurity joins them to the caller's attributes, opens the
 * connection and judges a failure by the driver's message text. The helpers for time-outs and
 * isolation reach past Qt to the ODBC handles, so they need a prepared query or an open
 * connection. The statement time-out is kept as a property of the Qt driver object, where
 * prepareStatement finds it.
 */
#include "shared/host/OdbcConnection.h"

#include "shared/core/HostText.h"
#include "shared/core/Settings.h"
#include "shared/core/TlsHistory.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <algorithm>
#include <optional>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

// TCP keepalive of the PostgreSQL driver (psqlODBC connection keywords): a connection whose peer vanished
// (host powered off, a firewall that dropped it) fails after about a minute and a half instead of never.
constexpr int kKeepaliveIdleSeconds = 60;
// Seconds between probes once the idle time has passed without an answer.
constexpr int kKeepaliveIntervalSeconds = 10;

// Key of a dynamic property on the QSqlDriver: setStatementTimeout writes it, statementTimeout and
// prepareStatement read it, so they must share this one name.
const char* const kStatementTimeoutProperty = "cwbxStatementTimeoutSeconds";

// Debian's store of the system's certificate authorities, what libpq checks against without TLSCAFile.
const QString kSystemCaBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

// A libpq connection value in single quotes, as its conninfo strings take any text.
QString libpqQuoted(QString value)
{
    // Backslashes first: done after the quotes, this would double the backslashes that escape
    // them. The text a'b\c becomes 'a\'b\\c'.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// libpq's words for a server that answered the TLS request with "no".
bool saysTlsNotOffered(const QString& text)
{
    return text.contains(QLatin1String("does not support SSL"), Qt::CaseInsensitive);
}

// Judged by message text, since the driver's error is all there is to go by. The word
// "certificate" alone is not enough; it must come with one of the phrases of a failed check, so
// that other messages mentioning certificates do not match.
bool saysCertificateFailed(const QString& text)
{
    // CWBCO1050: the IBM i Access driver does not trust the host servers' certificate.
    if (text.contains(QLatin1String("CWBCO1050"), Qt::CaseInsensitive))
        return true;
    return text.contains(QLatin1String("certificate"), Qt::CaseInsensitive) &&
           (text.contains(QLatin1String("verify"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("does not match"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("root certificate file"), Qt::CaseInsensitive));
}

// The IBM i Access driver's communication errors (CWBCO...) other than a certificate it does not trust: with
// SSL=1 they are what a host whose host servers have no certificate gives (their TLS ports take no connection),
// as well as a host that is away. A refused sign-on (CWBSY...) is none of them.
bool saysIbmiNotReachedOverTls(const QString& text)
{
    // A certificate failure is excluded because tlsUnavailable uses this answer to allow a retry
    // in clear, and an untrusted certificate must not lead to one. A text that also carries CWBSY
    // counts as a sign-on problem.
    return text.contains(QLatin1String("CWBCO"), Qt::CaseInsensitive) && !saysCertificateFailed(text) &&
           !text.contains(QLatin1String("CWBSY"), Qt::CaseInsensitive);
}

// Whether a failed TLS connection may be tried again in clear under "offered": the host's database said it
// offers no TLS (PostgreSQL), or the driver could not reach it over TLS (IBM i Access).
bool tlsUnavailable(OdbcTarget::Driver driver, const QString& text)
{
    // Each driver is matched only against its own messages. For an unrecognised driver no text
    // allows a retry, because no TLS keywords were added that a second attempt could leave out.
    switch (driver) {
    case OdbcTarget::Driver::PostgreSQL:
        return saysTlsNotOffered(text);
    case OdbcTarget::Driver::IbmiAccess:
        return saysIbmiNotReachedOverTls(text);
    case OdbcTarget::Driver::Other:
        return false;
    }
    return false;
}

QString unrecognisedDriverText(const OdbcTarget& target, const QString& host)
{
    // All the values go into a single arg call, which replaces the markers in one pass, so a "%1"
    // inside a driver or host name is not taken for a marker. %3 stands twice and gets the same
    // key both times.
    return QStringLiteral("TLS: the ODBC driver \"%1\" of the data source %2 is neither psqlODBC nor the IBM i "
                          "Access ODBC driver, so this workstation cannot make sure that its connection is "
                          "encrypted, and %3=required (section %4) allows no other; nothing was signed on. Name one "
                          "of those drivers in the data source (by its registered name or its library), or set "
                          "%3=offered to use this driver as its data source sets it up.")
        .arg(target.driverName, host, QLatin1String(TransportSecurity::kModeKey), kTransferSection);
}

} // namespace

void* odbcHandle(const QVariant& handle)
{
    // The cast below is only valid when the variant holds exactly this type; an empty variant or a
    // handle of another type gives null. The handle stays the property of the Qt object it came
    // from, so callers must not free it.
    if (handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHANDLE*>(handle.constData());
}

// Walks the driver manager's list of data sources and takes the first whose name matches, whatever
// its case. A null result also covers an ODBC environment that could not be made, and odbcTarget
// then goes on as if no data source existed.
QString dataSourceDriver(const QString& name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return QString();
    // The driver manager wants the ODBC version declared before it answers any other call on the
    // environment.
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
            // Null is kept for "no such source", which odbcTarget tests with isNull; a source
            // found with an empty description has to come back empty but not null.
            if (driver.isNull())
                driver = QLatin1String("");
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return driver;
}

QString registeredDriverLibrary(const QString& name)
{
    SQLHENV env = SQL_NULL_HENV;
    // The name is tested first, so an empty one returns before an environment is allocated that
    // would have to be freed.
    if (name.trimmed().isEmpty() || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return QString();
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    QString library;
    SQLCHAR description[256];
    SQLCHAR attributes[4096];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &descriptionLength, attributes,
                                    sizeof attributes, &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        if (QString::fromLocal8Bit(reinterpret_cast<const char*>(description))
                .compare(name.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        // The attributes come as "key=value" texts, each ended by a NUL, the list by a second one.
        const char* at = reinterpret_cast<const char*>(attributes);
        // When the list was cut, the reported length can be larger than the buffer; the smaller of
        // the two keeps the walk inside it.
        const char* end = at + std::min<int>(attributesLength, sizeof attributes);
        while (at < end && *at) {
            const QString pair = QString::fromLocal8Bit(at);
            // Splits at the first "=" only, so a value that contains "=" itself stays whole.
            if (pair.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("Driver"), Qt::CaseInsensitive) ==
                0)
                library = pair.section(QLatin1Char('='), 1).trimmed();
            // Steps over the text and its NUL: "Driver=/opt/lib.so" has 18 characters, so the next
            // pair starts 19 bytes on. An empty text there is the end of the list.
            at += qstrlen(at) + 1;
        }
        break;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return library;
}

OdbcTarget::Driver driverKind(const QString& driverName, const QString& registeredLibrary)
{
    // Product names are looked for anywhere in the text, library names only at the start of the
    // file name, so a directory that happens to carry such a name does not count.
    // "/usr/lib/psqlodbcw.so" gives "psqlodbcw.so" and thus PostgreSQL.
    const auto byText = [](const QString& text) -> std::optional<OdbcTarget::Driver> {
        const QString file = QFileInfo(text.trimmed()).fileName();
        if (text.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ||
            file.startsWith(QLatin1String("psqlodbc"), Qt::CaseInsensitive) ||
            file.startsWith(QLatin1String("libodbcpsql"), Qt::CaseInsensitive))
            return OdbcTarget::Driver::PostgreSQL;
        if (text.contains(QLatin1String("IBM i Access"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("iSeries Access"), Qt::CaseInsensitive) ||
            file.startsWith(QLatin1String("libcwbodbc"), Qt::CaseInsensitive))
            return OdbcTarget::Driver::IbmiAccess;
        return std::nullopt;
    };
    // What the data source itself says comes first; the registered library is asked only when that
    // text is not recognised, as with a driver registered under a name of the user's own choice.
    if (const auto kind = byText(driverName))
        return *kind;
    if (const auto kind = byText(registeredLibrary); kind && !registeredLibrary.trimmed().isEmpty())
        return *kind;
    return OdbcTarget::Driver::Other;
}

OdbcTarget odbcTarget(const QString& host)
{
    OdbcTarget target;
    const QString driver = dataSourceDriver(host);
    // Without a data source the target keeps its default driver and driver name, which are those
    // of the IBM i Access driver named here.
    if (driver.isNull()) {
        // The IBM i Access driver takes no keepalive keyword in the connection string; its keepalive is a
        // communications setting of the workstation.
        target.attributes = {QStringLiteral("DRIVER={IBM i Access ODBC Driver}"),
                             QStringLiteral("SYSTEM=") + odbcValue(host)};
        return target;
    }
    // The source's name must stay the first attribute and without a keyword: odbcDatabaseName
    // looks at the first attribute to decide whether "DSN=" is needed.
    target.attributes = {odbcValue(host)};
    target.driverName = driver;
    target.driver = driverKind(driver, registeredDriverLibrary(driver));
    if (target.driver == OdbcTarget::Driver::PostgreSQL)
        target.attributes << QStringLiteral("KeepaliveTime=%1").arg(kKeepaliveIdleSeconds)
                          << QStringLiteral("KeepaliveInterval=%1").arg(kKeepaliveIntervalSeconds);
    return target;
}

QStringList transportSecurityAttributes(OdbcTarget::Driver driver, const TransportSecurity& security, bool clear)
{
    // An empty list does not switch TLS off; it leaves the choice to the data source.
    if (!security.used() || clear)
        return {};
    switch (driver) {
    case OdbcTarget::Driver::PostgreSQL: {
        const QString ca = security.caFile.isEmpty() ? kSystemCaBundle : security.caFile;
        // Two layers of quoting, undone in the reverse order: ODBC removes the braces, then libpq
        // reads the quoted value. A file "/etc/my ca.crt" becomes pqopt={sslrootcert='/etc/my
        // ca.crt'}. verify-full also checks that the certificate is made out to the name connected
        // to.
        return {QStringLiteral("SSLmode=verify-full"),
                QStringLiteral("pqopt=") + hosttext::odbcBraced(QStringLiteral("sslrootcert=") + libpqQuoted(ca))};
    }
    case OdbcTarget::Driver::IbmiAccess:
        return {QStringLiteral("SSL=1")};
    case OdbcTarget::Driver::Other:
        return {};
    }
    return {};
}

// Tries the causes from the most definite to the least: TLS declined, certificate not verified,
// then host servers not reached. An empty result tells the caller to show the driver's own text.
QString transportSecurityError(const QString& driverText, const TransportSecurity& security, OdbcTarget::Driver driver,
                               const QString& host)
{
    if (!security.used())
        return QString();
    if (saysTlsNotOffered(driverText)) {
        // A host that showed TLS before and now declines it gets the downgrade refusal instead of
        // advice on changing the setting.
        if (security.shownBefore)
            return tlshistory::downgradeRefusal(host, tlshistory::Service::Database);
        return QStringLiteral("The host's database offers no TLS; nothing was signed on. ") +
               security.requiredButNotOfferedAdvice();
    }
    if (saysCertificateFailed(driverText))
        return QStringLiteral("TLS: the certificate of the host's database did not verify (%1); nothing was signed "
                              "on. Name the host's certificate authority in %2 (section %3), or assign the host a "
                              "certificate for the name the workstation uses.")
            .arg(driverText.simplified(), QLatin1String(TransportSecurity::kCaFileKey), security.section);
    // Asked for "required" only: with "offered", openWithTransportSecurity answers the same driver
    // text with a second attempt in clear and does not come here for it.
    if (driver == OdbcTarget::Driver::IbmiAccess && security.mode == TransportSecurity::Mode::Required &&
        saysIbmiNotReachedOverTls(driverText))
        return QStringLiteral("TLS: the host's database servers could not be reached over TLS (%1). With %2=required "
                              "the IBM i Access driver connects to their TLS ports, which answer only once a "
                              "certificate is assigned to QIBM_OS400_QZBS_SVR_DATABASE, QIBM_OS400_QZBS_SVR_CENTRAL "
                              "and QIBM_OS400_QZBS_SVR_SIGNON and the host servers were restarted; a host that is "
                              "away gives the same error until it is back.%3")
            .arg(driverText.simplified(), QLatin1String(TransportSecurity::kModeKey),
                 security.shownBefore ? QStringLiteral(" This host's database was reached over TLS before: if it "
                                                       "answers in clear now, someone may be in between.")
                                      : QString());
    return QString();
}

// Makes at most two attempts. The first carries the TLS keywords; the second, without them, is
// made only when the mode in force is "offered" and tlsUnavailable accepts the driver's text. Both
// output pointers must be valid, since they are written at once.
bool openWithTransportSecurity(QSqlDatabase& db, const QStringList& attributes, const OdbcTarget& target,
                               const QString& host, const TransportSecurity& security, QString* notice,
                               QString* tlsFailure)
{
    notice->clear();
    tlsFailure->clear();
    if (!security.usable()) {
        *tlsFailure = security.problem;
        return false;
    }
    // From here on only this host's version of the setting counts; the caller's own is not
    // consulted again, so the keywords, the retry and the messages agree with each other.
    const TransportSecurity effective = security.forHost(host, tlshistory::Service::Database);
    // With "required" this returns before the connection is opened, so no user or password leaves
    // the workstation. With any other mode in use it only leaves a notice and goes on to open.
    if (effective.used() && target.driver == OdbcTarget::Driver::Other) {
        if (effective.mode == TransportSecurity::Mode::Required) {
            *tlsFailure = unrecognisedDriverText(target, host);
            return false;
        }
        *notice = QStringLiteral("TLS: not enforced by this driver (\"%1\" of the data source %2): the connection "
                                 "is encrypted only where the data source sets that up (%3=%4).")
                      .arg(target.driverName, host, QLatin1String(TransportSecurity::kModeKey),
                           TransportSecurity::modeName(effective.mode));
    }
    // The TLS keywords go behind the caller's attributes, which keeps the data source's name in
    // first place for odbcDatabaseName.
    db.setDatabaseName(odbcDatabaseName(attributes + transportSecurityAttributes(target.driver, effective)));
    if (db.open()) {
        // Recorded only when this code itself demanded TLS. With an unrecognised driver a
        // successful open proves nothing about encryption, and a wrong record would count against
        // the host later.
        if (effective.used() && target.driver != OdbcTarget::Driver::Other)
            tlshistory::record(host, tlshistory::Service::Database);
        return true;
    }
    // Copied now, because a second open replaces the connection's last error.
    const QString failed = db.lastError().text();
    // A certificate that did not verify ends here even with "offered", as tlsUnavailable does not
    // accept its text.
    if (effective.mode != TransportSecurity::Mode::Offered || !tlsUnavailable(target.driver, failed)) {
        *tlsFailure = transportSecurityError(failed, effective, target.driver, host);
        return false;
    }
    db.setDatabaseName(odbcDatabaseName(attributes + transportSecurityAttributes(target.driver, effective, true)));
    // *tlsFailure stays empty: this attempt asked for no TLS, so the reason is in the connection's
    // last error.
    if (!db.open())
        return false;
    *notice = QStringLiteral("TLS: the host's database offers no TLS; the connection is not encrypted (%1=%2).")
                  .arg(QLatin1String(TransportSecurity::kModeKey), TransportSecurity::modeName(effective.mode));
    return true;
}

QString odbcValue(const QString& value)
{
    // Braces only where a value needs them: some drivers take a braced user or data source name literally.
    static const QRegularExpression special(QStringLiteral("[;{}=]|^\\s|\\s$"));
    // "abc" and an empty value pass as they are; "a;b" becomes {a;b}. Blanks at either end need
    // braces too, because they can be trimmed from a plain value.
    if (!value.contains(special))
        return value;
    return hosttext::odbcBraced(value);
}

QString odbcDatabaseName(const QStringList& attributes)
{
    if (attributes.isEmpty())
        return QString();
    const QString joined = attributes.join(QLatin1Char(';'));
    // Repeats the test QODBC makes on the whole string, including passwords, so it must stay in
    // step with that driver. Where neither word occurs, QODBC adds "DSN=" itself and a second one
    // here would be wrong.
    const bool usedAsIs = joined.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
                          joined.contains(QLatin1String("SERVER="), Qt::CaseInsensitive);
    if (!usedAsIs)
        return joined;
    // A password such as "xSERVER=y" stops QODBC from adding "DSN=": the data source then names itself.
    if (attributes.first().contains(QLatin1Char('=')) && !attributes.first().startsWith(QLatin1Char('{')))
        return joined;
    // Reached when the first attribute is a bare or braced source name but a later one holds a
    // matching word: "PROD;UID=me;PWD={xSERVER=y}" becomes "DSN=PROD;UID=me;PWD={xSERVER=y}". A
    // name in braces may contain "=" and is still a name, hence the test for "{" above.
    return QStringLiteral("DSN=") + joined;
}

bool isPostgreSQL(const QSqlDatabase& db)
{
    // QODBC learns the database's type while connecting, so a connection that was never opened
    // counts as not PostgreSQL.
    return db.driver() && db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
}

QString tableFunctionReference(const QSqlDatabase& db, const QString& call, const QString& alias)
{
    // For the call F(1) and the alias T this gives "F(1) T" on PostgreSQL and "TABLE(F(1)) T"
    // elsewhere. Both texts go into the statement as they are, so they must be valid SQL already.
    return (isPostgreSQL(db) ? call : QStringLiteral("TABLE(%1)").arg(call)) + QLatin1Char(' ') + alias;
}

bool setQueryTimeout(const QSqlQuery& query, int seconds)
{
    // The statement handle exists only once the query has been prepared; before that this returns
    // false, just as when the driver refuses.
    SQLHANDLE statement = odbcHandle(query.result() ? query.result()->handle() : QVariant());
    if (!statement)
        return false;
    return SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0));
}

void setStatementTimeout(const QSqlDatabase& db, int seconds)
{
    // Copies of a QSqlDatabase share one driver object, which is why a const reference is enough
    // and all copies see the value. Without a driver nothing is stored.
    if (db.driver())
        db.driver()->setProperty(kStatementTimeoutProperty, seconds);
}

int statementTimeout(const QSqlDatabase& db)
{
    // A property that was never set converts to 0, which means no time-out.
    return db.driver() ? db.driver()->property(kStatementTimeoutProperty).toInt() : 0;
}

bool prepareStatement(QSqlQuery& query, const QString& sql)
{
    if (!query.prepare(sql))
        return false;
    // Read from the query's own driver, the same object setStatementTimeout wrote to, so no
    // connection has to be passed in. It is applied after each prepare because the attribute
    // belongs to the statement handle, and QODBC makes a new one when a query is prepared again.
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
    // Set on the connection, so it holds for its later statements and not for one query. ODBC
    // wants no transaction open when the level changes, so call it before starting one. The number
    // travels in the pointer argument itself; nothing is pointed to.
    return SQL_SUCCEEDED(SQLSetConnectAttr(connection, SQL_ATTR_TXN_ISOLATION,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_READ_UNCOMMITTED)),
                                           0));
}

} // namespace ibmi
