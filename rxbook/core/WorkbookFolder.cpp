/*
 * Tries the program's own folder first; a failed creation and a failed write test both lead to the
 * same fallback, and the caller gets only the resulting path.
 */
#include "rxbook/core/WorkbookFolder.h"

#include "shared/core/Locations.h"

#include <QDir>

QString workbookFolder(const QString& programDir)
{
    const QString own = programDir.endsWith(QLatin1Char('/')) ? programDir + QStringLiteral("Documents")
                                                              : programDir + QStringLiteral("/Documents");
    // mkpath() also succeeds for a folder that already exists, so the second test is what detects
    // a read-only one.
    if (QDir().mkpath(own) && locations::canCreateFilesIn(own))
        return own;
    const QString users = locations::userDataDir() + QStringLiteral("/Documents");
    locations::makeUserFolder(users);
    return users;
}
