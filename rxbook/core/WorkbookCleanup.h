#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// Old workbook copies in the workbook folder (WorkbookFolder.h) are removed once a day.

// Deletes one file: true when it did not exist or was deleted, false when the deletion failed.
bool removeTemporaryFile(const QString& path);

// True when more than 24 whole hours lie between midnight of the last clean-up day and now, in either
// direction: so at most once per calendar day, and never before 01:00 of the day after the last one.
bool cleanupDue(const QDate& lastCleanup, const QDateTime& now);

// Removes the workbooks (*.xls and *.xlsx, any case) in `folder` whose last change lies more than 10 whole
// days from now. Folders and other files are left alone; a failed deletion is ignored. Returns how many
// files were removed.
int removeOldWorkbooks(const QString& folder, const QDateTime& now);
