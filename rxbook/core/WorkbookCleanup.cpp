/*
 * Decides whether the daily clean-up is due and deletes old workbooks, measuring age in whole
 * units that are rounded down.
 */
#include "rxbook/core/WorkbookCleanup.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace {
constexpr qint64 kCleanupIntervalHours = 24;
constexpr qint64 kKeepDays = 10;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerDay = 24 * kSecondsPerHour;
} // namespace

bool removeTemporaryFile(const QString& path)
{
    // exists() follows a link, so a link whose target is gone needs isSymLink() to be deleted as
    // well.
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool cleanupDue(const QDate& lastCleanup, const QDateTime& now)
{
    const QDateTime last(lastCleanup, QTime(0, 0), now.timeZone());
    // An invalid date on either side makes secsTo return 0, so no clean-up is due.
    const qint64 hours = qAbs(last.secsTo(now)) / kSecondsPerHour;
    return hours > kCleanupIntervalHours;
}

int removeOldWorkbooks(const QString& folder, const QDateTime& now)
{
    int removed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("*.xls"), QStringLiteral("*.xlsx")},
                                   QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // A file aged 10 days and 23 hours counts as 10 and stays; at 11 full days it goes.
        const qint64 days = qAbs(entry.lastModified().secsTo(now)) / kSecondsPerDay;
        if (days > kKeepDays && removeTemporaryFile(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}
