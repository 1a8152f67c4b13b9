/*
 * Follows the TLS settings from the ini file to their effect: they are read into a
 * TransportSecurity, which forHost() may tighten from a stored history, then turned into
 * connection keywords, while driver errors are reworded into messages about TLS. The
 * allowed-sender list is checked separately at the end. The settings tests share one folder, where
 * initTestCase() puts the CA file that rows refer to and settingsWith() rewrites the settings file
 * on each call. Two tests point an XDG variable at a folder of their own instead, and must do so
 * before anything resolves a path from it.
 */
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Mode = TransportSecurity::Mode;
using Driver = ibmi::OdbcTarget::Driver;
// Needed because both enums travel through test table columns; the macro has to precede the first
// addColumn that uses them.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Driver)

// The TLS settings as both programs read them, the connection keywords they become, and the server's
// allowed senders.
class TestTransportSecurity : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the CA file written once stays available to each row.
    // Relative CA names in the settings resolve against this folder.
    QTemporaryDir m_dir;

    // Writes a settings file with just the keys a row asks for and returns its path. A null string
    // leaves the key out, which is how "not set" is tested; an empty but non-null string would
    // still write the key.
    QString settingsWith(const QString& mode, const QString& caFile)
    {
        const QString path = m_dir.filePath(QStringLiteral("VIZADOZ.INI"));
        // Without this, a key from the row before would survive. The "unknown value" row sets no
        // CA file and would otherwise inherit host-ca.pem from the row ahead of it.
        QFile::remove(path);
        IniFile ini(path);
        if (!mode.isNull())
            ini.writeString(kTransferSection, QStringLiteral("TLS"), mode);
        if (!caFile.isNull())
            ini.writeString(kTransferSection, QStringLiteral("TLSCAFile"), caFile);
        // The IniFile is destroyed as the function returns, so the caller never reads the path
        // while the writer is still alive.
        return path;
    }

