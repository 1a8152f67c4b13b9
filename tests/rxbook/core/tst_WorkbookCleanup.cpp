/*
 * Checks when the daily clean-up of workbooks is due and which files it deletes. The test for the
 * due time is a table of last run, present time and expected answer. The removal test creates real
 * files with set modification times, runs the clean-up with the same moment as now and compares
 * what is left. The last test covers the deletion of a single file.
 */
#include "rxbook/core/WorkbookCleanup.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestWorkbookCleanup : public QObject
{
    Q_OBJECT

private slots:
    void cleanupRunsOncePerDayFromOneOClock_data()
    {
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("due");
        const QDate today(2026, 12, 14);
        QTest::addRow("yesterday, now 00:30") << today.addDays(-1) << QDateTime(today, QTime(0, 30)) << false;
        QTest::addRow("yesterday, now 01:30") << today.addDays(-1) << QDateTime(today, QTime(1, 30)) << true;
        QTest::addRow("today, late evening") << today << QDateTime(today, QTime(23, 59)) << false;
        // A date two days ahead does not count as done; otherwise no clean-up would run until that
        // date had passed.
        QTest::addRow("two days ahead") << today.addDays(2) << QDateTime(today, QTime(12, 0)) << true;
        QTest::addRow("tomorrow") << today.addDays(1) << QDateTime(today, QTime(0, 30)) << false;
        QTest::addRow("missing: 1 January, now 2 January 00:30")
            << QDate(2026, 1, 1) << QDateTime(QDate(2026, 1, 2), QTime(0, 30)) << false;
        QTest::addRow("missing: 1 January, now 2 January 01:00")
            << QDate(2026, 1, 1) << QDateTime(QDate(2026, 1, 2), QTime(1, 0)) << true;
    }

    void cleanupRunsOncePerDayFromOneOClock()
    {
        QFETCH(QDate, last);
        QFETCH(QDateTime, now);
        QTEST(cleanupDue(last, now), "due");
    }

    void onlyWorkbooksElevenDaysOldAreRemoved()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDateTime now = QDateTime::currentDateTime();
        struct Case
        {
            const char* name;
            qint64 ageSeconds;
            bool removed;
        };
        // The limit is 11 full days, 264 hours: a file of 263 hours stays. Upper-case endings
        // match as well, and a negative age means a time in the future, which at 12 days ahead
        // leads to removal like an old one.
        const Case cases[] = {
            {"fresh.xls", 3600, false},
            {"ten-days-23-hours.xls", (10 * 24 + 23) * 3600, false},
            {"eleven-days.xls", 11 * 24 * 3600, true},
            {"eleven-days.xlsx", 11 * 24 * 3600, true},
            {"ELEVEN-DAYS-UPPER.XLS", 11 * 24 * 3600, true},
            {"eleven-days.txt", 11 * 24 * 3600, false},
            {"future.xls", -12 * 24 * 3600, true},
        };
        for (const Case& c : cases) {
            QFile f(dir.filePath(QLatin1String(c.name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            // Flushed first, since a write at close would replace the modification time set next.
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(now.addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
        }
        // A folder must survive even though its name ends like a workbook's, and it is not
        // counted.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("old.xls")));

        const int expected = static_cast<int>(
            std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.removed; }));
        QCOMPARE(removeOldWorkbooks(dir.path(), now), expected);
        for (const Case& c : cases)
            QVERIFY2(QFile::exists(dir.filePath(QLatin1String(c.name))) != c.removed, c.name);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("old.xls"))).isDir());
    }

    void removingAMissingFileSucceeds()
    {
        QTemporaryDir dir;
        QVERIFY(removeTemporaryFile(dir.filePath(QStringLiteral("absent.xls"))));
        // A file in a folder without write access cannot be deleted.
        const QString path = dir.filePath(QStringLiteral("locked/kept.xls"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Deleting a file needs write access to its folder, not to the file itself; that is why
        // the folder is locked.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (QFile::remove(path))
            QSKIP("running with rights that ignore folder permissions");
        QVERIFY(!removeTemporaryFile(path));
        // Write access has to be back before QTemporaryDir deletes the folder with its contents.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

TM_TEST_GUILESS_MAIN(TestWorkbookCleanup)
#include "tst_WorkbookCleanup.moc"
