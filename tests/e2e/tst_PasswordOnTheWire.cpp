/*
 * Makes FTP, database and update-check sessions, and whole rxbook runs, to the address of a
 * recording relay and then searches the relay's record for the password. A case starts a relay
 * that passes TLS on, strips it or shows a certificate of its own, runs one session against it,
 * and compares the outcome, the text reported and the bytes recorded. What sessions share is the
 * TLS history file in a temporary state folder: init() removes it before each case, so a case that
 * needs a host already met with TLS makes that first session itself. The relay object has to live
 * until its record has been read.
 */
#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/UpdateCheck.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/TlsHistory.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/core/VersionInfo.h"
#include "shared/ftp/FtpSession.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingRelay.h"
#include "support/TestCertificates.h"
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

// Five minutes for a whole run of rxbook. A run that takes longer is killed and its case fails, so
// the value bounds a hang and says nothing about the expected speed.
constexpr int kRunTimeoutMs = 300000;
// Counted from the end of the run, not from its start: the PDFs are looked for until all three are
// there or a minute has passed.
constexpr int kPdfWaitMs = 60000;
// The name under which m_env holds the invoice key, not the key itself; the case looks it up and
// appends a run suffix.
const QString kThreeWorkbookSample = QStringLiteral("RXHOST_INVOICE_THREE");
constexpr int kThreeWorkbooks = 3;

using Mode = TransportSecurity::Mode;
using RelayTls = RecordingRelay::Tls;

// Which CA file a case names.
enum class Ca { Host, None, Wrong };

// The service a session is made for, and what became of it.
enum class Service { Database, Ftp, Update };
// Refused also covers a session that failed for another reason, since it is the value a Session
// starts with. The text that goes with it is what tells a TLS refusal from any other failure, so
// cases check both.
enum class Outcome { Encrypted, Clear, Refused };

