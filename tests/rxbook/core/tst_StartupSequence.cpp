/*
 * Runs StartupSequence against settings that cannot lead to a connection and checks the outcome of
 * onShown, the messages shown and what is left on disk. Such a run works in a temporary folder of
 * its own, where VIZADOZ.INI holds the settings, while RecordingDialogs counts the setup dialogs
 * and keeps the messages. Settings, clock and dialog answers have to be in place before onShown is
 * called, because that call reads them. Other tests skip the run and pass values straight to
 * connectionFailureText or connectionAttributes. Several cases check that a password neither
 * appears in a message nor changes the connection string.
 */
#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/PrintRun.h"
#include "rxbook/core/StartupSequence.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/SignonRefusals.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Start-up without a reachable database: the data source does not exist.
// The settings a failed connection shows, NAME and value.
using ConnectionSettings = QList<QPair<QString, QString>>;

class TestStartupSequence : public QObject
{
    Q_OBJECT

private:
    // Fills the settings file in the given folder and must run before the StartupSequence test
    // calls onShown. The password is stored encrypted together with the Version2 marker; a test
    // that needs other values overwrites single entries afterwards.
    static void writeSettings(const QString& dir, const QString& password)
    {
        IniFile ini(dir + QStringLiteral("/VIZADOZ.INI"));
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("NOSUCHHOST"));
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("RXCLERK"));
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptPassword(password));
        ini.writeBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
    }

