/*
 * Looks a library up in the host's catalog and words the message for a missing one. The lookup has
 * three outcomes, so a failed query is not taken for a missing library.
 */
#include "shared/host/HostLibrary.h"

#include "shared/core/Settings.h"
#include "shared/host/OdbcConnection.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

namespace ibmi {

std::optional<bool> libraryExists(const QSqlDatabase& db, const QString& library, QString* error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (ibmi::prepareStatement(query,
                               QStringLiteral("SELECT COUNT(*) FROM QSYS2.SYSSCHEMAS WHERE SYSTEM_SCHEMA_NAME = ?"))) {
        // The catalog holds ordinary names in capitals, so " co8data" must be looked up as
        // CO8DATA.
        query.addBindValue(library.trimmed().toUpper());
        // COUNT(*) yields a row even for no match, so 0 is a definite no.
        if (query.exec() && query.next())
            return query.value(0).toInt() > 0;
    }
    if (error)
        *error = query.lastError().text().trimmed();
    return std::nullopt;
}

QString libraryMissingText(const QString& library, const QString& host, const QString& settingsPath,
                           const QString& whatToDo)
{
    return QStringLiteral("The data library %1 does not exist on host %2 (DataLib in section %3 of %4): %5")
        .arg(library, host, kTransferSection, QDir::toNativeSeparators(settingsPath), whatToDo);
}

} // namespace ibmi
