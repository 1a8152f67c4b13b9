/*
 * Reads the names of the configured ODBC data sources once, in the constructor, and hands them out
 * by number. Problems with the configuration folder, the driver manager or the drivers throw
 * before the listing starts, so an empty list really means that no source is defined.
 */
#include "shared/host/SystemNames.h"

#include "shared/core/UserError.h"

#include <QDir>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

// Frees the environment however the listing ends
struct Environment
{
    SQLHENV handle = SQL_NULL_HENV;
    ~Environment()
    {
        // The handle stays null when the allocation failed; there is nothing to free then.
        if (handle != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, handle);
    }
};

} // namespace

SystemNames::SystemNames()
{
    // Checked only when the variable is set; otherwise the driver manager uses its own default
    // folder.
    const QString configFolder = qEnvironmentVariable("ODBCSYSINI");
    if (!configFolder.isEmpty() && !QDir(configFolder).exists())
        throw UserError(QStringLiteral("The ODBC configuration folder %1 (ODBCSYSINI) does not exist: "
                                       "the host systems cannot be listed.")
                            .arg(configFolder));
    Environment env;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env.handle)))
        throw UserError(
            QStringLiteral("The ODBC driver manager could not be started: the host systems cannot be listed."));
    SQLSetEnvAttr(env.handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    // without any driver no system can be reached: that is a missing client, not an empty list
    SQLCHAR driver[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT driverLength = 0;
    SQLSMALLINT attributesLength = 0;
    // One fetch is enough, as only the return code matters. Cut attributes still count as success.
    const SQLRETURN rc = SQLDrivers(env.handle, SQL_FETCH_FIRST, driver, sizeof driver, &driverLength, attributes,
                                    sizeof attributes, &attributesLength);
    if (!SQL_SUCCEEDED(rc))
        throw UserError(
            QStringLiteral("No ODBC driver is configured on this workstation: install the host's ODBC "
                           "driver (IBM i Access ODBC Driver) and define the host system as a data source."));

    SQLCHAR dsn[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT dsnLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        const SQLRETURN r = SQLDataSources(env.handle, direction, dsn, sizeof dsn, &dsnLength, description,
                                           sizeof description, &descriptionLength);
        if (r == SQL_NO_DATA)
            break;
        // An error must not look like the end of the list, or a partial list would pass for a
        // complete one.
        if (!SQL_SUCCEEDED(r))
            throw UserError(QStringLiteral("The ODBC data sources could not be listed."));
        // Without this step the loop would fetch the first source forever.
        direction = SQL_FETCH_NEXT;
        const QString name = QString::fromLocal8Bit(reinterpret_cast<const char*>(dsn));
        // Names that differ only in case are one system; the spelling met first is kept.
        if (!m_names.contains(name, Qt::CaseInsensitive))
            m_names << name;
    }
}

QString SystemNames::Item(int i) const
{
    // Numbers run from 1 to Count(), so 0 is refused and, with an empty list, so is every number.
    if (i < 1 || i > Count())
        throw UserError(QStringLiteral("System name %1 requested, but %2 systems are configured.").arg(i).arg(Count()));
    return m_names.at(i - 1);
}

} // namespace ibmi
