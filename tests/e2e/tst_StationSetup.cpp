/*
 * Starts the real executable as a child process and judges it by exit code, printed text and the
 * settings file it leaves behind. Both tests are table-driven: Qt Test runs each slot once per row
 * of the slot with the same name plus _data, and the rows reach the child through one shared
 * helper that feeds standard input and collects both output streams. One test covers a complete
 * command line whose outcome depends on the library and password; the other covers arguments that
 * must be turned down with a different exit code.
 */
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Queuewarden --setup as an administrator runs it from a terminal for a service-only station, against the
// simulated host: one sign-on checks the settings before anything is written.
class TestStationSetup : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    struct Run
    {
        // Stays -1 when the process could not be started. The rows expect 0, 1 or 2, so a failed
        // start cannot pass as a result.
        int exitCode = -1;
        QString out;
        QString err;
    };

    static Run setup(const QStringList& arguments, const QByteArray& input)
    {
        QProcess process;
        process.start(QStringLiteral(QUEUEWARDEN_EXECUTABLE), QStringList{QStringLiteral("--setup")} + arguments);
        if (!process.waitForStarted(kEventWaitMs))
            return {};
        process.write(input);
        // Closing the channel gives the child end of file after the input, so a further read ends
        // instead of waiting for more.
        process.closeWriteChannel();
        process.waitForFinished(kEventWaitMs);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private slots:
    // Qt Test calls this once before the rows; a failure or skip here keeps them from running.
    void initTestCase() { REQUIRE_HOST(m_env); }

    void settingsAreWrittenOnlyAfterTheHostAcceptedThem_data()
    {
        // An empty library or password stands for the one from the host environment, so a row
        // spells out only what it changes.
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("password"); // standard input
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        // %LIB% is a placeholder because the library name is known only at run time; the test
        // fills it in before comparing.
        QTest::addRow("accepted: written")
            << QString() << QByteArray() << 0 << QStringLiteral("was accepted, and library %LIB% exists.");
        QTest::addRow("a refused password writes nothing")
            << QString() << QByteArray("not-the-password\n") << 1 << QStringLiteral("failed: ");
        QTest::addRow("a library the host does not have writes nothing")
            << QStringLiteral("NOSUCHLIB") << QByteArray() << 1 << QStringLiteral("the host has no library NOSUCHLIB");
        // The input is a bare newline, not an empty array, which the test would replace with the
        // real password.
        QTest::addRow("no password on standard input writes nothing")
            << QString() << QByteArray("\n") << 1 << QStringLiteral("No password was given");
    }

    void settingsAreWrittenOnlyAfterTheHostAcceptedThem()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, password);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        const QString lib = library.isEmpty() ? m_env.library() : library;
        // The line ends in CR LF, yet the stored password is later compared without it, so setup
        // has to strip both characters.
        const QByteArray input = password.isEmpty() ? m_env.password().toUtf8() + "\r\n" : password;
        // The library goes in as lower case but is expected back in its original spelling:
        // nosuchlib must be reported as NOSUCHLIB.
        const Run run = setup({QStringLiteral("--host"), m_env.address(), QStringLiteral("--library"), lib.toLower(),
                               QStringLiteral("--user"), m_env.user(), QStringLiteral("--tls"), QStringLiteral("off"),
                               QStringLiteral("--settings"), file},
                              input);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        const QString text = run.out + run.err;
        QVERIFY2(text.contains(says.replace(QStringLiteral("%LIB%"), lib)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Settings file: %1 (named by --settings).").arg(file)), qPrintable(text));
        // The password never shows.
        QVERIFY(!text.contains(m_env.password()));
        if (exitCode != 0) {
            QVERIFY2(text.contains(QStringLiteral("Nothing was written to %1.").arg(file)), qPrintable(text));
            // Even an empty file left behind would fail here.
            QVERIFY(!QFileInfo::exists(file));
            return;
        }
        QVERIFY2(run.out.contains(QStringLiteral("Written to %1").arg(file)), qPrintable(run.out));
        // The file holds the password, so group and others may not read it: mode 0600 masks to
        // nothing and passes, while 0644 leaves two read bits and fails.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const IniFile ini(file);
        const HostConnection stored = HostConnection::read(ini, ini.path());
        QCOMPARE(stored.host, m_env.address());
        QCOMPARE(stored.library, m_env.library());
        QCOMPARE(stored.user, m_env.user());
        QCOMPARE(readPassword(ini), m_env.password());
        QCOMPARE(ini.readString(kTransferSection, QStringLiteral("TLS"), QString()), QStringLiteral("off"));
    }

    // The password has no way in through the command line, and what cannot be used is refused before any
    // sign-on.
    void unusableCommandLinesAreRefusedBeforeAnySignOn_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::addRow("a password option")
            << QStringList{QStringLiteral("--host"),     QStringLiteral("h1"),     QStringLiteral("--library"),
                           QStringLiteral("L"),          QStringLiteral("--user"), QStringLiteral("U"),
                           QStringLiteral("--password"), QStringLiteral("p")}
            << QStringLiteral("--password is no option of --setup");
        QTest::addRow("no library") << QStringList{QStringLiteral("--host"), QStringLiteral("h1"),
                                                   QStringLiteral("--user"), QStringLiteral("U")}
                                    << QStringLiteral("--library is needed.");
        QTest::addRow("an unknown TLS mode")
            << QStringList{QStringLiteral("--host"), QStringLiteral("h1"),     QStringLiteral("--library"),
                           QStringLiteral("L"),      QStringLiteral("--user"), QStringLiteral("U"),
                           QStringLiteral("--tls"),  QStringLiteral("yes")}
            << QStringLiteral("--tls yes is not valid");
        // The required options are all present, leaving the CA file as the one reason to refuse.
        QTest::addRow("a CA file that cannot be read")
            << QStringList{QStringLiteral("--host"),    QStringLiteral("h1"),
                           QStringLiteral("--library"), QStringLiteral("L"),
                           QStringLiteral("--user"),    QStringLiteral("U"),
                           QStringLiteral("--ca-file"), QStringLiteral("/nonexistent/ca.pem")}
            << QStringLiteral("/nonexistent/ca.pem cannot be read");
    }

    void unusableCommandLinesAreRefusedBeforeAnySignOn()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // A password is supplied so that a missing one cannot be the cause of the refusal.
        const Run run = setup(arguments, "secret\n");
        // Exit code 2 marks an unusable command line, apart from the 1 expected for a refused
        // sign-on, an unknown library or an empty password.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not a header.
TM_TEST_MAIN(TestStationSetup)
#include "tst_StationSetup.moc"