// The warnings of the code under test (the lines an unencrypted session writes to standard error), while it lives.
class CapturedWarnings
{
public:
    // Only one object may live at a time, because the handler finds its list through the static
    // s_lines. The pointer is set before the handler is installed, so that the first warning
    // already has a list to go to.
    CapturedWarnings()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&CapturedWarnings::handle);
    }
    // The reverse order of the constructor: Qt gets its previous handler back before the list is
    // let go.
    ~CapturedWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    // Static because Qt takes a plain function pointer. Messages of other types are dropped rather
    // than passed to the previous handler, so debug output of the code under test does not show
    // while an object lives.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (s_lines && type == QtWarningMsg)
            *s_lines << message;
    }
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// QTest carries the values of data columns as metatypes, hence the declarations for the enums used
// in them. They stand outside the unnamed namespace because the macro specialises a Qt template
// and has to be used at global scope.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Ca)
Q_DECLARE_METATYPE(RelayTls)
Q_DECLARE_METATYPE(Service)
Q_DECLARE_METATYPE(Outcome)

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
    // Holds the generated certificates, the fetched workbooks and the changed ODBC sources of all
    // cases. It lives as long as the test object, so files that a case creates here get a UUID as
    // their name and cannot meet those of an earlier case.
    QTemporaryDir m_scratch;
    // The user's state folder of this run (where the hosts that showed TLS are recorded), fresh for each case.
    QTemporaryDir m_state;
    testcertificates::Pair m_relayCertificate; // the relay's own, from an authority nobody trusts

    QString relayAddress() const { return m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS")); }

    // The CA file to put into the settings. With None no file is named, and the FTP row that uses
    // it under "offered" expects the host's certificate not to verify against the system store.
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
        return startRelay(refuseTls ? RelayTls::Strip : RelayTls::Pass);
    }

    // Returns a relay that is already listening. The caller has to keep the pointer while sessions
    // run and read the record from the same object; a relay dropped at the end of a block takes
    // its record with it.
    std::unique_ptr<RecordingRelay> startRelay(RelayTls tls,
                                               const testcertificates::Pair& certificate = testcertificates::Pair())
    {
        QList<quint16> ports{21, static_cast<quint16>(m_env.value(QStringLiteral("RXHOST_DB_PORT")).toUShort())};
        // In passive mode the server picks the port of each data connection, so the whole range
        // has to be relayed. A range of "30000-30009" splits in two and adds ten ports. When the
        // value is missing or has only one number, a bound reads as 0 and the loop adds none.
        const QStringList passive = m_env.value(QStringLiteral("RXHOST_FTP_PASSIVE_PORTS")).split(QLatin1Char('-'));
        for (int port = passive.value(0).toInt(); port > 0 && port <= passive.value(1).toInt(); ++port)
            ports << static_cast<quint16>(port);
        auto relay = std::make_unique<RecordingRelay>(relayAddress(), m_env.address(), ports, tls);
        // Without a certificate from the caller the relay gets the one made in initTestCase(),
        // which therefore has to have run. It is set before listening starts, so that the first
        // connection already finds it.
        const testcertificates::Pair shown = certificate.certificate.isEmpty() ? m_relayCertificate : certificate;
        relay->setCertificate(shown.certificate, shown.key);
        QString error;
        // A helper that returns a value cannot use QVERIFY, which leaves the function with a bare
        // return. qFatal ends the whole test program instead, as no case means anything without
        // its relay.
        if (!relay->startListening(&error))
            qFatal("%s", qPrintable(error));
        return relay;
    }

    // Searches the raw bytes for the password as one unbroken Latin-1 string, so an encrypted or
    // hashed form does not count. The password of the simulated host has to consist of Latin-1
    // characters for the search to find it.
    bool passwordCrossed(const RecordingRelay& relay) const
    {
        return relay.recorded().contains(m_env.password().toLatin1());
    }

    struct Session
    {
        // Starting as Refused means that a path that throws or transfers nothing has only its text
        // to fill in.
        Outcome outcome = Outcome::Refused;
        QString said; // the log, the messages and the warnings
    };

    // One session of the service to the relay address under `security`.
    Session runSession(Service service, const TransportSecurity& security)
    {
        // Declared before the service objects, so it outlives them and also catches warnings they
        // write while they are being destroyed within the switch.
        CapturedWarnings warnings;
        Session session;
        switch (service) {
        case Service::Database: {
            hostdatabase::Settings settings{relayAddress(), m_env.user(), m_env.password(), m_env.library()};
            settings.security = security;
            // addDatabase() replaces a connection of the same name, so each session uses a new
            // one. The block below ends the life of the QSqlDatabase handle before
            // removeDatabase(), which would otherwise warn that the connection is still in use;
            // that warning would end up in the session's text.
            const QString name = QUuid::createUuid().toString();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                try {
                    // open() reports a refusal by throwing, so the encryption query runs only on a
                    // connection that was made. The answer "no" stands for a clear session, and
                    // any other answer counts as encrypted.
                    hostdatabase::open(db, settings);
                    session.outcome =
                        hostdatabase::encryption(db) == QLatin1String("no") ? Outcome::Clear : Outcome::Encrypted;
                } catch (const UserError& e) {
                    session.said = e.text();
                }
                // Placed after the catch so that the connection is closed on both paths.
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            break;
        }
        case Service::Ftp: {
            // Fetches a workbook template from the data library. A real transfer is needed because
            // the outcome depends on result.transferred: a session that signs on but fetches
            // nothing stays Refused.
            FtpJob job;
            job.host = relayAddress();
            job.user = m_env.user();
            job.password = m_env.password();
            job.security = security;
            job.directory = QStringLiteral("/QSYS.LIB/%1.LIB").arg(m_env.library());
            job.remoteFile = m_env.templatePath(QStringLiteral("TYLAN.xlsx"));
            job.localFile = m_scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            FtpSession ftp;
            // The lambda writes into the local `session`, which is declared before `ftp` and so is
            // still there for any entry the FTP session logs.
            connect(&ftp, &FtpSession::logEntry, this, [&session](const QString& entry) { session.said += entry; });
            const FtpResult result = ftp.run(job);
            session.said += result.errorText;
            if (result.transferred)
                session.outcome = result.encrypted ? Outcome::Encrypted : Outcome::Clear;
            break;
        }
        case Service::Update: {
            // The check is given a program file and a settings file, so both are made in a
            // throw-away folder. The program is never run here: the file holds nothing but a
            // version block for 1.0.0.0.
            QTemporaryDir folder;
            const QString program = folder.filePath(QStringLiteral("rxbook"));
            QFile file(program);
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write the program file");
            file.write(makeVersionBlock(QStringLiteral("1.0.0.0"), QStringLiteral("rxbook workbook printer")));
            file.close();
            const QString settingsPath = UpdateSettings::fileName(folder.path());
            UpdateSettings update;
            update.host = relayAddress();
            update.user = m_env.value(QStringLiteral("RXHOST_UPDATE_USER"));
            update.password = m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD"));
            update.write(settingsPath);
            {
                // The TLS entries join the section that update.write() has just written, so that
                // call comes first. The block ends the IniFile's life before the check is given
                // the path.
                IniFile ini(settingsPath);
                ini.writeString(UpdateSettings::kSection, QLatin1String(TransportSecurity::kModeKey),
                                TransportSecurity::modeName(security.mode));
                ini.writeString(UpdateSettings::kSection, QLatin1String(TransportSecurity::kCaFileKey),
                                security.caFile);
            }
            FtpSession ftp;
            RecordingDialogs dialogs;
            QString log;
            connect(&ftp, &FtpSession::logEntry, this, [&log](const QString& entry) { log += entry; });
            UpdateCheck check(ftp, dialogs, program, settingsPath);
            // Keeps the check's local folder inside the temporary one, and has it exist before the
            // check starts.
            check.setLocalFolder(folder.filePath(QStringLiteral("cache")));
            QDir().mkpath(check.localFolder());
            check.onCheckForUpdatesChosen();
            session.said = log + dialogs.messages.join(QLatin1Char('\n'));
            // The check returns no result, so the outcome is read from the log. The encryption
            // line is tested first because an encrypted session signs on with PASS as well; a
            // masked PASS without that line means a sign-on in clear. With neither line the
            // session stays Refused.
            if (log.contains(QLatin1String("TLS: the session is encrypted")))
                session.outcome = Outcome::Encrypted;
            else if (log.contains(QLatin1String("PASS ******")))
                session.outcome = Outcome::Clear;
            break;
        }
        }
        // The database case sets no text of its own when it ends in clear, so the "offers no TLS"
        // its row expects can only come from the captured warnings.
        session.said += QLatin1Char('\n') + warnings.text();
        return session;
    }

    // The update check signs on as a user of its own, so a search for the invoice user's password
    // would prove nothing about it.
    QString servicePassword(Service service) const
    {
        return service == Service::Update ? m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD")) : m_env.password();
    }

    // The update check runs over an FtpSession, so what it learns about the host is looked up
    // under Ftp.
    static tlshistory::Service historyService(Service service)
    {
        return service == Service::Database ? tlshistory::Service::Database : tlshistory::Service::Ftp;
    }

    // rxbook as the server starts it, from a program folder whose settings name the relay; its exit code and
    // standard error. `odbcIni` replaces the ODBC data sources when set.
    std::pair<int, QString> runUnattended(const QString& folder, const QString& key, const QString& odbcIni = {})
    {
        // A code of -1 stands for a run that did not start, hung or crashed. Callers expect 0 or
        // 1, so none of these can pass for an orderly refusal.
        QProcess p;
        // Begins with this process's environment and so passes XDG_STATE_HOME on: the TLS history
        // written by one run is the one the next run reads.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform lets the program create its windows on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
        if (!odbcIni.isEmpty())
            env.insert(QStringLiteral("ODBCINI"), odbcIni);
        p.setProcessEnvironment(env);
        p.start(QDir(folder).filePath(QStringLiteral("rxbook")), {key});
        if (!p.waitForStarted(kEventWaitMs))
            return {-1, QStringLiteral("rxbook did not start")};
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(kEventWaitMs);
            return {-1, QStringLiteral("rxbook did not end")};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // A program folder for rxbook whose settings name the relay, with TLS and the host's CA.
    QString preparedFolder(const QTemporaryDir& folder, const QString& tls)
    {
        // Returns prepare()'s problem text as it is, so callers treat an empty result as success.
        const QString problem =
            programfolder::prepare(folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                   {relayAddress(), m_env.library(), m_env.user(), m_env.password()});
        if (!problem.isEmpty())
            return problem;
        // The TLS entries are added to the settings of a folder that is already prepared, so
        // prepare() has to come first.
        IniFile ini(printerSettingsPath(folder.path()));
        ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kModeKey), tls);
        ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kCaFileKey), caFile(Ca::Host));
        return {};
    }

    // The PDFs of the three workbooks of a run given the key, whose suffix makes their names its own.
    QStringList pdfsOfRun(const QString& runKey) const
    {
        // The three endings follow the key directly: a key "K7" looks for K71.xlsx, K72.xls and
        // K73.xlsx. What is found for each name goes into one list, which the caller counts.
        QStringList found;
        for (const char* ending : {"1.xlsx", "2.xls", "3.xlsx"})
            found << printedpdf::pdfsOf(m_env.pdfDir(), runKey + QLatin1String(ending));
        return found;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        // Checked up front, because with a host that speaks no TLS the encrypted rows would fail
        // for a reason that has nothing to do with the programs.
        QVERIFY2(m_env.value(QStringLiteral("RXHOST_TLS")) == QLatin1String("on"),
                 "the simulated host must offer TLS (started without --clear-only)");
        QVERIFY(!relayAddress().isEmpty());
        QVERIFY(m_scratch.isValid());
        m_wrongCa = m_scratch.filePath(QStringLiteral("other-ca.crt"));
        const QString key = m_scratch.filePath(QStringLiteral("other-ca.key"));
        // Makes a self-signed certificate that is valid for two days, new for each run. The option
        // -nodes leaves its key without a passphrase, so openssl has nothing to ask for and cannot
        // wait for input.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Another CA"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), m_wrongCa});
        QVERIFY(openssl.waitForFinished(kEventWaitMs));
        // waitForFinished() also returns true when openssl ended with an error, so the file itself
        // is the sign that it worked, and openssl's standard error explains a failure.
        QVERIFY2(QFile::exists(m_wrongCa), openssl.readAllStandardError().constData());
        QString error;
        m_relayCertificate =
            testcertificates::selfSigned(m_scratch.path(), QStringLiteral("relay-own"), relayAddress(), &error);
        QVERIFY2(!m_relayCertificate.certificate.isEmpty(), qPrintable(error));
        // No host this run or an earlier one saw counts as having shown TLS; the programs started inherit it.
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", m_state.path().toLocal8Bit());
    }

    // QtTest calls init() before each data row too, not only before each test function. The state
    // folder has to be redirected by then, or the history of the user who runs the tests would be
    // deleted here.
    void init() { QFile::remove(tlshistory::fileName()); }

    // What each service does when someone in between strips TLS or shows a certificate of its own: "offered" on a
    // first contact goes on in clear and says so; once the host was met with TLS, "offered" is held to it; "required"
    // never signs on in clear; a certificate that does not verify is refused either way.
    void sessionsThroughARelayThatStripsOrImpersonates_data()
    {
        // QtTest matches the streamed values of a row to these columns by position and type, so a
        // column that is added or moved has to be changed in each row below and in the QFETCH
        // lines.
        QTest::addColumn<Service>("service");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("shownBefore"); // a session encrypted through an honest relay went first
        QTest::addColumn<RelayTls>("relayTls");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<bool>("passwordSeen");
        QTest::addColumn<QString>("said");

        // Each name opens the titles of its rows. Three services in five situations give 15 rows.
        const QList<std::pair<Service, QString>> services{{Service::Database, QStringLiteral("database")},
                                                          {Service::Ftp, QStringLiteral("FTP")},
                                                          {Service::Update, QStringLiteral("update check")}};
        for (const auto& [service, name] : services) {
            // The database signs on by SCRAM: its password never crosses, in clear or not.
            const bool clearShowsPassword = service != Service::Database;
            QTest::addRow("%s: offered, a first contact stripped, goes on in clear and says so", qPrintable(name))
                << service << Mode::Offered << false << RelayTls::Strip << Outcome::Clear << clearShowsPassword
                << QStringLiteral("offers no TLS");
            // Differs from the row above in the earlier encrypted session, with the same mode and
            // the same stripping relay. The refusal can therefore come only from the recorded
            // history.
            QTest::addRow("%s: offered, stripped after an encrypted session, is refused", qPrintable(name))
                << service << Mode::Offered << true << RelayTls::Strip << Outcome::Refused << false
                << QStringLiteral("offered TLS before");
            // The counterpart of the refusal above: a recorded host goes on working as long as TLS
            // gets through.
            QTest::addRow("%s: offered after an encrypted session, not stripped, is encrypted", qPrintable(name))
                << service << Mode::Offered << true << RelayTls::Pass << Outcome::Encrypted << false << QString();
            // Needs no history, as "required" is refused on a first contact as well. The services
            // word the refusal differently, and the update check's text names the setting together
            // with its section.
            QTest::addRow("%s: required, stripped, is refused", qPrintable(name))
                << service << Mode::Required << false << RelayTls::Strip << Outcome::Refused << false
                << (service == Service::Database ? QStringLiteral("offers no TLS")
                    : service == Service::Ftp    ? QStringLiteral("does not offer TLS")
                                                 : QStringLiteral("TLS=required (section Update)"));
            // Here the relay does speak TLS, but with a certificate that the host's CA did not
            // sign. "Offered" may go on in clear only when no TLS is offered, not when a
            // certificate fails, and this holds on a first contact too.
            QTest::addRow("%s: offered, the relay's own certificate, is refused", qPrintable(name))
                << service << Mode::Offered << false << RelayTls::OwnCertificate << Outcome::Refused << false
                << (service == Service::Update ? QStringLiteral("TLSCAFile (section Update)")
                                               : QStringLiteral("did not verify"));
        }
    }

    void sessionsThroughARelayThatStripsOrImpersonates()
    {
        QFETCH(Service, service);
        QFETCH(Mode, mode);
        QFETCH(bool, shownBefore);
        QFETCH(RelayTls, relayTls);
        QFETCH(Outcome, outcome);
        QFETCH(bool, passwordSeen);
        QFETCH(QString, said);

        TransportSecurity security;
        security.mode = mode;
        // The right CA is named in each row, so a certificate that does not verify is the relay's
        // doing and not that of a missing authority.
        security.caFile = caFile(Ca::Host);
        if (shownBefore) {
            // This relay ends with the block, before the relay under test is started on the same
            // address and ports.
            const auto honest = startRelay(RelayTls::Pass);
            const Session first = runSession(service, security);
            QVERIFY2(first.outcome == Outcome::Encrypted, qPrintable(first.said));
            // Proves the precondition of the row. Without the entry in the history the stripped
            // session would count as a first contact and end as Clear instead of Refused.
            QVERIFY(tlshistory::shown(relayAddress(), historyService(service)));
        }
        const auto relay = startRelay(relayTls);
        const Session session = runSession(service, security);
        QVERIFY2(session.outcome == outcome, qPrintable(session.said));
        // Compares with an expected value instead of demanding absence: in the clear FTP and
        // update-check rows the password has to be found, which shows that the search works.
        QCOMPARE(relay->recorded().contains(servicePassword(service).toLatin1()), passwordSeen);
        QVERIFY2(session.said.contains(said), qPrintable(session.said));
        // Holds in each row, also where the password crosses the wire: logs, messages and warnings
        // may show it only masked.
        QVERIFY(!session.said.contains(servicePassword(service)));
    }

    // The whole program under "offered": a first run through an honest relay prints; the next, through a relay
    // that strips TLS, is refused with a message that says why, and the password does not cross.
    void anUnattendedRunRefusesAHostThatStoppedOfferingTls()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString problem = preparedFolder(folder, QStringLiteral("offered"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Both runs use the same key and the same folder, so only the relay and the recorded
        // history differ between them.
        const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE")) + printedpdf::runSuffix();
        {
            const auto honest = startRelay(RelayTls::Pass);
            const auto [code, errors] = runUnattended(folder.path(), key);
            QVERIFY2(code == 0, qPrintable(errors));
            QVERIFY(!passwordCrossed(*honest));
        }
        const auto stripping = startRelay(RelayTls::Strip);
        // A new process, which shares no memory with the first run: it can know that the host once
        // offered TLS only from the history file in the state folder.
        const auto [code, errors] = runUnattended(folder.path(), key);
        QVERIFY2(code == 1, qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("offered TLS before")) &&
                     errors.contains(QLatin1String("someone may be in between")),
                 qPrintable(errors));
        QVERIFY(!passwordCrossed(*stripping));
    }

    // A data source may name its driver by the library's path, or name a driver nobody here knows: "required" holds
    // for the first and refuses the second before anything is sent.
    void aDataSourceNamingItsDriverByPathIsUnderTheSetting_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("databaseReached"); // the relay saw a database connection

        // The host shows that it offers no TLS only when it is asked, so this refusal comes after
        // a connection was made.
        QTest::addRow("psqlODBC by its library: TLS required, the stripped host refused")
            << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so") << QStringLiteral("offers no TLS") << true;
        QTest::addRow("a driver that is neither: refused before connecting")
            << QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libotherodbc.so")
            << QStringLiteral("cannot make sure that its connection is encrypted") << false;
    }

    void aDataSourceNamingItsDriverByPathIsUnderTheSetting()
    {
        QFETCH(QString, driver);
        QFETCH(QString, message);
        QFETCH(bool, databaseReached);

        QFile original(m_env.value(QStringLiteral("ODBCINI")));
        QVERIFY(original.open(QIODevice::ReadOnly | QIODevice::Text));
        QString sources = QString::fromUtf8(original.readAll());
        // Changes the driver line alone, so the data source otherwise stays the working one. The
        // search is exact: the original file has to contain "Driver=PostgreSQL Unicode", or the
        // driver remains as it was.
        sources.replace(QStringLiteral("Driver=PostgreSQL Unicode"), QStringLiteral("Driver=") + driver);
        const QString odbcIni = m_scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QFile changed(odbcIni);
        QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Text));
        changed.write(sources.toUtf8());
        // Closed before rxbook starts, so that the program reads the complete file.
        changed.close();

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString problem = preparedFolder(folder, QStringLiteral("required"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const auto relay = startRelay(RelayTls::Strip);
        const auto [code, errors] = runUnattended(
            folder.path(), m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE")) + printedpdf::runSuffix(), odbcIni);
        QVERIFY2(code == 1, qPrintable(errors));
        QVERIFY2(errors.contains(message), qPrintable(errors));
        // Both rows end with exit code 1, so the connection count is what separates a refusal
        // after the host's answer from one made before connecting.
        QCOMPARE(relay->connectionCount() > 0, databaseReached);
        QVERIFY(!passwordCrossed(*relay));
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
        // The control for this table: it shows that a password sent in clear does turn up in the
        // record, which gives the rows that expect none their meaning. The log still shows it
        // masked.
        QTest::newRow("off: clear, the password crosses")
            << Mode::Off << Ca::None << false << true << false << true << QStringLiteral("PASS ******");
        // Counts as a first contact only because init() has removed the history; with an earlier
        // encrypted session on record, the same set-up would be refused.
        QTest::newRow("offered, host without TLS: clear and logged")
            << Mode::Offered << Ca::Host << true << true << false << true << QStringLiteral("offers no TLS");
        QTest::newRow("required, host without TLS: refused before the password")
            << Mode::Required << Ca::Host << true << false << false << false << QStringLiteral("does not offer TLS");
        // The host's certificate is in order here, and it is the client that is told to rely on
        // another authority.
        QTest::newRow("required, another CA: certificate refused")
            << Mode::Required << Ca::Wrong << false << false << false << false << QStringLiteral("did not verify");
        // A certificate that fails is not the same as a host without TLS: even under "offered" the
        // session has to end before the password is sent.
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
        job.remoteFile = m_env.templatePath(QStringLiteral("TYLAN.xlsx"));
        job.localFile = m_scratch.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        FtpSession session;
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& entry) { log << entry; });
        const FtpResult result = session.run(job);
        const QString logText = log.join(QString());

        QCOMPARE(result.transferred, fetched);
        // The file's name is new for this job, so the file can only come from this transfer. A
        // refused session must not leave one behind, not even an empty one.
        QCOMPARE(QFile::exists(job.localFile), fetched);
        QCOMPARE(result.encrypted, encrypted);
        // The data connection is expected to be protected exactly when the control connection is.
        // A session that encrypts the sign-on but sends the workbook in clear fails here.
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

        // Only the start of the protocol's name, so that TLSv1.2 and TLSv1.3 both match.
        QTest::newRow("required") << Mode::Required << Ca::Host << false << QStringLiteral("TLSv1");
        QTest::newRow("offered") << Mode::Offered << Ca::Host << false << QStringLiteral("TLSv1");
        QTest::newRow("off") << Mode::Off << Ca::None << false << QStringLiteral("no");
        // With the history removed by init(), the stripping relay is a first contact, so the
        // session goes on in clear.
        QTest::newRow("offered, host without TLS: clear") << Mode::Offered << Ca::Host << true << QStringLiteral("no");
        QTest::newRow("required, host without TLS: refused")
            << Mode::Required << Ca::Host << true << QStringLiteral("offers no TLS");
        QTest::newRow("required, another CA: refused")
            << Mode::Required << Ca::Wrong << false << QStringLiteral("did not verify");
        // Falling back to a clear session would give "no" from the host, so the expected error
        // text also rules that out.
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
        // Takes either the host's answer about the session or the text of the error, so that one
        // comparison serves the rows that connect and those that are refused.
        QString seen;
        {
            // As in runSession(), the handle has to be gone before removeDatabase() is called.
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
        // The text that goes into the settings file, not a Mode, so that a row can also write a
        // value that names no mode.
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
        // The FTP part of the run sends the password in clear here. If this row found none, the
        // rows above would prove nothing.
        QTest::newRow("off prints, the password in clear (control)")
            << QStringLiteral("off") << Ca::None << false << 0 << true << QString();
        QTest::newRow("required against a host without TLS: exit 1, names TLS")
            << QStringLiteral("required") << Ca::Host << true << 1 << false << QStringLiteral("TLS");
        QTest::newRow("required with another CA: exit 1, certificate did not verify")
            << QStringLiteral("required") << Ca::Wrong << false << 1 << false << QStringLiteral("did not verify");
        // A misspelt value has to stop the run with the entry quoted, rather than be taken for one
        // of the known modes.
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
        // preparedFolder() is not used here because it always names the host's CA, which this
        // table varies.
        const QString problem =
            programfolder::prepare(folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                   {relayAddress(), m_env.library(), m_env.user(), m_env.password()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        {
            IniFile ini(printerSettingsPath(folder.path()));
            ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kModeKey), tls);
            ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kCaFileKey), caFile(ca));
        }
        // The suffix makes the names of the PDFs this run's own, so PDFs left in the folder by
        // other runs are not counted.
        const QString runKey = m_env.value(kThreeWorkbookSample) + printedpdf::runSuffix();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
        p.setProcessEnvironment(env);
        p.start(folder.filePath(QStringLiteral("rxbook")), {runKey});
        QVERIFY(p.waitForStarted(kEventWaitMs));
        // A program that hangs is killed and then waited for, so that it does not run on into the
        // next case.
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(kEventWaitMs);
            QFAIL("rxbook did not end");
        }
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == exitCode, qPrintable(errors));
        // Checked before the refused runs return, so it covers them as well as the ones that
        // print.
        QCOMPARE(passwordCrossed(*relay), passwordSeen);
        QVERIFY(!errors.contains(m_env.password()));
        // A refused run has printed nothing, so there are no PDFs to wait for.
        if (exitCode != 0) {
            QVERIFY2(errors.contains(message), qPrintable(errors));
            return;
        }
        // Each of this run's three workbooks printed once.
        QElapsedTimer waited;
        // The PDFs may appear after the program has ended, so they are looked for every 250 ms.
        // The loop stops early once three are there.
        waited.start();
        while (pdfsOfRun(runKey).size() < kThreeWorkbooks && waited.elapsed() < kPdfWaitMs)
            QThread::msleep(250);
        // Counts afresh and exactly: two PDFs after the full wait fail the case, and so would a
        // fourth.
        QCOMPARE(pdfsOfRun(runKey).size(), kThreeWorkbooks);
    }
};

TM_TEST_MAIN(TestPasswordOnTheWire)
#include "tst_PasswordOnTheWire.moc"
