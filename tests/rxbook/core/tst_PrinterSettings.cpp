/*
 * Checks how PrinterSettings turns the Transfer section of an INI file into typed settings. One
 * test writes raw texts with IniFile, reads them back through PrinterSettings::read and compares
 * the values and the list of problems, row by row. The other writes through PrinterSettings' own
 * functions and expects the same values back. Each run works on a new temporary directory, so no
 * values carry over.
 */
#include "rxbook/core/PrinterSettings.h"
#include "shared/core/IniFile.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using Stored = QList<QPair<QString, QString>>; // key of section Transfer, value as written

// The printer's own settings read from a file: defaults, values as set, values that cannot be used.
class TestPrinterSettings : public QObject
{
    Q_OBJECT

private slots:
    // The columns after stored are what read must return. A row stores only the keys it is about;
    // the others are absent from the file and must give their defaults.
    void eachSettingHasItsDefaultAndABadValueIsNamed_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<QString>("printer");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<QStringList>("problems"); // the keys named, in order

        // Taken from the class and not written as numbers, so the rows stay right when a default
        // changes.
        const int seconds = PrinterSettings::kDefaultDatabaseTimeoutSeconds;
        const int mb = PrinterSettings::kDefaultMaxTemplateMegabytes;
        const QString all = QStringLiteral("*ALL");
        QTest::addRow("nothing stored: the defaults, no problem")
            << Stored() << all << false << seconds << mb << QStringList();
        QTest::addRow("values as File, Setup and an administrator write them")
            << Stored{{QStringLiteral("Printer"), QStringLiteral("RXPDF")},
                      {QStringLiteral("Debug"), QStringLiteral("1")},
                      {QStringLiteral("DatabaseTimeout"), QStringLiteral("30")},
                      {QStringLiteral("MaxTemplateMB"), QStringLiteral("200")}}
            << QStringLiteral("RXPDF") << true << 30 << 200 << QStringList();
        // Empty differs from 0 here: an empty text counts as not set and is not reported, while
        // the 0 further down is a bad value and is.
        QTest::addRow("an empty value is the default without a problem")
            << Stored{{QStringLiteral("DatabaseTimeout"), QString()}, {QStringLiteral("MaxTemplateMB"), QString()}}
            << all << false << seconds << mb << QStringList();
        QTest::addRow("any other whole number than 0 turns Debug on")
            << Stored{{QStringLiteral("Debug"), QStringLiteral("-1")}} << all << true << seconds << mb << QStringList();
        // Both are whole numbers, so being readable is not enough: a time or size must also be
        // above zero.
        QTest::addRow("zero and negative sizes and times give the defaults, named")
            << Stored{{QStringLiteral("DatabaseTimeout"), QStringLiteral("0")},
                      {QStringLiteral("MaxTemplateMB"), QStringLiteral("-5")}}
            << all << false << seconds << mb
            << QStringList{QStringLiteral("DatabaseTimeout"), QStringLiteral("MaxTemplateMB")};
        // Debug is stored first but named last: the problems come in the order in which read
        // reports them, not in that of the file. "2 minutes" is refused as a whole; its leading 2
        // is not used.
        QTest::addRow("words give the defaults, named")
            << Stored{{QStringLiteral("Debug"), QStringLiteral("yes")},
                      {QStringLiteral("DatabaseTimeout"), QStringLiteral("2 minutes")},
                      {QStringLiteral("MaxTemplateMB"), QStringLiteral("lots")}}
            << all << false << seconds << mb
            << QStringList{QStringLiteral("DatabaseTimeout"), QStringLiteral("MaxTemplateMB"), QStringLiteral("Debug")};
    }

    void eachSettingHasItsDefaultAndABadValueIsNamed()
    {
        QFETCH(Stored, stored);
        QFETCH(QStringList, problems);
        QTemporaryDir dir;
        // The directory is new for each row and is deleted when the test function returns, so a
        // key stored by one row cannot reach the next.
        const QString path = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        IniFile ini(path);
        for (const auto& [key, value] : std::as_const(stored))
            ini.writeString(QStringLiteral("Transfer"), key, value);

        // The path is handed over beside the open file because the problem texts name it.
        const PrinterSettings settings = PrinterSettings::read(ini, path);
        QTEST(settings.printer, "printer");
        QTEST(settings.debug, "debug");
        QTEST(settings.databaseTimeoutSeconds, "timeout");
        QTEST(settings.maxTemplateMegabytes, "megabytes");
        QStringList named;
        // The search below is dereferenced without a test for the end, so a problem's key must be
        // among the stored pairs. That holds as long as absent keys raise no problem.
        for (const PrinterSettings::Problem& problem : settings.problems) {
            named << problem.key;
            // Each says which line of which file, and what is in force instead.
            const QString line =
                problem.key + QLatin1Char('=') + std::find_if(stored.cbegin(), stored.cend(), [&](const auto& s) {
                                                     return s.first == problem.key;
                                                 })->second;
            // For a stored 0 the text must begin "DatabaseTimeout=0 in section Transfer of " and
            // go on with the path, so the value is quoted as written and not as the default that
            // replaced it.
            QVERIFY2(problem.text.startsWith(line + QStringLiteral(" in section Transfer of ") + path),
                     qPrintable(problem.text));
            // Either wording passes: a default that is used, or a switch that is off.
            QVERIFY2(problem.text.contains(QLatin1String(" is used")) || problem.text.contains(QLatin1String("off")),
                     qPrintable(problem.text));
        }
        // Compares the order as well as the keys, and so also catches a bad value that was not
        // reported.
        QCOMPARE(named, problems);
    }

    // What File, Setup and the daily clean-up write reads back as the same value.
    void whatIsWrittenReadsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        IniFile ini(path);
        // Nothing has been written yet. A missing date reads as an invalid QDate, which callers
        // can tell from a real one.
        QVERIFY(!PrinterSettings::read(ini, path).cleanupDate.isValid());
        PrinterSettings::writeSetup(ini, QStringLiteral("RXPDF"), 1, true);
        PrinterSettings::writeCleanupDate(ini, QDate(2026, 12, 1));
        const PrinterSettings settings = PrinterSettings::read(ini, path);
        QCOMPARE(settings.printer, QStringLiteral("RXPDF"));
        QVERIFY(settings.debug);
        QCOMPARE(settings.cleanupDate, QDate(2026, 12, 1));
        // PrinterSettings is not asked for this value, so it is read from the file directly. The
        // fallback of -1 differs from the 1 written, so a missing key would fail here.
        QCOMPARE(ini.readInteger(QStringLiteral("Transfer"), QStringLiteral("TransMode"), -1), 1);
        QVERIFY(settings.problems.isEmpty());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it.
TM_TEST_GUILESS_MAIN(TestPrinterSettings)
#include "tst_PrinterSettings.moc"
