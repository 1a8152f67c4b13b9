/*
 * Checks how the [Server] section of an INI file becomes a ServerSettings value. Each data row
 * supplies raw texts and the values expected from them; the test writes those texts to a fresh
 * file in a temporary directory, reads it back through ServerSettings::read and compares field by
 * field. Three further keys hold the same text in every row, so they are checked alongside each
 * combination.
 */
#include "queuewarden/core/ServerSettings.h"
#include "shared/core/IniFile.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

class TestServerSettings : public QObject
{
    Q_OBJECT

private slots:
    void valuesAreReadWithTheirDefaultsAndBadValuesHandled_data();
    void valuesAreReadWithTheirDefaultsAndBadValuesHandled();
};

void TestServerSettings::valuesAreReadWithTheirDefaultsAndBadValuesHandled_data()
{
    // What the section holds (empty: the key is missing), and what each setting then is. The office's keys
    // follow the same rows: keep warm, recycle after workbooks, recycle above megabytes.
    QTest::addColumn<QString>("timeout");
    // The order of the columns is the order of the << values in every row below, and the names
    // must match those given to QFETCH and QTEST.
    QTest::addColumn<QString>("messageSeconds");
    QTest::addColumn<QString>("nonZero");
    QTest::addColumn<QString>("office");
    QTest::addColumn<int>("expectedTimeout");
    QTest::addColumn<int>("expectedMessageSeconds");
    QTest::addColumn<bool>("expectedNonZero");
    QTest::addColumn<bool>("expectedKeepWarm");
    QTest::addColumn<int>("expectedWorkbooks");
    QTest::addColumn<int>("expectedMegabytes");
    QTest::addRow("missing: the defaults")
        << QString() << QString() << QString() << QString() << 900 << 10 << false << true << 500 << 1024;
    // The blanks around 30 must not make the number unreadable: " 30 " gives 30. The single office
    // text "1" reads as true for the switch and as 1 for both limits.
    QTest::addRow("set") << QStringLiteral(" 30 ") << QStringLiteral("5") << QStringLiteral("1") << QStringLiteral("1")
                         << 30 << 5 << true << true << 1 << 1;
    // Zero is a value of its own for the timeout and the recycle limits, but not for the message
    // seconds, where 0 gives 10.
    QTest::addRow("0: no limit; 0 s boxes: default; office off, never recycled")
        << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("0") << 0 << 10 << false
        << false << 0 << 0;
    // The same "-1" ends as false for nonZero and true for keepWarm, because each falls back to
    // its own default.
    QTest::addRow("negative: the defaults; the office kept warm")
        << QStringLiteral("-5") << QStringLiteral("-1") << QStringLiteral("-1") << QStringLiteral("-1") << 900 << 10
        << false << true << 500 << 1024;
    QTest::addRow("unreadable: the defaults")
        << QStringLiteral("soon") << QStringLiteral("ten") << QStringLiteral("yes") << QStringLiteral("many") << 900
        << 10 << false << true << 500 << 1024;
}

void TestServerSettings::valuesAreReadWithTheirDefaultsAndBadValuesHandled()
{
    QFETCH(QString, timeout);
    QFETCH(QString, messageSeconds);
    QFETCH(QString, nonZero);
    QFETCH(QString, office);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("VIZADOZ.INI"));
    {
        // The inner block destroys this writer before the same path is handed to read().
        IniFile ini(path);
        const QString section = QStringLiteral("Server");
        ini.writeString(section, QStringLiteral("AllowedSenders"), QStringLiteral("RXJOB"));
        ini.writeString(section, QStringLiteral("AllowedPrograms"), QStringLiteral("rxbook;/opt/x"));
        // The padding is deliberate: the last comparison expects "273", so text settings are
        // trimmed too.
        ini.writeString(section, QStringLiteral("HostCCSID"), QStringLiteral(" 273 "));
        if (!timeout.isEmpty())
            ini.writeString(section, QStringLiteral("RequestTimeoutSeconds"), timeout);
        if (!messageSeconds.isEmpty())
            ini.writeString(section, QStringLiteral("ServiceMessageSeconds"), messageSeconds);
        if (!nonZero.isEmpty())
            ini.writeString(section, QStringLiteral("NonZeroExitIsError"), nonZero);
        if (!office.isEmpty()) {
            ini.writeString(section, QStringLiteral("KeepOfficeWarm"), office);
            ini.writeString(section, QStringLiteral("OfficeRecycleWorkbooks"), office);
            ini.writeString(section, QStringLiteral("OfficeRecycleMB"), office);
        }
    }
    const ServerSettings settings = ServerSettings::read(path);
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(settings.requestTimeoutSeconds, "expectedTimeout");
    QTEST(settings.serviceMessageSeconds, "expectedMessageSeconds");
    QTEST(settings.nonZeroExitIsError, "expectedNonZero");
    QTEST(settings.office.keepWarm, "expectedKeepWarm");
    QTEST(settings.office.recycleWorkbooks, "expectedWorkbooks");
    QTEST(settings.office.recycleMegabytes, "expectedMegabytes");
    QCOMPARE(settings.allowedSenders, QStringLiteral("RXJOB"));
    QCOMPARE(settings.allowedPrograms, QStringLiteral("rxbook;/opt/x"));
    QCOMPARE(settings.hostCcsid, QStringLiteral("273"));
}

TM_TEST_GUILESS_MAIN(TestServerSettings)

#include "tst_ServerSettings.moc"
