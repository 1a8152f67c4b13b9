#include "rxbook/core/HostDatabase.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/ftp/FtpSession.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/RecordingRelay.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>

namespace {

constexpr int kRunTimeoutMs = 300000;
constexpr int kPdfWaitMs = 60000;
const QString kThreeWorkbookSample = QStringLiteral("RXHOST_INVOICE_THREE");
constexpr int kThreeWorkbooks = 3;

using Mode = TransportSecurity::Mode;

// Which CA file a case names.
enum class Ca { Host, None, Wrong };

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Ca)

// The host password on the wire: a recording relay between the programs and the simulated host (FTP control
// and passive data ports, the database port) sees every byte. With TLS offered or required the password never
// crosses in clear and the invoice still prints; with TLS off it does (the control). A relay that refuses TLS
// plays a host that offers none.
class TestPasswordOnTheWire : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    QString m_wrongCa; // a certificate authority that did not sign the host's certificate
    QTemporaryDir m_scratch;

    QString relayAddress() const { return m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS")); }

    QString caFile(Ca ca) const
    {
        switch (ca) {
        case Ca::Host:
            return m_env.value(QStringLiteral("RXHOST_TLS_CA"));
        case Ca::Wrong:
            return m_wrongCa;
        case Ca::None:
            break;
        }
        return QString();
    }

    std::unique_ptr<RecordingRelay> startRelay(bool refuseTls)
    {
        QList<quint16> ports{21, static_cast<quint16>(m_env.value(QStringLiteral("RXHOST_DB_PORT")).toUShort())};
        const QStringList passive = m_env.value(QStringLiteral("RXHOST_FTP_PASSIVE_PORTS")).split(QLatin1Char('-'));
        for (int port = passive.value(0).toInt(); port > 0 && port <= passive.value(1).toInt(); ++port)
            ports << static_cast<quint16>(port);
        auto relay = std::make_unique<RecordingRelay>(relayAddress(), m_env.address(), ports, refuseTls);
        QString error;
        if (!relay->startListening(&error))
            qFatal("%s", qPrintable(error));
        return relay;
    }

    bool passwordCrossed(const RecordingRelay& relay) const
    {
        return relay.recorded().contains(m_env.password().toLatin1());
    }

    // The PDFs of the three workbooks of a run given the key, whose suffix makes their names its own.
    QStringList pdfsOfRun(const QString& runKey) const
    {
        QStringList found;
        for (const char* ending : {"1.xlsx", "2.xls", "3.xlsx"})
            found << printedpdf::pdfsOf(m_env.pdfDir(), runKey + QLatin1String(ending));
        return found;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QVERIFY2(m_env.value(QStringLiteral("RXHOST_TLS")) == QLatin1String("on"),
                 "the simulated host must offer TLS (started without --clear-only)");
        QVERIFY(!relayAddress().isEmpty());
        QVERIFY(m_scratch.isValid());
        m_wrongCa = m_scratch.filePath(QStringLiteral("other-ca.crt"));
        const QString key = m_scratch.filePath(QStringLiteral("other-ca.key"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Another CA"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), m_wrongCa});
        QVERIFY(openssl.waitForFinished(kEventWaitMs));
        QVERIFY2(QFile::exists(m_wrongCa), openssl.readAllStandardError().constData());
    }

    void ftpSessionThroughTheRelay_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Ca>("ca");
        QTest::addColumn<bool>("refuseTls");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("passwordSeen");
        QTest::addColumn<QString>("logOrError"); // in the log when fetched, in the error text otherwise

        QTest::newRow("required: encrypted, data protected")
            << Mode::Required << Ca::Host << false << true << true << false
            << QStringLiteral("TLS: the session is encrypted");
        QTest::newRow("offered by the host: encrypted") << Mode::Offered << Ca::Host << false << true << true << false
                                                        << QStringLiteral("TLS: the session is encrypted");
        QTest::newRow("off: clear, the password crosses")
            << Mode::Off << Ca::None << false << true << false << true << QStringLiteral("PASS ******");
        QTest::newRow("offered, host without TLS: clear and logged")
            << Mode::Offered << Ca::Host << true << true << false << true << QStringLiteral("offers no TLS");
        QTest::newRow("required, host without TLS: refused before the password")
            << Mode::Required << Ca::Host << true << false << false << false << QStringLiteral("does not offer TLS");
        QTest::newRow("required, another CA: certificate refused")
            << Mode::Required << Ca::Wrong << false << false << false << false << QStringLiteral("did not verify");
        QTest::newRow("offered, system store: certificate refused, no clear fall-back")
            << Mode::Offered << Ca::None << false << false << false << false << QStringLiteral("did not verify");
    }

    void ftpSessionThroughTheRelay()
    {
        QFETCH(Mode, mode);
        QFETCH(Ca, ca);
        QFETCH(bool, refuseTls);
        QFETCH(bool, fetched);
        QFETCH(bool, encrypted);
        QFETCH(bool, passwordSeen);
        QFETCH(QString, logOrError);

        const auto relay = startRelay(refuseTls);
        FtpJob job;
        job.host = relayAddress();
        job.user = m_env.user();
        job.password = m_env.password();
        job.security.mode = mode;
        job.security.caFile = caFile(ca);
        job.directory = QStringLiteral("/QSYS.LIB/%1.LIB").arg(m_env.library());
        job.remoteFile = QStringLiteral("TYLAN.xlsx");
        job.localFile = m_scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        FtpSession session;
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& entry) { log << entry; });
        const FtpResult result = session.run(job);
        const QString logText = log.join(QString());

        QCOMPARE(result.transferred, fetched);
        QCOMPARE(QFile::exists(job.localFile), fetched);
        QCOMPARE(result.encrypted, encrypted);
        QCOMPARE(result.dataProtected, encrypted);
        QCOMPARE(passwordCrossed(*relay), passwordSeen);
        QVERIFY2(!logText.contains(m_env.password()), qPrintable(logText));
        if (fetched)
            QVERIFY2(logText.contains(logOrError), qPrintable(logText));
        else
            QVERIFY2(result.errorText.contains(logOrError), qPrintable(result.errorText));
    }

    void databaseConnectionThroughTheRelay_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Ca>("ca");
        QTest::addColumn<bool>("refuseTls");
        QTest::addColumn<QString>("outcome"); // what the host says of the session, or a word of the error

        QTest::newRow("required") << Mode::Required << Ca::Host << false << QStringLiteral("TLSv1");
        QTest::newRow("offered") << Mode::Offered << Ca::Host << false << QStringLiteral("TLSv1");
        QTest::newRow("off") << Mode::Off << Ca::None << false << QStringLiteral("no");
        QTest::newRow("offered, host without TLS: clear") << Mode::Offered << Ca::Host << true << QStringLiteral("no");
        QTest::newRow("required, host without TLS: refused")
            << Mode::Required << Ca::Host << true << QStringLiteral("offers no TLS");
        QTest::newRow("required, another CA: refused")
            << Mode::Required << Ca::Wrong << false << QStringLiteral("did not verify");
        QTest::newRow("offered, another CA: refused, no clear fall-back")
            << Mode::Offered << Ca::Wrong << false << QStringLiteral("did not verify");
    }

    void databaseConnectionThroughTheRelay()
    {
        QFETCH(Mode, mode);
        QFETCH(Ca, ca);
        QFETCH(bool, refuseTls);
        QFETCH(QString, outcome);

        const auto relay = startRelay(refuseTls);
        hostdatabase::Settings settings{relayAddress(), m_env.user(), m_env.password(), m_env.library()};
        settings.security.mode = mode;
        settings.security.caFile = caFile(ca);
        const QString name = QUuid::createUuid().toString();
        QString seen;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            try {
                hostdatabase::open(db, settings);
                seen = hostdatabase::encryption(db);
            } catch (const UserError& e) {
                seen = e.text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY2(seen.startsWith(outcome) || seen.contains(outcome), qPrintable(seen));
        QVERIFY(!seen.contains(m_env.password()));
        // The sign-on is a SCRAM exchange: the password itself never crosses, in clear or not.
        QVERIFY(!passwordCrossed(*relay));
    }

    void unattendedPrintThroughTheRelay_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<Ca>("ca");
        QTest::addColumn<bool>("refuseTls");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("passwordSeen");
        QTest::addColumn<QString>("message"); // on standard error, for a refused run

        QTest::newRow("required prints, the password never in clear")
            << QStringLiteral("required") << Ca::Host << false << 0 << false << QString();
        QTest::newRow("offered prints, the password never in clear")
            << QStringLiteral("offered") << Ca::Host << false << 0 << false << QString();
        QTest::newRow("off prints, the password in clear (control)")
            << QStringLiteral("off") << Ca::None << false << 0 << true << QString();
        QTest::newRow("required against a host without TLS: exit 1, names TLS")
            << QStringLiteral("required") << Ca::Host << true << 1 << false << QStringLiteral("TLS");
        QTest::newRow("required with another CA: exit 1, certificate did not verify")
            << QStringLiteral("required") << Ca::Wrong << false << 1 << false << QStringLiteral("did not verify");
        QTest::newRow("an unknown TLS value: exit 1, names the setting")
            << QStringLiteral("sometimes") << Ca::Host << false << 1 << false << QStringLiteral("TLS=sometimes");
    }

    void unattendedPrintThroughTheRelay()
    {
        QFETCH(QString, tls);
        QFETCH(Ca, ca);
        QFETCH(bool, refuseTls);
        QFETCH(int, exitCode);
        QFETCH(bool, passwordSeen);
        QFETCH(QString, message);

        const auto relay = startRelay(refuseTls);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString problem =
            programfolder::prepare(folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                   {relayAddress(), m_env.library(), m_env.user(), m_env.password()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        {
            IniFile ini(printerSettingsPath(folder.path()));
            ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kModeKey), tls);
            ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kCaFileKey), caFile(ca));
        }
        const QString runKey = m_env.value(kThreeWorkbookSample) + printedpdf::runSuffix();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
        p.setProcessEnvironment(env);
        p.start(folder.filePath(QStringLiteral("rxbook")), {runKey});
        QVERIFY(p.waitForStarted(kEventWaitMs));
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(kEventWaitMs);
            QFAIL("rxbook did not end");
        }
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == exitCode, qPrintable(errors));
        QCOMPARE(passwordCrossed(*relay), passwordSeen);
        QVERIFY(!errors.contains(m_env.password()));
        if (exitCode != 0) {
            QVERIFY2(errors.contains(message), qPrintable(errors));
            return;
        }
        // Each of this run's three workbooks printed once.
        QElapsedTimer waited;
        waited.start();
        while (pdfsOfRun(runKey).size() < kThreeWorkbooks && waited.elapsed() < kPdfWaitMs)
            QThread::msleep(250);
        QCOMPARE(pdfsOfRun(runKey).size(), kThreeWorkbooks);
    }
};

TM_TEST_MAIN(TestPasswordOnTheWire)
#include "tst_PasswordOnTheWire.moc"
