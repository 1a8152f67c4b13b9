/*
 * Runs the start-up sequence in a temporary program folder whose data source cannot be reached,
 * and checks what is left behind. Dialogs are recorded instead of shown, hooks take the place of
 * setup, login and printing, and a fixed clock replaces the time where the date matters. Hooks and
 * clock are set before FormShow(), which does the whole run; the outcome, the messages, the
 * settings file and the folder are checked afterwards. The last tests call the static text
 * builders directly, without a run.
 */
#include "IniFile.h"
#include "Password.h"
#include "RecordingDialogs.h"
#include "StartupSequence.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Start-up without a reachable database: the data source does not exist.
class tst_StartupSequence : public QObject
{
    Q_OBJECT

private:
    // Stores the password as encryptstrV2() text and sets the Version2 flag along with it, as the
    // two belong together.
    static void writeSettings(const QString& dir, const QString& password)
    {
        IniFile ini(dir + QStringLiteral("/VIZADOZ.INI"));
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("NOSUCHHOST"));
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("RXCLERK"));
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptstrV2(password));
        ini.WriteBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
    }

private slots:
    void aFailedConnectionShowsEverySettingButThePassword()
    {
        QTemporaryDir dir;
        // Holds ";" and "}", the characters that force quoting and doubling in a connection
        // string.
        const QString password = QStringLiteral("Se;cr}et");
        writeSettings(dir.path(), password);
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_fail"));
        int setupCalls = 0;
        StartupSequence::Hooks hooks;
        // Returning false stands for a setup that was not confirmed, so the run ends as
        // NotConnected; the count shows that it was offered once.
        hooks.setup = [&] {
            ++setupCalls;
            return false;
        };
        bool loggedIn = false;
        hooks.serverLogin = [&] { loggedIn = true; };
        startup.setHooks(hooks);

        QCOMPARE(startup.FormShow(), StartupSequence::Outcome::NotConnected);
        QCOMPARE(setupCalls, 1);
        QVERIFY(!loggedIn);
        QCOMPARE(dialogs.messages.size(), 1);
        const QString text = dialogs.messages.first();
        // DATABASE is the Host setting, USER_NAME the User and ROLE the DataLib, in this order;
        // the password appears as six stars.
        QVERIFY2(text.startsWith(QLatin1String("Connecting\nDATABASE=NOSUCHHOST\nUSER_NAME=RXCLERK\nPASSWORD=******\n"
                                               "ROLE=COUDATA\n\n")),
                 qPrintable(text));
        // The fixed part above is 79 characters long (11 + 20 + 18 + 16 + 14), so this asks for at
        // least two more.
        QVERIFY(text.size() > 80); // the driver's own text follows
        QVERIFY(!text.contains(password));
        // In a connection string the password reads "{Se;cr}}et}", which does not contain the
        // plain password. The part before the brace finds that form too.
        QVERIFY(!text.contains(QLatin1String("Se;cr")));
        // The folder is set and created even though the connection failed.
        QCOMPARE(startup.ftpdir, dir.path() + QStringLiteral("/Documents"));
        QVERIFY(QFileInfo(startup.ftpdir).isDir());
    }

    void aConfirmedSetupEndsTheFailedRun()
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        // A parameter: the unattended run neither prints nor ends after a failed connection.
        StartupSequence startup(dir.path(), {QStringLiteral("000123400056780000220200115")}, dialogs,
                                QStringLiteral("tst_confirm"));
        bool printed = false;
        StartupSequence::Hooks hooks;
        // Returning true stands for a confirmed setup, which turns the failed connection into
        // RestartedBySetup.
        hooks.setup = [] { return true; };
        hooks.print = [&] { return printed = true; };
        startup.setHooks(hooks);
        QCOMPARE(startup.FormShow(), StartupSequence::Outcome::RestartedBySetup);
        QVERIFY(!printed);

        // The same object runs a second time, now with the setup declined; the changed hooks have
        // to be handed over again.
        hooks.setup = [] { return false; };
        startup.setHooks(hooks);
        QCOMPARE(startup.FormShow(), StartupSequence::Outcome::NotConnected);
        QVERIFY(!printed);
        // The parameter given to the constructor is gone after the failed run.
        QVERIFY(startup.myparm.isEmpty());
    }

    void aMissingSettingsFileIsCreatedWithTheMarkerAndTheCleanupDate()
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_missing"));
        const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
        // The clock has to be set before FormShow(), since the cleanup date is taken from it.
        startup.setClock([now] { return now; });
        startup.FormShow();
        IniFile ini(dir.path() + QStringLiteral("/VIZADOZ.INI"));
        QVERIFY(ini.ReadBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false));
        // The default is "x", so an empty result proves that the key was written with an empty
        // value and is not just absent.
        QCOMPARE(ini.ReadString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QStringLiteral("x")), QString());
        QCOMPARE(ini.ReadDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate()), now.date());
    }

    // The last clean-up is dated the day before in both rows. They show that the change of date
    // alone is not enough: at 00:30 nothing is removed yet, at 01:30 it is.
    void startUpRemovesOldWorkbooksOncePerDay_data()
    {
        QTest::addColumn<QTime>("startTime");
        QTest::addColumn<bool>("cleaned");
        QTest::addRow("00:30 the day after") << QTime(0, 30) << false;
        QTest::addRow("01:30 the day after") << QTime(1, 30) << true;
    }

    void startUpRemovesOldWorkbooksOncePerDay()
    {
        QFETCH(QTime, startTime);
        QFETCH(bool, cleaned);
        QTemporaryDir dir;
        const QDate today(2026, 12, 14);
        const QDateTime now(today, startTime);
        IniFile ini(dir.path() + QStringLiteral("/VIZADOZ.INI"));
        // Yesterday, 13 December, is the last clean-up on record.
        ini.WriteDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), today.addDays(-1));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Documents")));
        const QString old = dir.path() + QStringLiteral("/Documents/old.xlsx");
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Bytes still buffered would be written at close() and reset the modification time set
        // next.
        f.flush();
        // Eleven days before 14 December makes the file date from 3 December, old enough to be
        // removed.
        QVERIFY(f.setFileTime(now.addDays(-11), QFileDevice::FileModificationTime));
        f.close();

        RecordingDialogs dialogs;
        StartupSequence startup(dir.path(), {}, dialogs, QStringLiteral("tst_cleanup"));
        startup.setClock([now] { return now; });
        startup.FormShow(); // the connection fails; the clean-up runs all the same
        QCOMPARE(!QFile::exists(old), cleaned);
        // The date moves on only when the clean-up ran. It is read through the object made before
        // the run, which has to see what start-up wrote.
        QCOMPARE(ini.ReadDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate()),
                 cleaned ? today : today.addDays(-1));
    }

    void theDriverTextNeverRevealsThePassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("driverText");
        // Here the driver repeats the password in its quoted form, with the closing brace doubled:
        // "p}w;x" becomes "{p}}w;x}". The second row repeats it as it is.
        QTest::addRow("echoed connection string")
            << QStringLiteral("p}w;x") << QStringLiteral("bad: DSN={H};UID={U};PWD={p}}w;x}");
        QTest::addRow("plain echo") << QStringLiteral("hunter2") << QStringLiteral("login hunter2 refused");
    }

    void theDriverTextNeverRevealsThePassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, driverText);
        // The real password is passed in twice, as a listed value to be masked and on its own to
        // be found in the driver's text.
        const QString text = StartupSequence::connectionFailureText(
            {{QStringLiteral("DATABASE"), QStringLiteral("H")}, {QStringLiteral("PASSWORD"), password}}, password,
            driverText);
        QVERIFY2(!text.contains(password), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("PASSWORD=******\n")));
    }

    void connectionStringValuesCannotAddOptions()
    {
        // The password's own "}" is doubled and the closing one follows, hence three at the end. H
        // and U need no braces and stay bare.
        QCOMPARE(
            StartupSequence::connectionString(QStringLiteral("H"), QStringLiteral("U"), QStringLiteral("a;DSN=x}")),
            QStringLiteral("DSN=H;UID=U;PWD={a;DSN=x}}}"));
        // The ";" puts the host name in braces, so "X=1" stays part of the name and does not
        // become an option.
        QCOMPARE(
            StartupSequence::connectionString(QStringLiteral("H;X=1"), QStringLiteral("U"), QStringLiteral("plain")),
            QStringLiteral("DSN={H;X=1};UID=U;PWD=plain"));
    }
};

TM_TEST_GUILESS_MAIN(tst_StartupSequence)
#include "tst_StartupSequence.moc"