private slots:
    // Qt Test runs this once before the other slots, and skips them if a check in here fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile ca(m_dir.filePath(QStringLiteral("host-ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        // Just a PEM header, not a whole certificate. The rows that accept this file show that
        // reading the settings does not demand a complete one.
        ca.write("-----BEGIN CERTIFICATE-----\n");
    }

    void settingsAreReadOrRefusedNamingTheSetting_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<Mode>("expected");
        QTest::addColumn<QString>("expectedCa"); // relative to the settings folder
        QTest::addColumn<QString>("error");      // a part of the refusal; empty when accepted

        QTest::addRow("not set: off") << QString() << QString() << Mode::Off << QString() << QString();
        QTest::addRow("off") << QStringLiteral("off") << QString() << Mode::Off << QString() << QString();
        // Blanks around the value and its case are ignored: " Offered " has to give Mode::Offered.
        QTest::addRow("offered, any case")
            << QStringLiteral(" Offered ") << QString() << Mode::Offered << QString() << QString();
        QTest::addRow("required with a relative CA file")
            << QStringLiteral("REQUIRED") << QStringLiteral("host-ca.pem") << Mode::Required
            << QStringLiteral("host-ca.pem") << QString();
        // In rows with an error text the mode and CA columns are fillers, because reading throws
        // before they are compared.
        QTest::addRow("unknown value") << QStringLiteral("yes") << QString() << Mode::Off << QString()
                                       << QStringLiteral("TLS=yes in section Transfer");
        QTest::addRow("missing CA file while TLS is used")
            << QStringLiteral("required") << QStringLiteral("nowhere.pem") << Mode::Off << QString()
            << QStringLiteral("(setting TLSCAFile in section Transfer) cannot be read");
        // The file is not checked for when TLS is off, yet its name is still resolved: the result
        // must be the full path of nowhere.pem in the settings folder.
        QTest::addRow("missing CA file with TLS off is no error")
            << QStringLiteral("off") << QStringLiteral("nowhere.pem") << Mode::Off << QStringLiteral("nowhere.pem")
            << QString();
    }

    void settingsAreReadOrRefusedNamingTheSetting()
    {
        QFETCH(QString, mode);
        QFETCH(QString, caFile);
        QFETCH(QString, error);
        const QString path = settingsWith(mode, caFile);
        try {
            const TransportSecurity security = TransportSecurity::read(IniFile(path), path);
            // Getting this far means nothing was thrown, so a row that expects a refusal must fail
            // here, before the filler columns are compared.
            QVERIFY2(error.isEmpty(), "accepted a value that must be refused");
            QTEST(security.mode, "expected");
            QFETCH(QString, expectedCa);
            // The empty case needs its own branch, since filePath() with an empty name gives the
            // folder itself and not an empty string.
            QCOMPARE(security.caFile, expectedCa.isEmpty() ? QString() : m_dir.filePath(expectedCa));
        } catch (const UserError& e) {
            // The first condition matters because every string contains the empty string: without
            // it, an unexpected exception in a row that should be accepted would pass.
            QVERIFY2(!error.isEmpty() && e.text().contains(error), qPrintable(e.text()));
        }
    }

    void connectionKeywordsFollowTheDriverAndMode_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("caFile");
        // True stands for a connection to a host without TLS, where no TLS keywords may be added.
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QStringList>("attributes");

        QTest::addRow("PostgreSQL off") << Driver::PostgreSQL << Mode::Off << QString() << false << QStringList();
        // Two layers of quoting meet here. Inside the single-quoted libpq value the quote gets a
        // backslash, so o'k becomes o\'k; inside the ODBC braces a closing brace is doubled, so }
        // becomes }}. The path /ca dir/o'k}.pem thus ends up as '/ca dir/o\'k}}.pem' within
        // pqopt={...}.
        QTest::addRow("PostgreSQL required, CA with a quote and braces")
            << Driver::PostgreSQL << Mode::Required << QStringLiteral("/ca dir/o'k}.pem") << false
            << QStringList{QStringLiteral("SSLmode=verify-full"),
                           QStringLiteral("pqopt={sslrootcert='/ca dir/o\\'k}}.pem'}")};
        // "Offered" still asks for verify-full, so the TLS attempt checks the certificate as
        // strictly as under "required". With no CA file set, the system bundle is named
        // explicitly.
        QTest::addRow("PostgreSQL offered, system store")
            << Driver::PostgreSQL << Mode::Offered << QString() << false
            << QStringList{QStringLiteral("SSLmode=verify-full"),
                           QStringLiteral("pqopt={sslrootcert='/etc/ssl/certs/ca-certificates.crt'}")};
        QTest::addRow("PostgreSQL offered, host without TLS: the data source's own")
            << Driver::PostgreSQL << Mode::Offered << QString() << true << QStringList();
        QTest::addRow("IBM i Access required")
            << Driver::IbmiAccess << Mode::Required << QString() << false << QStringList{QStringLiteral("SSL=1")};
        QTest::addRow("IBM i Access offered: tried with SSL=1 first")
            << Driver::IbmiAccess << Mode::Offered << QString() << false << QStringList{QStringLiteral("SSL=1")};
        QTest::addRow("IBM i Access offered, host without TLS: the data source's own")
            << Driver::IbmiAccess << Mode::Offered << QString() << true << QStringList();
        // An unknown driver gets no keywords even under "required". An empty list therefore does
        // not by itself mean that TLS is off.
        QTest::addRow("other driver") << Driver::Other << Mode::Required << QString() << false << QStringList();
    }

    void connectionKeywordsFollowTheDriverAndMode()
    {
        QFETCH(Driver, driver);
        QFETCH(Mode, mode);
        QFETCH(QString, caFile);
        QFETCH(bool, clear);
        TransportSecurity security;
        security.mode = mode;
        security.caFile = caFile;
        // The struct is filled by hand, so the CA paths in the table need not exist; only the
        // building of the keywords is tested.
        QTEST(ibmi::transportSecurityAttributes(driver, security, clear), "attributes");
    }

    void driverTextsAboutTlsBecomeMessagesThatSaySo_data()
    {
        QTest::addColumn<QString>("driverText");
        QTest::addColumn<QString>("message"); // a part; empty: nothing about TLS
        QTest::addRow("not offered") << QStringLiteral("connection failed: server does not support SSL, but SSL was "
                                                       "required")
                                     << QStringLiteral("offers no TLS");
        QTest::addRow("unknown CA") << QStringLiteral("SSL error: certificate verify failed")
                                    << QStringLiteral("did not verify");
        QTest::addRow("wrong name") << QStringLiteral("server certificate for \"x\" does not match host name \"y\"")
                                    << QStringLiteral("did not verify");
        QTest::addRow("wrong password") << QStringLiteral("password authentication failed for user \"RXCLERK\"")
                                        << QString();
        QTest::addRow("IBM i Access: certificate not trusted")
            << QStringLiteral("[IBM][System i Access ODBC Driver]Communication link failure. comm rc=8058 - CWBCO1050 "
                              "- The system certificate is not trusted")
            << QStringLiteral("did not verify");
        // The driver's text does not mention TLS at all. The message can only come from the mode
        // and driver passed along with it, which tell that the failed port was the TLS one.
        QTest::addRow("IBM i Access with SSL=1: the TLS port takes no connection, said to be TLS")
            << QStringLiteral("[IBM][System i Access ODBC Driver]Communication link failure. comm rc=10061 - "
                              "CWBCO1049 - The IBM i server application is not started")
            << QStringLiteral("could not be reached over TLS");
        // Opens with the same "Communication link failure" as the two rows before it, so that
        // phrase must not be enough to blame TLS.
        QTest::addRow("IBM i Access: a refused sign-on is no TLS matter")
            << QStringLiteral("[IBM][System i Access ODBC Driver]Communication link failure. comm rc=8002 - CWBSY1002 "
                              "- Password for user RXCLERK on system X is not correct")
            << QString();
    }

    void driverTextsAboutTlsBecomeMessagesThatSaySo()
    {
        QFETCH(QString, driverText);
        QFETCH(QString, message);
        TransportSecurity security;
        security.mode = Mode::Required;
        // The driver is IbmiAccess for the PostgreSQL texts too, so those have to be recognised by
        // their wording whatever driver is named.
        const QString text = ibmi::transportSecurityError(driverText, security, Driver::IbmiAccess);
        // Checked by equality, because contains() with an empty string would accept whatever text
        // came back.
        if (message.isEmpty())
            QCOMPARE(text, QString());
        else
            QVERIFY2(text.contains(message), qPrintable(text));
    }

    void driversAreKnownByNameOrLibrary_data()
    {
        QTest::addColumn<QString>("driver");     // as the data source names it
        QTest::addColumn<QString>("registered"); // the library registered under that name
        QTest::addColumn<Driver>("kind");
        QTest::addRow("psqlODBC by its registered name")
            << QStringLiteral("PostgreSQL Unicode") << QString() << Driver::PostgreSQL;
        QTest::addRow("psqlODBC by its library path")
            << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so") << QString() << Driver::PostgreSQL;
        // The name "PG" gives nothing away, so the registered library has to decide. It is
        // psqlodbca.so here and psqlodbcw.so in the row above; both variants count.
        QTest::addRow("psqlODBC under a name of the site's own")
            << QStringLiteral("PG") << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so")
            << Driver::PostgreSQL;
        QTest::addRow("IBM i Access by its registered name")
            << QStringLiteral("IBM i Access ODBC Driver 64-bit") << QString() << Driver::IbmiAccess;
        QTest::addRow("IBM i Access by its library path")
            << QStringLiteral("/opt/ibm/iaccess/lib64/libcwbodbc.so") << QString() << Driver::IbmiAccess;
        QTest::addRow("IBM i Access under a name of the site's own")
            << QStringLiteral("AS400") << QStringLiteral("/opt/ibm/iaccess/lib64/libcwbodbc.so") << Driver::IbmiAccess;
        // Lies in the same odbc folder as psqlODBC and has "odbc" in its own name, so neither of
        // these may be enough for a match.
        QTest::addRow("another driver") << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libmyodbc8w.so") << QString()
                                        << Driver::Other;
    }

    void driversAreKnownByNameOrLibrary()
    {
        QFETCH(QString, driver);
        QFETCH(QString, registered);
        QTEST(ibmi::driverKind(driver, registered), "kind");
    }

    // Fail closed: a setting that cannot be used comes back as a value that refuses, never as "off".
    void anUnusableSettingIsDecidedAsARefusal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("key"); // the key the problem names
        QTest::addRow("required with an unreadable CA file")
            << QStringLiteral("required") << QStringLiteral("nowhere.pem") << false << QStringLiteral("TLSCAFile");
        // The value cannot be understood, so the problem names TLS itself; in the row above the
        // mode is fine and the CA file is the key at fault.
        QTest::addRow("an unknown value") << QStringLiteral("maybe") << QString() << false << QStringLiteral("TLS");
        QTest::addRow("offered with a readable CA file")
            << QStringLiteral("offered") << QStringLiteral("host-ca.pem") << true << QString();
    }

    void anUnusableSettingIsDecidedAsARefusal()
    {
        QFETCH(QString, mode);
        QFETCH(QString, caFile);
        QFETCH(bool, usable);
        // Where TransportSecurity::read() throws on a bad setting, this route returns normally and
        // keeps the problem in the value, so the caller has to ask usable() or call
        // throwIfUnusable().
        const TransportSecurity decided = HostConnection::read(settingsWith(mode, caFile)).security;
        QCOMPARE(decided.usable(), usable);
        if (usable)
            return;
        // Holds for "maybe" as well: code that asks only whether TLS is used must not take the
        // plain route because the setting was misspelt.
        QVERIFY(decided.used());
        QVERIFY(decided.problem.contains(QLatin1String("TLS")));
        // The exact key is compared here, since the text check above can't tell TLS from
        // TLSCAFile, which contains it.
        QTEST(decided.problemKey, "key");
        QVERIFY_THROWS_EXCEPTION(TransportSecurityError, decided.throwIfUnusable());
    }

    // The per-user copy of an installed settings file: a relative CA file lies beside the installed file (here the
    // program's folder), not in the user's configuration folder.
    void aRelativeCaFileIsFoundBesideTheFileTheUserCopyCameFrom()
    {
        QTemporaryDir config;
        QVERIFY(config.isValid());
        // Has to be set before userSettingsPath() is called, so that the copy lands in the
        // temporary folder.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString copy = userSettingsPath();
        // The configuration folder is fresh, so the path down to the settings file has to be
        // created first.
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        {
            // The inner scope ends the IniFile before the same path is read below.
            IniFile ini(copy);
            ini.writeString(kTransferSection, QStringLiteral("TLS"), QStringLiteral("required"));
            ini.writeString(kTransferSection, QStringLiteral("TLSCAFile"), QStringLiteral("program-ca.pem"));
        }
        // The CA file is put next to the test executable, so the test needs write access to that
        // folder.
        const QString besideProgram =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("program-ca.pem"));
        QFile ca(besideProgram);
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write("-----BEGIN CERTIFICATE-----\n");
        // The file object lives to the end of the test, so without an explicit close the header
        // could still sit in its buffer when the settings are read.
        ca.close();
        const TransportSecurity security = HostConnection::read(copy).security;
        // Cleaning up comes before the checks because a failed check returns at once and would
        // leave the file and the variable behind. The result has been read by then and is
        // unaffected.
        QFile::remove(besideProgram);
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY2(security.usable(), qPrintable(security.problem));
        QCOMPARE(security.caFile, besideProgram);
    }

    // A host that showed TLS under "offered" is held to it from then on, per host and service.
    void aHostThatShowedTlsIsRequiredToKeepIt()
    {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        // Must precede the first forHost() call, so that the history starts empty in the temporary
        // folder.
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        TransportSecurity offered;
        offered.mode = Mode::Offered;
        const QString host = QStringLiteral("AS400A");
        QCOMPARE(offered.forHost(host, tlshistory::Service::Ftp).mode, Mode::Offered);
        // Recorded in lower case and looked up as AS400A below, so the history has to match host
        // names without case.
        tlshistory::record(QStringLiteral("as400a"), tlshistory::Service::Ftp);
        const TransportSecurity held = offered.forHost(host, tlshistory::Service::Ftp);
        QCOMPARE(held.mode, Mode::Required);
        QVERIFY(held.shownBefore);
        // Still Offered, which shows two things: the FTP record does not carry over to the
        // database service, and forHost() returned a tightened copy without changing the object it
        // was called on.
        QCOMPARE(offered.forHost(host, tlshistory::Service::Database).mode, Mode::Offered);
        QCOMPARE(offered.forHost(QStringLiteral("AS400B"), tlshistory::Service::Ftp).mode, Mode::Offered);
        TransportSecurity off;
        // The history only tightens "offered". With TLS off, the default mode, a recorded host
        // stays off.
        QCOMPARE(off.forHost(host, tlshistory::Service::Ftp).mode, Mode::Off);
        QFile file(tlshistory::fileName());
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // The refusal names the entry as service and lower-case host, "ftp as400a", although the
        // host was passed in upper case.
        QVERIFY(tlshistory::downgradeRefusal(host, tlshistory::Service::Ftp).contains(QLatin1String("ftp as400a")));
        qunsetenv("XDG_STATE_HOME");
    }

    void allowedSendersMatchWithoutCase_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("empty allows anyone") << QString() << QStringLiteral("ANYONE") << true;
        // A setting of nothing but separators counts as empty, and an empty list lets even a
        // sender without a name through.
        QTest::addRow("empty allows an unnamed sender") << QStringLiteral(" ; ") << QString() << true;
        QTest::addRow("listed, other case") << QStringLiteral("rxjob; RXOPS") << QStringLiteral("RXJOB") << true;
        // Commas separate entries as semicolons do, and the blank after "rxjob " is trimmed from
        // the sender.
        QTest::addRow("comma separated") << QStringLiteral("RXOPS,RXJOB") << QStringLiteral("rxjob ") << true;
        QTest::addRow("not listed") << QStringLiteral("RXJOB") << QStringLiteral("RXCLERK") << false;
        // The opposite of the empty list: once one name is listed, a sender without a name is
        // turned away.
        QTest::addRow("unnamed sender with a list") << QStringLiteral("RXJOB") << QString() << false;
        // Names are compared whole, so RXJOB does not admit RXJOB2.
        QTest::addRow("no prefix match") << QStringLiteral("RXJOB") << QStringLiteral("RXJOB2") << false;
    }

    void allowedSendersMatchWithoutCase()
    {
        QFETCH(QString, setting);
        QFETCH(QString, sender);
        QTEST(SenderAllowList::fromSetting(setting).allows(sender), "allowed");
    }
};

// An application object has to exist while the tests run, since applicationDirPath() is used to
// place the CA file.
TM_TEST_MAIN(TestTransportSecurity)
#include "tst_TransportSecurity.moc"