private slots:
    void aFailedConnectionShowsEverySettingButThePassword()
    {
        QTemporaryDir dir;
        // The semicolon and the closing brace are special in an ODBC connection string, so this
        // password would be quoted there and could come back from the driver in a changed form.
        const QString password = QStringLiteral("Se;cr}et");
        writeSettings(dir.path(), password);
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_fail"));
        // No FTP sign-on without a connection.
        QSignalSpy ftpLog(&startup.transfers(), &HostTransfers::logEntry);

        // One call runs the start-up up to the failed connection: one setup dialog, one message
        // and no line in the transfer log.
        QCOMPARE(startup.onShown(), StartupSequence::Outcome::NotConnected);
        QCOMPARE(dialogs.setups, 1);
        QCOMPARE(ftpLog.count(), 0);
        QCOMPARE(dialogs.messages.size(), 1);
        const QString text = dialogs.messages.first();
        QVERIFY2(text.startsWith(QLatin1String("Connecting\nDATABASE=NOSUCHHOST\nUSER_NAME=RXCLERK\nPASSWORD=******\n"
                                               "ROLE=COUDATA\n\n")),
                 qPrintable(text));
        // The expected beginning is 79 characters long (11 + 20 + 18 + 16 + 13 for the five lines
        // and 1 for the empty one), so more than 80 means that at least two further characters
        // came after it.
        QVERIFY(text.size() > 80); // the driver's own text follows
        QVERIFY(!text.contains(password));
        // In a quoted connection string the brace is doubled, giving Se;cr}}et, which the search
        // for the whole password would miss. The part before the brace is the same in both forms.
        QVERIFY(!text.contains(QLatin1String("Se;cr")));
        // The workbook folder has to exist even though the connection failed, since nothing in
        // this test creates it.
        QCOMPARE(startup.workbookFolder(), dir.path() + QStringLiteral("/Documents"));
        QVERIFY(QFileInfo(startup.workbookFolder()).isDir());
    }

    // A new installation: nothing set yet. The box says what to do and shows no password that is not there.
    void aFirstStartSaysToEnterTheSettingsInSetup_data()
    {
        QTest::addColumn<ConnectionSettings>("settings");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("lastLine"); // empty: no such line
        // Builds the settings with an empty PASSWORD entry in all rows. The real password travels
        // separately, so the row with everything set shows that the asterisks depend on the
        // password argument and not on this entry.
        const auto all = [](const QString& host, const QString& user) {
            return ConnectionSettings{{QStringLiteral("DATABASE"), host},
                                      {QStringLiteral("USER_NAME"), user},
                                      {QStringLiteral("PASSWORD"), QString()},
                                      {QStringLiteral("ROLE"), QStringLiteral("COUDATA")}};
        };
        // The missing items are listed in the order host, user, password, while the advice after
        // the colon names all three whatever is missing.
        QTest::addRow("nothing set") << all({}, {}) << QString()
                                     << QStringLiteral("No host, user, password is set yet: enter the host, user "
                                                       "and password under File, Setup.");
        QTest::addRow("only the password missing")
            << all(QStringLiteral("H"), QStringLiteral("U")) << QString()
            << QStringLiteral("No password is set yet: enter the host, user and password under File, Setup.");
        QTest::addRow("everything set") << all(QStringLiteral("H"), QStringLiteral("U")) << QStringLiteral("pw")
                                        << QString();
    }

    // Calls connectionFailureText directly, so no connection is tried. The text is checked in its
    // order: settings, empty line, driver text, and then the advice if something is missing.
    void aFirstStartSaysToEnterTheSettingsInSetup()
    {
        QFETCH(ConnectionSettings, settings);
        QFETCH(QString, password);
        QFETCH(QString, lastLine);
        const QString text = StartupSequence::connectionFailureText(settings, password, QStringLiteral("driver text"));
        QVERIFY2(text.startsWith(QLatin1String("Connecting\nDATABASE=")), qPrintable(text));
        // An empty password has to leave the line empty: asterisks would make the user believe
        // that one is stored. The line breaks on both sides make sure that the whole line is
        // compared.
        QVERIFY2(
            text.contains(password.isEmpty() ? QLatin1String("\nPASSWORD=\n") : QLatin1String("\nPASSWORD=******\n")),
            qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\n\ndriver text")), qPrintable(text));
        // With everything set the word Setup must not occur at all; otherwise the advice has to be
        // the very end of the message, after an empty line.
        if (lastLine.isEmpty())
            QVERIFY2(!text.contains(QLatin1String("Setup")), qPrintable(text));
        else
            QVERIFY2(text.endsWith(QLatin1String("\n\n") + lastLine), qPrintable(text));
    }

    // Calls onShown twice on the same object with different answers to the setup dialog. A
    // confirmed dialog gives RestartedBySetup and a cancelled one NotConnected; in neither case
    // may a print run start.
    void aConfirmedSetupEndsTheFailedRun()
    {
        // The folder stays empty, so there is no host to connect to and both calls reach the setup
        // dialog.
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        // A parameter: the unattended run neither prints nor ends after a failed connection.
        StartupSequence startup(dir.path(), {QStringLiteral("000123400056780000220200115")}, dialogs,
                                QStringLiteral("tst_confirm"));
        QSignalSpy prints(&startup.printRun(), &PrintRun::started);
        // The answer is a function that is asked when the dialog would open, so it can be
        // exchanged between the two calls.
        dialogs.setupAnswer = [] { return true; };
        QCOMPARE(startup.onShown(), StartupSequence::Outcome::RestartedBySetup);
        QCOMPARE(prints.count(), 0);

        dialogs.setupAnswer = [] { return false; };
        QCOMPARE(startup.onShown(), StartupSequence::Outcome::NotConnected);
        QCOMPARE(prints.count(), 0);
    }

    // A password the host refused before (by any program of this user) is not sent again: the unattended run
    // ends at once, exit code 1, saying why; no setup dialog waits for a person it cannot help.
    void anUnattendedRunMeetingARecordedRefusalEndsWithoutSigningOn()
    {
        QTemporaryDir dir;
        const QString password = QStringLiteral("Old2026");
        writeSettings(dir.path(), password);
        // The record outlives the temporary SignonRefusals object that writes it, which is how the
        // start-up can find it. Host, user and password have to equal those in the settings file,
        // or the refusal would not apply to this sign-on.
        SignonRefusals().record(QStringLiteral("NOSUCHHOST"), QStringLiteral("RXCLERK"), password,
                                QStringLiteral("password expired"), QStringLiteral("CWBSY0003 - Password expired"));
        // A failing QCOMPARE leaves the function at once, so the record is removed by a guard.
        // Left behind, it could influence later runs that use the same host and user.
        const auto forgotten =
            qScopeGuard([] { SignonRefusals().forget(QStringLiteral("NOSUCHHOST"), QStringLiteral("RXCLERK")); });
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {QStringLiteral("000123400056780000220200115")}, dialogs,
                                QStringLiteral("tst_refused"));
        // Failed, not NotConnected, is the outcome here, and the setup count of 0 below is the
        // other difference from an ordinary failed connection.
        QCOMPARE(startup.onShown(), StartupSequence::Outcome::Failed);
        QCOMPARE(dialogs.setups, 0);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages.first().contains(QLatin1String("not sent again")),
                 qPrintable(dialogs.messages.first()));
        // The recorded reason has to reach the message, so that the reader learns why the host
        // refused the password and not merely that it was held back.
        QVERIFY2(dialogs.messages.first().contains(QLatin1String("expired")), qPrintable(dialogs.messages.first()));
        QVERIFY(!dialogs.messages.first().contains(password));
    }

    // Starts in an empty folder and reads back what onShown wrote. The connection cannot succeed,
    // so the file has to be created independently of it.
    void aMissingSettingsFileIsCreatedWithTheMarkerAndTheCleanupDate()
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_missing"));
        const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
        // The clock has to be set before onShown, which takes the clean-up date from it; with the
        // real time the date compared below would change from day to day.
        startup.setClock([now] { return now; });
        startup.onShown();
        IniFile ini(dir.path() + QStringLiteral("/VIZADOZ.INI"));
        QVERIFY(ini.readBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false));
        // The default x differs from the expected empty text, so an entry that is present but
        // empty can be told from one that is absent.
        QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QStringLiteral("x")), QString());
        QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate()), now.date());
    }

    void startUpRemovesOldWorkbooksOncePerDay_data()
    {
        QTest::addColumn<QTime>("startTime");
        QTest::addColumn<bool>("cleaned");
        // Both rows start on the day after the recorded clean-up and differ in the time alone. A
        // new date is therefore not enough: at 00:30 the clean-up still waits, at 01:30 it is due.
        QTest::addRow("00:30 the day after") << QTime(0, 30) << false;
        QTest::addRow("01:30 the day after") << QTime(1, 30) << true;
    }

    // Prepares a clean-up dated yesterday and a workbook 11 days old, starts at the given time and
    // checks that file and date agree: either the workbook is gone and the date is today, or both
    // are unchanged.
    void startUpRemovesOldWorkbooksOncePerDay()
    {
        QFETCH(QTime, startTime);
        QFETCH(bool, cleaned);
        QTemporaryDir dir;
        const QDate today(2026, 12, 14);
        const QDateTime now(today, startTime);
        IniFile ini(dir.path() + QStringLiteral("/VIZADOZ.INI"));
        ini.writeDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), today.addDays(-1));
        // The start-up has not run yet, so the test has to create the folder before it can put the
        // old workbook there.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Documents")));
        const QString old = dir.path() + QStringLiteral("/Documents/old.xlsx");
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        // The byte has to reach the file before its time is set. Written later, on closing, it
        // would move the modification time back to the present and the file would no longer be
        // old.
        f.flush();
        // The age is counted from the injected time and not from the real one, so that it stays 11
        // days whenever the test runs.
        QVERIFY(f.setFileTime(now.addDays(-11), QFileDevice::FileModificationTime));
        f.close();

        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_cleanup"));
        startup.setClock([now] { return now; });
        startup.onShown(); // the connection fails; the clean-up runs all the same
        QCOMPARE(!QFile::exists(old), cleaned);
        // A skipped clean-up must leave the old date in place; storing today's date at 00:30 would
        // suppress the clean-up for the rest of the day.
        QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate()),
                 cleaned ? today : today.addDays(-1));
    }

    void theDriverTextNeverRevealsThePassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("driverText");
        // The echo holds the password in the quoted form of a connection string: braces around it
        // and the inner closing brace doubled, so p}w;x becomes {p}}w;x}.
        QTest::addRow("echoed connection string")
            << QStringLiteral("p}w;x") << QStringLiteral("bad: DSN={H};UID={U};PWD={p}}w;x}");
        QTest::addRow("plain echo") << QStringLiteral("hunter2") << QStringLiteral("login hunter2 refused");
    }

    // Here the password stands both in the settings list and in the driver's text, so two places
    // have to be masked. The last check makes sure that the PASSWORD line is still shown, with
    // asterisks.
    void theDriverTextNeverRevealsThePassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, driverText);
        const QString text = StartupSequence::connectionFailureText(
            {{QStringLiteral("DATABASE"), QStringLiteral("H")}, {QStringLiteral("PASSWORD"), password}}, password,
            driverText);
        QVERIFY2(!text.contains(password), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("PASSWORD=******\n")));
    }

    void connectionAttributesFollowTheDriver_data()
    {
        using Driver = ibmi::OdbcTarget::Driver;
        // The driver is passed as a plain int, which QTest can store without registering the
        // enumeration; the test casts it back.
        QTest::addColumn<int>("driver");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("databaseName");
        // The target parts come first and unchanged, then user and password, then the options of
        // this driver, with the library in DBQ.
        QTest::addRow("IBM i Access, no data source: SQL naming and the default library")
            << int(Driver::IbmiAccess)
            << QStringList{QStringLiteral("DRIVER={IBM i Access ODBC Driver}"), QStringLiteral("SYSTEM=S1")}
            << QStringLiteral("pw")
            << QStringLiteral("DRIVER={IBM i Access ODBC Driver};SYSTEM=S1;UID=U;PWD=pw;NAM=0;DBQ=COUDATA");
        // The first target part is a bare data source name and stays bare. The library is set by a
        // statement in ConnSettings, not by an attribute of its own as in the row above.
        QTest::addRow("PostgreSQL data source: its search path")
            << int(Driver::PostgreSQL) << QStringList{QStringLiteral("H"), QStringLiteral("KeepaliveTime=60")}
            << QStringLiteral("pw")
            << QStringLiteral("H;KeepaliveTime=60;UID=U;PWD=pw;ConnSettings=SET search_path TO COUDATA");
        // A password with special characters is put in braces and its closing braces are doubled:
        // a;DSN=x} becomes {a;DSN=x}}}, where the last brace ends the value. Without this, the
        // part after the semicolon would be read as another attribute.
        QTest::addRow("a password cannot add options")
            << int(Driver::Other) << QStringList{QStringLiteral("H")} << QStringLiteral("a;DSN=x}")
            << QStringLiteral("H;UID=U;PWD={a;DSN=x}}}");
        // Qt's ODBC driver adds DSN= to a database name only when the name contains neither
        // DRIVER= nor SERVER=. This password contains SERVER=, so the data source has to be marked
        // with DSN= beforehand; the row above needs no such mark.
        QTest::addRow("a password naming a server keeps the data source named")
            << int(Driver::Other) << QStringList{QStringLiteral("H")} << QStringLiteral("xSERVER=y")
            << QStringLiteral("DSN=H;UID=U;PWD={xSERVER=y}");
    }

    void connectionAttributesFollowTheDriver()
    {
        QFETCH(int, driver);
        QFETCH(QStringList, target);
        QFETCH(QString, password);
        QFETCH(QString, databaseName);
        const ibmi::OdbcTarget odbc{static_cast<ibmi::OdbcTarget::Driver>(driver), target};
        const hostdatabase::Settings settings{QStringLiteral("H"), QStringLiteral("U"), password,
                                              QStringLiteral("COUDATA")};
        // Checks two steps together: connectionAttributes chooses the attributes for the driver,
        // and odbcDatabaseName joins and quotes them.
        QCOMPARE(ibmi::odbcDatabaseName(hostdatabase::connectionAttributes(odbc, settings)), databaseName);
    }

    // Each row spoils either the host or the library and leaves the other valid, so the message
    // has to name the right one of the two.
    void settingsThatAreNoHostNamesAreRefusedBeforeConnecting_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("named");
        QTest::addRow("library with a statement")
            << QStringLiteral("NOSUCHHOST") << QStringLiteral("COUDATA.X; DROP TABLE Y")
            << QStringLiteral("data library");
        QTest::addRow("library with a period")
            << QStringLiteral("NOSUCHHOST") << QStringLiteral("CO.DATA") << QStringLiteral("data library");
        // COUDATA12345 has 12 characters, while a library name on IBM i may have at most 10.
        QTest::addRow("library too long")
            << QStringLiteral("NOSUCHHOST") << QStringLiteral("COUDATA12345") << QStringLiteral("data library");
        QTest::addRow("empty library") << QStringLiteral("NOSUCHHOST") << QString() << QStringLiteral("data library");
        // A semicolon ends an attribute in a connection string, so this host would bring in a
        // DRIVER of its own.
        QTest::addRow("host adding an attribute")
            << QStringLiteral("S1;DRIVER=x") << QStringLiteral("COUDATA") << QStringLiteral("host");
        QTest::addRow("host with a blank")
            << QStringLiteral("my host") << QStringLiteral("COUDATA") << QStringLiteral("host");
    }

    void settingsThatAreNoHostNamesAreRefusedBeforeConnecting()
    {
        QFETCH(QString, host);
        QFETCH(QString, library);
        QFETCH(QString, named);
        QTemporaryDir dir;
        writeSettings(dir.path(), QStringLiteral("pw"));
        IniFile ini(dir.path() + QStringLiteral("/VIZADOZ.INI"));
        // Written after writeSettings, so that these values replace the valid ones, and before
        // onShown reads the file.
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), host);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), library);
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_names"));
        // The outcome is the same as for a host that does not answer; the refusal can be
        // recognised by the message alone.
        QCOMPARE(startup.onShown(), StartupSequence::Outcome::NotConnected);
        QCOMPARE(dialogs.messages.size(), 1);
        const QString text = dialogs.messages.first();
        QVERIFY2(text.contains(named), qPrintable(text));
        // Refused before the driver was asked: its text would follow the settings otherwise.
        QVERIFY2(!text.contains(QLatin1String("unixODBC")) && !text.contains(QLatin1String("Driver")),
                 qPrintable(text));
    }
};

TM_TEST_GUILESS_MAIN(TestStartupSequence)
#include "tst_StartupSequence.moc"
