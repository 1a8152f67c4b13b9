/*
 * Checks how the TLS settings are read from the Transfer section of an INI file, which ODBC
 * keywords they become, how driver errors about TLS are reworded, and which senders an allow list
 * admits. The tests are table-driven: a slot ending in _data fills the rows, and the slot of the
 * same name then runs once per row and fetches its columns by name. The settings test writes its
 * INI file into one temporary folder, which initTestCase() prepares before the other slots run;
 * the remaining tests work on values in memory.
 */
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Mode = TransportSecurity::Mode;
using Driver = ibmi::OdbcTarget::Driver;
// QTest stores column values by meta type, so addColumn<Mode>() and QFETCH rely on these
// declarations. The macro has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Driver)

// The TLS settings as both programs read them, the connection keywords they become, and the server's
// allowed senders.
class TestTransportSecurity : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Writes an INI file with just the given keys and returns its path. A null string leaves its
    // key out, so two nulls write no key and the reader must fall back on its defaults; an empty
    // string that is not null would still be written.
    QString settingsWith(const QString& mode, const QString& caFile)
    {
        const QString path = m_dir.filePath(QStringLiteral("VIZADOZ.INI"));
        // The rows share one file name; without the removal, a TLSCAFile written for an earlier
        // row would still apply to a row that sets none.
        QFile::remove(path);
        IniFile ini(path);
        if (!mode.isNull())
            ini.writeString(kTransferSection, QStringLiteral("TLS"), mode);
        if (!caFile.isNull())
            ini.writeString(kTransferSection, QStringLiteral("TLSCAFile"), caFile);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile ca(m_dir.filePath(QStringLiteral("host-ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        // The opening line is enough: the row that names this file expects it to be accepted
        // although no certificate data follows.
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
        QTest::addRow("offered, any case")
            << QStringLiteral(" Offered ") << QString() << Mode::Offered << QString() << QString();
        QTest::addRow("required with a relative CA file")
            << QStringLiteral("REQUIRED") << QStringLiteral("host-ca.pem") << Mode::Required
            << QStringLiteral("host-ca.pem") << QString();
        // A refused row is checked by its error column alone; its mode and CA columns are not
        // looked at.
        QTest::addRow("unknown value") << QStringLiteral("yes") << QString() << Mode::Off << QString()
                                       << QStringLiteral("TLS=yes in section Transfer");
        QTest::addRow("missing CA file while TLS is used")
            << QStringLiteral("required") << QStringLiteral("nowhere.pem") << Mode::Off << QString()
            << QStringLiteral("(setting TLSCAFile in section Transfer) cannot be read");
        // The CA path is still resolved against the settings folder here; just the check that it
        // can be read depends on TLS being in use.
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
            // Reaching this line means read() accepted the settings. Rows with an error text must
            // leave through the UserError branch instead.
            QVERIFY2(error.isEmpty(), "accepted a value that must be refused");
            QTEST(security.mode, "expected");
            QFETCH(QString, expectedCa);
            // A relative CA file counts from the folder of the INI file, not from the working
            // directory: "host-ca.pem" must come back as the full path inside m_dir.
            QCOMPARE(security.caFile, expectedCa.isEmpty() ? QString() : m_dir.filePath(expectedCa));
        } catch (const UserError& e) {
            QVERIFY2(!error.isEmpty() && e.text().contains(error), qPrintable(e.text()));
        }
    }

    void connectionKeywordsFollowTheDriverAndMode_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QStringList>("attributes");

        QTest::addRow("PostgreSQL off") << Driver::PostgreSQL << Mode::Off << QString() << false << QStringList();
        // Two quoting layers meet here. Inside the libpq option the quote in o'k becomes \' and
        // then, because the whole value stands in ODBC braces, the closing brace is doubled:
        // o'k}.pem turns into o\'k}}.pem. The doubled backslash is C++ source notation for one.
        QTest::addRow("PostgreSQL required, CA with a quote and braces")
            << Driver::PostgreSQL << Mode::Required << QStringLiteral("/ca dir/o'k}.pem") << false
            << QStringList{QStringLiteral("SSLmode=verify-full"),
                           QStringLiteral("pqopt={sslrootcert='/ca dir/o\\'k}}.pem'}")};
        QTest::addRow("PostgreSQL offered, system store")
            << Driver::PostgreSQL << Mode::Offered << QString() << false
            << QStringList{QStringLiteral("SSLmode=verify-full"),
                           QStringLiteral("pqopt={sslrootcert='/etc/ssl/certs/ca-certificates.crt'}")};
        QTest::addRow("PostgreSQL offered, host without TLS: the data source's own")
            << Driver::PostgreSQL << Mode::Offered << QString() << true << QStringList();
        QTest::addRow("IBM i Access required")
            << Driver::IbmiAccess << Mode::Required << QString() << false << QStringList{QStringLiteral("SSL=1")};
        QTest::addRow("IBM i Access offered: the data source's own")
            << Driver::IbmiAccess << Mode::Offered << QString() << false << QStringList();
        QTest::addRow("other driver") << Driver::Other << Mode::Required << QString() << false << QStringList();
    }

    void connectionKeywordsFollowTheDriverAndMode()
    {
        QFETCH(Driver, driver);
        QFETCH(Mode, mode);
        QFETCH(QString, caFile);
        QFETCH(bool, clear);
        // Filled in by hand instead of through read(), so the CA paths in the rows need not exist
        // and reach the keywords as they stand.
        TransportSecurity security;
        security.mode = mode;
        security.caFile = caFile;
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
    }

    void driverTextsAboutTlsBecomeMessagesThatSaySo()
    {
        QFETCH(QString, driverText);
        QFETCH(QString, message);
        TransportSecurity security;
        security.mode = Mode::Required;
        const QString text = ibmi::transportSecurityError(driverText, security);
        // An empty expectation needs its own branch, because contains() is true for an empty
        // string and would let an unrelated text pass as a TLS message.
        if (message.isEmpty())
            QCOMPARE(text, QString());
        else
            QVERIFY2(text.contains(message), qPrintable(text));
    }

    void allowedSendersMatchWithoutCase_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("empty allows anyone") << QString() << QStringLiteral("ANYONE") << true;
        // Separators and blanks alone make an empty list, which admits even a sender without a
        // name; once the list holds a name, as two rows further down, such a sender is refused.
        QTest::addRow("empty allows an unnamed sender") << QStringLiteral(" ; ") << QString() << true;
        QTest::addRow("listed, other case") << QStringLiteral("rxjob; RXOPS") << QStringLiteral("RXJOB") << true;
        // The blank after the sender's name must be ignored as well as its case.
        QTest::addRow("comma separated") << QStringLiteral("RXOPS,RXJOB") << QStringLiteral("rxjob ") << true;
        QTest::addRow("not listed") << QStringLiteral("RXJOB") << QStringLiteral("RXCLERK") << false;
        QTest::addRow("unnamed sender with a list") << QStringLiteral("RXJOB") << QString() << false;
        QTest::addRow("no prefix match") << QStringLiteral("RXJOB") << QStringLiteral("RXJOB2") << false;
    }

    void allowedSendersMatchWithoutCase()
    {
        QFETCH(QString, setting);
        QFETCH(QString, sender);
        QTEST(SenderAllowList::fromSetting(setting).allows(sender), "allowed");
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it; without that include the program would not link.
TM_TEST_MAIN(TestTransportSecurity)
#include "tst_TransportSecurity.moc"
