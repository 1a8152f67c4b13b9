/*
 * Checks step by step whether the programs can work with the configured host and this workstation,
 * and gives each result as a Finding. run() reads the settings first and ends there if they cannot
 * be used. After that a failed step does not end the run: what depends on it is reported as failed
 * and not checked. The database sign-on opens the named connection that Queries works on, and the
 * template path read through it is what the FTP check fetches. runForProgram() wraps run(), prints
 * each finding as it arrives and turns the failures into the exit code.
 */
#include "rxbook/core/HostCheck.h"

#include "rxbook/core/DefaultPrinter.h"
#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/PrinterPassword.h"
#include "rxbook/core/UpdateCheck.h"
#include "rxbook/core/WorkbookInputs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/SecretText.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/ftp/FtpSession.h"
#include "shared/ftp/HostFtpJob.h"
#include "shared/host/DataQueue.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostLibrary.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace hostcheck {

namespace {

// Put into the middle of other messages, so it begins in lower case and has no full stop.
const QString kFixSettings = QStringLiteral("correct it under File, Setup");
// Releases before 7.3 have none of the data-queue services.
constexpr int kMinimumVersion = 7;
// Compared only when the version equals the minimum: 7.2 is refused, while 7.3 and 8.0 pass.
constexpr int kMinimumRelease = 3;
// The throw-away queue: a prefix no program of ours uses, then random letters, 10 characters in all.
const QString kQueuePrefix = QStringLiteral("TMCHK");
// Five places of 26 letters give 11,881,376 names, so meeting an existing queue is unlikely. If it
// happens the create fails, and checkQueue() leaves that queue alone.
constexpr int kQueueRandomLength = 5;
// Must not be smaller than the probe below, which is 17 bytes long.
constexpr int kQueueRecordLength = 64;
// The round trip's read: the entry was written just before, so it is there at once.
constexpr int kQueueReadWaitSeconds = 5;
const QByteArray kQueueProbe = QByteArrayLiteral("rxbook host check");

// The "ok" becomes part of the stored detail, so callers pass only what is to follow it.
Finding passed(const QString& check, const QString& detail = {})
{
    return {check, true, detail.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok, ") + detail};
}

// Adds no prefix, unlike passed() and warning(): the detail itself has to say what failed and what
// the user can do.
Finding failed(const QString& check, const QString& detail)
{
    return {check, false, detail};
}

// Works, but an administrator should look at it: shown and counted apart from the failures, fails nothing.
Finding warning(const QString& check, const QString& detail)
{
    // The finding counts as passed, so a run with warnings and no failures still ends with exit
    // code 0. summaryLine() takes warnings off the ok count by means of the separate flag.
    Finding finding{check, true, QStringLiteral("warning, ") + detail};
    finding.warning = true;
    return finding;
}

// What was read from the settings file, checked as the printer checks it.
struct CheckSettings
{
    HostConnection connection; // Host and DataLib checked as IBM i names
    hostdatabase::Settings database;
    // The password was converted from its old form and no sign-on has confirmed the conversion yet.
    bool convertedPassword = false;
    // Only quoted in the text of checkConvertedPassword(), so that the user sees which offset was
    // tried.
    int oldFormOffset = kOldFormOffset;
    QString senders; // the server's AllowedSenders as stored
};

// Throws when a setting cannot be used. run() turns the exception into a single settings finding
// and stops, so the later checks can count on a host and library that went through their name
// checks.
CheckSettings readSettings(const QString& iniPath)
{
    IniFile ini(iniPath);
    CheckSettings settings;
    settings.connection = HostConnection::read(ini, iniPath);
    // Host and library are replaced by their checked forms before settingsFor() derives the
    // database settings from the connection. The database and the FTP checks thereby work with the
    // same names.
    settings.connection.host = hostdatabase::checkedHost(settings.connection.host);
    settings.connection.library = hostdatabase::checkedLibrary(settings.connection.library);
    settings.connection.password = readPrinterPassword(ini);
    settings.convertedPassword = passwordConversionPending(ini);
    settings.oldFormOffset = oldFormOffset(ini);
    settings.database =
        hostdatabase::settingsFor(settings.connection, PrinterSettings::read(ini, iniPath).databaseTimeoutSeconds);
    // Every connection of the check runs under it, the queue's included; one that cannot be used connects nowhere.
    settings.connection.security.throwIfUnusable();
    // Kept as raw text, with an empty text when the key is absent. checkSenders() interprets it,
    // so reading the settings does not judge the list.
    settings.senders =
        ini.readString(QLatin1String(SenderAllowList::kSection), QLatin1String(SenderAllowList::kKey), QString());
    return settings;
}

// One check's queries on the open connection, each bounded by the connection's statement time-out.
class Queries
{
public:
    explicit Queries(const QString& connectionName) : m_connectionName(connectionName) {}

    // Rows of the statement with the values bound; throws UserError with the host's text.
    QList<QList<QVariant>> rows(const QString& sql, const QVariantList& values = {}) const
    {
        // The false keeps Qt from opening a closed connection by itself. A lost connection then
        // shows up as an error of the statement instead of a second sign-on.
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (!ibmi::prepareStatement(query, sql))
            throw UserError(query.lastError().text().trimmed());
        // Values are bound by position, so they must come in the order of the question marks in
        // the statement.
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec())
            throw UserError(query.lastError().text().trimmed());
        // Rows are copied out in full before the query object goes away, so a caller can run
        // further statements while it walks through them. The whole result is held in memory,
        // which suits the short catalogue and definition lists read here.
        QList<QList<QVariant>> result;
        while (query.next()) {
            QList<QVariant> row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            result << row;
        }
        return result;
    }

private:
    // The name is kept rather than a QSqlDatabase, so this object holds no reference to the
    // connection. It can be used only while run() has that connection registered and open.
    QString m_connectionName;
};

// Passes in both cases, because without a data source named like the host the driver is addressed
// directly. Whether that driver is installed shows only at the sign-on, whose failure text then
// adds the advice to install it.
Finding checkDataSource(const QString& host)
{
    const QString check = QStringLiteral("ODBC data source");
    const QString driver = ibmi::dataSourceDriver(host);
    // Tests for null and not for empty: a data source whose driver name is empty still counts as
    // found.
    if (!driver.isNull())
        return passed(check, QStringLiteral("data source %1 (driver %2)").arg(host, driver));
    return passed(
        check,
        QStringLiteral("no data source named %1: the IBM i Access ODBC Driver is used with SYSTEM=%1").arg(host));
}

// Works in two steps: the release number rules out a host that is too old, then the host's own
// list of services rules out a recent enough release that lacks the PTF group.
Finding checkRelease(const Queries& queries)
{
    const QString check = QStringLiteral("host release and services");
    const QString ptfAdvice = QStringLiteral("the programs need 7.3 with Db2 PTF group SF99703 level 16, 7.4 with "
                                             "SF99704 level 4, or 7.5");
    try {
        const auto release = queries.rows(QStringLiteral("SELECT OS_VERSION, OS_RELEASE FROM SYSIBMADM.ENV_SYS_INFO"));
        if (release.isEmpty())
            return failed(check, QStringLiteral("the host does not tell its release; ") + ptfAdvice);
        // toInt() gives 0 for text that is not a number, so an unreadable version is reported as
        // too old and not let through.
        const int version = release.first().value(0).toString().trimmed().toInt();
        const int level = release.first().value(1).toString().trimmed().toInt();
        const QString releaseText = QStringLiteral("%1.%2").arg(version).arg(level);
        if (version < kMinimumVersion || (version == kMinimumVersion && level < kMinimumRelease))
            return failed(check, QStringLiteral("release %1 is too old: %2").arg(releaseText, ptfAdvice));

        // Begins with all required services and strikes out those the host lists, so what is left
        // over is what is missing. removeAll() also copes with a service that is listed in more
        // than one row.
        QStringList missing = requiredServices();
        const auto services = queries.rows(QStringLiteral("SELECT SERVICE_NAME FROM QSYS2.SERVICES_INFO "
                                                          "WHERE SERVICE_SCHEMA_NAME = 'QSYS2'"));
        for (const auto& row : services)
            missing.removeAll(row.value(0).toString().trimmed().toUpper());
        if (!missing.isEmpty())
            return failed(check, QStringLiteral("release %1 lacks %2: install the Db2 PTF group (%3)")
                                     .arg(releaseText, missing.join(QStringLiteral(", ")), ptfAdvice));
        return passed(check,
                      QStringLiteral("release %1, %2").arg(releaseText, requiredServices().join(QStringLiteral(", "))));
    } catch (const std::exception& e) {
        // A host that does not know one of the two catalogue views ends up here with only the
        // driver's error, so the advice on releases is added to it.
        return failed(check, errorText(e) + QStringLiteral("; ") + ptfAdvice);
    }
}

Finding checkTables(const Queries& queries, const QString& library)
{
    const QString check = QStringLiteral("data library %1").arg(library);
    // Collects the names of all tables that cannot be read but only the first error text, so one
    // message shows the full extent without repeating similar errors.
    QStringList missing;
    QString firstError;
    for (const QString& table : requiredTables()) {
        // Each table has its own try block, so a missing one does not hide the next. The condition
        // 1 = 0 yields no rows, yet the host must find the table and let the user read it before
        // the statement can run.
        try {
            // The library is a checked IBM i name and the table one of ours: nothing outside steers this text.
            queries.rows(QStringLiteral("SELECT * FROM %1.%2 WHERE 1 = 0").arg(library, table));
        } catch (const std::exception& e) {
            missing << table;
            if (firstError.isEmpty())
                firstError = errorText(e);
        }
    }
    if (missing.isEmpty())
        return passed(check, requiredTables().join(QStringLiteral(", ")));
    return failed(check, QStringLiteral("cannot read %1 (%2): check DataLib (%3) and that user has *USE authority "
                                        "to the library and *READ to its files")
                             .arg(missing.join(QStringLiteral(", ")), firstError, kFixSettings));
}

// Compares the parameters in the host's catalogue with the expected shape. The procedure itself is
// not called, so nothing it would do happens during a check.
Finding checkProcedure(const Queries& queries, const QString& library, const ProcedureShape& procedure)
{
    const QString check = QStringLiteral("procedure %1").arg(procedure.name);
    try {
        // The order by position matters, because parameterMismatch() compares the two lists entry
        // by entry.
        const auto rows = queries.rows(
            QStringLiteral("SELECT PARAMETER_MODE, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH FROM QSYS2.SYSPARMS "
                           "WHERE SPECIFIC_SCHEMA = ? AND SPECIFIC_NAME = ? ORDER BY ORDINAL_POSITION"),
            {library, procedure.name});
        // A procedure without parameters would give no rows either. Each expected procedure has at
        // least two, so an empty result can be read as not found.
        if (rows.isEmpty())
            return failed(check, QStringLiteral("not found in library %1: create it there (%2)")
                                     .arg(library, QStringList([&] {
                                                       // Builds the wanted parameter list for the advice.
                                                       // For VFDEXPIREDT it begins with IN INTEGER and ends
                                                       // with INOUT DATE.
                                                       QStringList texts;
                                                       for (const Parameter& p : procedure.parameters)
                                                           texts << parameterText(p);
                                                       return texts;
                                                   }())
                                                       .join(QStringLiteral(", "))));
        // Mode and type are trimmed and put in upper case to match the expected texts. A null
        // length becomes 0, the value the expected shapes use for types without a length.
        QList<Parameter> found;
        for (const auto& row : rows)
            found << Parameter{row.value(0).toString().trimmed().toUpper(), row.value(1).toString().trimmed().toUpper(),
                               row.value(2).isNull() ? 0 : row.value(2).toInt()};
        if (const QString mismatch = parameterMismatch(procedure.parameters, found); !mismatch.isEmpty())
            return failed(check, mismatch);
        return passed(check);
    } catch (const std::exception& e) {
        return failed(check, errorText(e));
    }
}

// Makes the full round trip on a queue of its own: create, write, read, delete. `created` decides
// whether there is something to delete and `problem` gathers the messages, so a failure halfway
// still reaches the clean-up and both troubles are reported together.
Finding checkQueue(const hostdatabase::Settings& settings)
{
    const QString check = QStringLiteral("data queue");
    QString name = kQueuePrefix;
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // bounded(26) gives 0 to 25, so each index lies within the letters.
    for (int i = 0; i < kQueueRandomLength; ++i)
        name += letters.at(QRandomGenerator::global()->bounded(letters.size()));
    const QString qualified = settings.library + QLatin1Char('/') + name;

    auto system = std::make_shared<ibmi::HostSystem>(settings.security);
    ibmi::DataQueue queue;
    bool created = false;
    QString problem;
    try {
        system->Define(settings.host);
        system->setUserID(settings.user);
        system->setPassword(settings.password);
        queue.setSystem(system);
        queue.setQueueName(name);
        queue.setLibraryName(settings.library);
        ibmi::DataQueueAttributes attributes;
        attributes.MaxRecordLength = kQueueRecordLength;
        queue.Create(attributes);
        // Set directly after Create() and before the first use, so that an exception from Write()
        // or Read() still leads to the deletion below.
        created = true;
        queue.Write(kQueueProbe);
        const QByteArray back = queue.Read(kQueueReadWaitSeconds);
        // Only the start is compared, so bytes after the probe do no harm. An empty answer does
        // not start with the probe and is reported as a problem.
        if (!back.startsWith(kQueueProbe))
            problem = QStringLiteral("%1 gave back other bytes than were written").arg(qualified);
    } catch (const std::exception& e) {
        // The password is masked in case the error text quotes it, since findings are printed.
        problem = withSecretMasked(errorText(e), settings.password);
    }
    // Only a queue this check created is deleted: a failed create may mean another job's queue of that name.
    if (created) {
        // Caught separately, so that a failed deletion is appended to an earlier problem instead
        // of replacing it, and the user learns the name of the queue that is left behind.
        try {
            queue.Delete();
        } catch (const std::exception& e) {
            const QString left = QStringLiteral("%1 could not be deleted (%2): delete it with DLTDTAQ")
                                     .arg(qualified, withSecretMasked(errorText(e), settings.password));
            problem = problem.isEmpty() ? left : problem + QStringLiteral("; ") + left;
        }
    }
    // Comes after the deletion, which still works through this system, and is reached after
    // success and after a caught exception alike.
    system->retire();
    if (!problem.isEmpty())
        return failed(check, problem + QStringLiteral(" (the user needs *CHANGE authority to library %1 and the "
                                                      "data-queue services)")
                                           .arg(settings.library));
    return passed(check, QStringLiteral("%1 created, written, read and deleted").arg(qualified));
}

// The first template path the definitions name; empty when none or unreadable (the tables line says why).
QString firstTemplatePath(const Queries& queries, const QString& library)
{
    try {
        // Blank paths are skipped. The ORDER BY makes the choice repeatable: as long as the
        // definitions stay the same, each run tries the same template.
        for (const auto& row :
             queries.rows(QStringLiteral("SELECT BBPATH FROM %1.UFBBDEF ORDER BY BBPATH").arg(library))) {
            const QString path = row.value(0).toString().trimmed();
            if (!path.isEmpty())
                return path;
        }
    } catch (const std::exception&) {
        // The definitions table is checked on its own line; without a path there is no template to try.
    }
    return {};
}

// Gives the setting in the form key=mode, so that messages show it the way it is written in the
// settings file.
QString tlsSetting(const TransportSecurity& security)
{
    return QStringLiteral("%1=%2").arg(QLatin1String(TransportSecurity::kModeKey),
                                       TransportSecurity::modeName(security.mode));
}

// The FTP sign-on the checks make with the stored settings.
// The host's FTP job of every printer start, on the check's port; `directory` false: a sign-on alone.
FtpJob signOnJob(const HostConnection& connection, const Options& options, bool directory)
{
    FtpJob job = hostFtpJob(connection);
    job.port = options.ftpPort;
    // Without a directory the session is a bare sign-on, so a missing library folder cannot be
    // mistaken for a TLS failure in checkFtpTls().
    if (!directory)
        job.directory.clear();
    return job;
}

// What a sign-on of its own (without directory or commands) showed of an FTP server's TLS: offered, used, the
// certificate and name verified (known at the end of the job), and PROT P's own reply.
Finding ftpTlsFinding(const QString& check, const FtpJob& job)
{
    const TransportSecurity& security = job.security;
    const QString mode = QStringLiteral("%1=%2").arg(QLatin1String(TransportSecurity::kModeKey),
                                                     TransportSecurity::modeName(security.mode));
    FtpSession session;
    const FtpResult result = session.run(job);
    // Has to be tested before `encrypted`: the session was encrypted in this case too, and the
    // next test would report it as passed although transfers would go in clear.
    if (result.dataProtectionRefused)
        return failed(check, QStringLiteral("the session was encrypted, but the host refused PROT P: template "
                                            "transfers would cross the network in clear (%1). Allow protected data "
                                            "connections on the host's FTP server, then check again")
                                 .arg(mode));
    if (result.encrypted)
        return passed(check, QStringLiteral("offered by the host and used, its certificate and name verified%1 (%2)")
                                 .arg(result.dataProtected ? QStringLiteral(", data connections protected (PROT P "
                                                                            "accepted)")
                                                           : QString(),
                                      mode));
    // A session that got through, or failed only at its closing QUIT, did sign on. As it was not
    // encrypted, it ran in clear. A failure at another stage does not settle whether TLS is
    // offered, so the session's own error is reported below instead.
    if (result.ok || result.failedStage == FtpResult::Stage::Quit)
        return failed(check, QStringLiteral("not offered: the session was in clear (%1). Assign a certificate to the "
                                            "host's FTP server in its certificate manager, then check again")
                                 .arg(mode));
    return failed(check, QStringLiteral("%1 (%2)").arg(result.errorText, mode));
}

// Whether the FTP server offers TLS, whether the session used it, and whether the host's certificate and name
// were verified.
Finding checkFtpTls(const HostConnection& settings, const Options& options)
{
    const QString check = QStringLiteral("FTP TLS");
    const TransportSecurity& security = settings.security;
    // TLS switched off is an accepted setting, so the check passes with advice and makes no
    // connection.
    if (!security.used())
        return passed(check,
                      QStringLiteral("not used (%1): the password crosses the network in clear; once the "
                                     "host's FTP server has a certificate, set %2 to required in section %3")
                          .arg(tlsSetting(security), QLatin1String(TransportSecurity::kModeKey), kTransferSection));
    return ftpTlsFinding(check, signOnJob(settings, options, false));
}

// The update host's TLS: its own setting (section Update of the update settings), a sign-on of its own when used.
Finding checkUpdateTls(const QString& updateSettingsPath)
{
    const QString check = QStringLiteral("update host TLS");
    // A workstation without an update settings file, or with one that names no host, is a valid
    // set-up and passes. Only a file that exists and cannot be read is a failure.
    if (updateSettingsPath.isEmpty() || !QFileInfo::exists(updateSettingsPath))
        return passed(check, QStringLiteral("no update host is set (%1 does not exist)")
                                 .arg(QDir::toNativeSeparators(updateSettingsPath)));
    UpdateSettings update;
    try {
        update = UpdateSettings::read(updateSettingsPath);
    } catch (const std::exception& e) {
        return failed(check, QStringLiteral("%1 (%2)").arg(errorText(e), QDir::toNativeSeparators(updateSettingsPath)));
    }
    if (update.host.isEmpty())
        return passed(check, QStringLiteral("no update host is set (Host in section %1 of %2)")
                                 .arg(UpdateSettings::kSection, QDir::toNativeSeparators(updateSettingsPath)));
    if (!update.security.used())
        return passed(check, QStringLiteral("not used (%1=off in section %2 of %3): the update host's password "
                                            "crosses the network in clear (the TLS of section %4 does not cover "
                                            "it). Set %1=required there once the update host has a certificate")
                                 .arg(QLatin1String(TransportSecurity::kModeKey), UpdateSettings::kSection,
                                      QDir::toNativeSeparators(updateSettingsPath), kTransferSection));
    Finding finding = ftpTlsFinding(check, update.ftpJob());
    // The detail may carry the update server's error text, so the password of that host is masked
    // before the finding goes to the report.
    finding.detail = withSecretMasked(finding.detail, update.password);
    return finding;
}

// Whether the open database connection is encrypted, as far as the host can tell.
// `notice`: what the connection said when it could not use TLS as the setting asks (in clear under "offered", a
// driver that does not enforce it).
Finding checkDatabaseTls(const QSqlDatabase& db, const TransportSecurity& security, ibmi::OdbcTarget::Driver driver,
                         const QString& notice)
{
    const QString check = QStringLiteral("database TLS");
    // Three kinds of answer are told apart: a version text means encrypted, "no" means in clear,
    // and an empty text means that it could not be found out. The tests below go through them in
    // that order of certainty.
    const QString version = hostdatabase::encryption(db);
    if (!version.isEmpty() && version != QLatin1String("no"))
        return passed(check, QStringLiteral("used (%1), the host's certificate and name verified (%2)")
                                 .arg(version, tlsSetting(security)));
    // Comes after the version test, so a connection that is encrypted although the setting is off
    // is still reported as used.
    if (!security.used())
        return passed(check,
                      QStringLiteral("not used (%1): set %2 to offered or required in section %3 once the "
                                     "host servers have a certificate")
                          .arg(tlsSetting(security), QLatin1String(TransportSecurity::kModeKey), kTransferSection));
    // The notice of an unrecognised driver is passed over here, because the tests below have a
    // text that suits that case better.
    if (!notice.isEmpty() && driver != ibmi::OdbcTarget::Driver::Other)
        return failed(
            check, QStringLiteral("%1 Give the host's database servers a certificate, then check again").arg(notice));
    if (version == QLatin1String("no"))
        return failed(check, QStringLiteral("not offered: the connection is in clear (%1). Give the host's database "
                                            "servers a certificate, then check again")
                                 .arg(tlsSetting(security)));
    // The IBM i Access driver cannot be asked; what the connection string asked for is what it did.
    if (driver == ibmi::OdbcTarget::Driver::Other)
        return failed(check, QStringLiteral("not enforced by this driver (%1): the ODBC driver of the data source is "
                                            "neither psqlODBC nor the IBM i Access ODBC driver, so whether the "
                                            "connection is encrypted is the data source's own affair. Name one of "
                                            "those drivers in the data source, then check again")
                                 .arg(tlsSetting(security)));
    // The two remaining findings differ in certainty. With "required" a connection without TLS
    // could not have come about; with "offered" the result is inferred from the absence of a
    // notice, hence the advice in the second text.
    if (security.mode == TransportSecurity::Mode::Required)
        return passed(check, QStringLiteral("SSL=1 asked of the IBM i Access driver, which refuses a connection "
                                            "without TLS (%1)")
                                 .arg(tlsSetting(security)));
    // Without a notice the connection was made with SSL=1.
    return passed(check, QStringLiteral("SSL=1 asked of the IBM i Access driver, which connected with it (%1; set "
                                        "required to make sure)")
                             .arg(tlsSetting(security)));
}

// Who may have the server run requests: its AllowedSenders, in the same settings file when the server shares it.
Finding checkSenders(const QString& stored)
{
    const QString check = QStringLiteral("server senders");
    const SenderAllowList allowed = SenderAllowList::fromSetting(stored);
    // An empty list does not stop the server from working, so this is a warning and leaves the
    // exit code alone.
    if (allowed.allowsAnyone())
        return warning(check, QStringLiteral("anyone may ask and answer (%1 is empty): any host user can make this "
                                             "workstation print or send \"QUIT\", and read or write its queues. "
                                             "Name the profile the host's print job runs under in %1, section %2")
                                  .arg(QLatin1String(SenderAllowList::kKey), QLatin1String(SenderAllowList::kSection)));
    return passed(check, QStringLiteral("only %1 (%2, section %3); requests of other profiles are logged, neither "
                                        "run nor answered")
                             .arg(allowed.profiles().join(QStringLiteral(", ")), QLatin1String(SenderAllowList::kKey),
                                  QLatin1String(SenderAllowList::kSection)));
}

// Runs one FTP session and reads four findings from its single result, in the order of the
// session: sign-on, folder, command, template. The failed stage tells how far the session got.
// Steps behind a failed sign-on or folder are reported as not checked, so the report has the same
// four lines in each case.
QList<Finding> checkFtp(const HostConnection& settings, const QString& templatePath, const Options& options)
{
    const QString signOn = QStringLiteral("FTP sign-on");
    const QString folder = QStringLiteral("FTP library folder");
    const QString command = QStringLiteral("FTP RCMD");
    const QString fetch = QStringLiteral("FTP template");
    const QString notChecked = QStringLiteral("not checked: the step before failed");

    FtpJob job = signOnJob(settings, options, true);
    // The library-list command every printer start sends: it changes nothing beyond this FTP job. The
    // registration command would record this workstation on the host, which a check must not leave behind.
    job.commands = {libraryListLine(settings.library)};
    // The folder and the fetched template are removed when this function returns, so the file size
    // has to be read before that. Without a template path the job names no file, and the session
    // tests only the first three steps.
    QTemporaryDir temporary;
    if (!templatePath.isEmpty() && temporary.isValid()) {
        job.remoteFile = templatePath;
        job.localFile = temporary.filePath(QStringLiteral("template"));
    }

    FtpSession session;
    const FtpResult result = session.run(job);
    using Stage = FtpResult::Stage;
    // A failure in a later stage, such as Directory, proves that connecting and signing on worked.
    // The sign-on is then reported as passed and the trouble goes to its own line.
    const bool signedOn = result.ok || (result.failedStage != Stage::Connect && result.failedStage != Stage::Login);
    QList<Finding> findings;
    if (!signedOn) {
        findings << failed(
            signOn, result.errorText +
                        QStringLiteral(" (the host's FTP server must run and let the user sign on%1; check Host, "
                                       "User and the password: %2)")
                            .arg(settings.security.used() ? QStringLiteral(" over TLS") : QString(), kFixSettings));
        for (const QString& step : {folder, command, fetch})
            findings << failed(step, notChecked);
        return findings;
    }
    findings << passed(signOn);
    if (!result.ok && result.failedStage == Stage::Directory) {
        findings << failed(folder, QStringLiteral("%1: %2 (the library must exist and the user needs *USE "
                                                  "authority to it)")
                                       .arg(job.directory, result.errorText));
        for (const QString& step : {command, fetch})
            findings << failed(step, notChecked);
        return findings;
    }
    findings << passed(folder, job.directory);
    // value(0) gives an empty text when the command got no reply, which the message below words as
    // "nothing".
    const QString reply = result.commandReplies.value(0);
    // FTP replies starting with 2 report success; those starting with 4 or 5 report a failure.
    if (reply.startsWith(QLatin1Char('2')))
        findings << passed(command, job.commands.first());
    else
        findings << failed(command,
                           QStringLiteral("%1 answered \"%2\": RCMD must not be blocked by an FTP exit "
                                          "program, and the user needs the command UASETLIBL")
                               .arg(job.commands.first(), reply.isEmpty() ? QStringLiteral("nothing") : reply));
    // Tested first, since without a path no transfer was asked for and the session's error text
    // could not explain the absence of a file.
    if (templatePath.isEmpty())
        findings << failed(fetch, QStringLiteral("no template path to fetch: UFBBDEF names none or could not be read"));
    else if (result.transferred)
        findings << passed(fetch,
                           QStringLiteral("%1 (%2 bytes)").arg(templatePath).arg(QFileInfo(job.localFile).size()));
    else
        findings << failed(fetch, QStringLiteral("%1: %2 (templates are stream files outside /QSYS.LIB, fetched as "
                                                 "UFBBDEF.BBPATH names them, a relative path from %3; the user "
                                                 "needs *R to the file and *X to each folder of its path; "
                                                 "active-mode data connections must reach this workstation)")
                                      .arg(templatePath, result.errorText, job.directory));
    return findings;
}

// A password converted from its old form is kept in that form until a sign-on confirms the conversion: whether
// it signs on tells whether the old form's offset is right.
Finding checkConvertedPassword(bool signedOn, int offset)
{
    // Judges by the outcome of the database sign-on that run() has just made and does not sign on
    // again. Nothing is written here: dropping the old form is left to the printer.
    const QString check = QStringLiteral("password converted from its old form");
    if (signedOn)
        return passed(check, QStringLiteral("signs on (offset %1); the old form is dropped at the printer's next "
                                            "sign-on")
                                 .arg(offset));
    return failed(check, QStringLiteral("does not sign on with the offset %1: the old form stays kept under %2. Set "
                                        "the offset the old installation used as %3 in section Encrypt, or type "
                                        "the password under File, Setup")
                             .arg(offset)
                             .arg(kOldPasswordKey, kOldFormOffsetKey));
}

Finding checkPrinter()
{
    const QString check = QStringLiteral("default printer");
    // The only printer the workbooks go to.
    const QString name = defaultprinter::name();
    if (name.isEmpty())
        return failed(check, QStringLiteral("CUPS names no default printer (lpstat -d): set one with "
                                            "lpoptions -d NAME or in the printer settings"));
    const QString accepting = defaultprinter::commandOutput(QStringLiteral("lpstat"), {QStringLiteral("-a"), name});
    // Both tests are needed. "not accepting requests" contains "accepting requests", so the first
    // test alone would let a closed printer pass, while the second alone would let empty output
    // pass.
    if (!accepting.contains(QLatin1String("accepting requests")) || accepting.contains(QLatin1String("not accepting")))
        return failed(check, QStringLiteral("%1 does not accept jobs: cupsaccept %1, cupsenable %1").arg(name));
    return passed(check, name);
}

} // namespace

// Looks through the folder and everything below it for entries that other users cannot read. One
// such entry is enough to fail; the message names the first and counts the others.
Finding checkOfficeSharedFolder(const QString& folder)
{
    const QString check = QStringLiteral("LibreOffice's shared folder");
    if (!QFileInfo(folder).isDir())
        return passed(check, QStringLiteral("%1 is not there, nothing is shared").arg(folder));
    QStringList closed;
    const auto readableByAll = [](const QString& path) {
        struct stat status
        {
        };
        // True means nothing to report. That includes an entry that vanished or cannot be
        // examined, and a symbolic link, whose own mode bits say nothing about its target.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            return true;
        // Only the bits for other users count. A folder needs read to be listed and execute to be
        // entered, so 0755 passes and 0700 does not; a file passes with 0644 and not with 0600.
        const mode_t needed = S_ISDIR(status.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
        return (status.st_mode & needed) == needed;
    };
    // The iterator below gives only what lies inside the folder, so the folder itself is tested
    // separately.
    if (!readableByAll(folder))
        closed << folder;
    // Hidden and system entries are left out by default and have to be asked for. Links to folders
    // are not followed, so the walk stays within this tree and cannot run in circles.
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!readableByAll(path))
            closed << path;
    }
    if (closed.isEmpty())
        return passed(check, QStringLiteral("every user may read %1").arg(folder));
    const QFileInfo first(closed.first());
    // Whom it affects depends on who runs the check: an owner can still read the entry, so the
    // others are locked out; anyone else is locked out personally. Only the first entry's owner is
    // considered.
    const bool ownedByMe = first.ownerId() == ::getuid();
    return failed(check,
                  QStringLiteral("%1 (owner %2) may be read by its owner only%3: it breaks every LibreOffice "
                                 "of %4 (it ends at its start, rxbook's and the desktop's alike). Repair it "
                                 "as root: chmod -R a+rX %5")
                      .arg(first.filePath(), first.owner().isEmpty() ? QString::number(first.ownerId()) : first.owner())
                      .arg(closed.size() > 1 ? QStringLiteral(" (and %1 more)").arg(closed.size() - 1) : QString())
                      .arg(ownedByMe ? QStringLiteral("every other user") : QStringLiteral("this user"))
                      .arg(folder));
}

// The ok count is derived: 20 checks with 1 warning and 2 failures give 17 ok. This holds only as
// long as no finding is both a warning and a failure, which warning() ensures by setting passed to
// true.
QString summaryLine(int checks, int warnings, int failures)
{
    return QStringLiteral("%1 checks: %2 ok, %3 %4, %5 failed")
        .arg(checks)
        .arg(checks - warnings - failures)
        .arg(warnings)
        .arg(warnings == 1 ? QStringLiteral("warning") : QStringLiteral("warnings"))
        .arg(failures);
}

QString Finding::line() const
{
    // A driver's message may span lines; the report keeps one line per check.
    return check + QStringLiteral(": ") + detail.simplified();
}

// Writes a parameter the way it stands in a CREATE PROCEDURE statement: mode INOUT, type CHARACTER
// and length 10 give "INOUT CHAR(10)". Without a length, or for another type, only mode and type
// are written.
QString parameterText(const Parameter& parameter)
{
    const QString type = parameter.type == QLatin1String("CHARACTER") ? QStringLiteral("CHAR") : parameter.type;
    return parameter.length > 0 && type == QLatin1String("CHAR")
               ? QStringLiteral("%1 %2(%3)").arg(parameter.mode, type).arg(parameter.length)
               : QStringLiteral("%1 %2").arg(parameter.mode, type);
}

// The shapes that checkProcedure() demands, in parameter order. The character lengths come from
// the constants of InvoiceData and WorkbookInputs, so a change there also changes what the host's
// procedures must look like.
const QList<ProcedureShape>& expectedProcedures()
{
    static const QList<ProcedureShape> procedures = [] {
        const Parameter inoutInteger{QStringLiteral("INOUT"), QStringLiteral("INTEGER"), 0};
        const Parameter item{QStringLiteral("INOUT"), QStringLiteral("CHARACTER"), InvoiceData::kItemParameterLength};
        return QList<ProcedureShape>{
            {QStringLiteral("MULTIDRUGX"),
             {inoutInteger,
              inoutInteger,
              inoutInteger,
              inoutInteger,
              item,
              item,
              {QStringLiteral("INOUT"), QStringLiteral("CHARACTER"), InvoiceData::kPathParameterLength}}},
            {QStringLiteral("VFDEXPIREDT"),
             {{QStringLiteral("IN"), QStringLiteral("INTEGER"), 0},
              {QStringLiteral("IN"), QStringLiteral("CHARACTER"), WorkbookInputs::kLicenceLength},
              {QStringLiteral("INOUT"), QStringLiteral("DATE"), 0}}},
            {QStringLiteral("LOCNAME"),
             {{QStringLiteral("IN"), QStringLiteral("INTEGER"), 0},
              {QStringLiteral("INOUT"), QStringLiteral("CHARACTER"), WorkbookInputs::kLocationNameLength}}},
        };
    }();
    return procedures;
}

// Returns an empty text when the lists agree. Otherwise it names each difference and ends with the
// complete wanted list, so the procedure can be created from the message alone.
QString parameterMismatch(const QList<Parameter>& expected, const QList<Parameter>& found)
{
    // Brings both sides to one form before they are compared. CHAR and CHARACTER count as the same
    // type, and the length of other types is set to 0, so a length the catalogue gives for a DATE
    // is no difference.
    auto normal = [](Parameter p) {
        if (p.type == QLatin1String("CHAR"))
            p.type = QStringLiteral("CHARACTER");
        if (p.type != QLatin1String("CHARACTER"))
            p.length = 0;
        return p;
    };
    QStringList differences;
    if (found.size() != expected.size())
        differences << QStringLiteral("%1 parameters instead of %2").arg(found.size()).arg(expected.size());
    // Runs to the end of the shorter list. With 2 parameters found and 3 expected, the count is
    // reported above and parameters 1 and 2 are still compared.
    for (qsizetype i = 0; i < std::min(found.size(), expected.size()); ++i) {
        if (normal(found.at(i)) != normal(expected.at(i)))
            differences << QStringLiteral("parameter %1 is %2 instead of %3")
                               .arg(i + 1)
                               .arg(parameterText(normal(found.at(i))), parameterText(normal(expected.at(i))));
    }
    if (differences.isEmpty())
        return {};
    QStringList wanted;
    for (const Parameter& p : expected)
        wanted << parameterText(normal(p));
    return differences.join(QStringLiteral("; ")) +
           QStringLiteral(": create it with (%1)").arg(wanted.join(QStringLiteral(", ")));
}

// checkTables() reads each of these from the data library and lists them in this order. UFBBDEF is
// also where firstTemplatePath() finds the template for the FTP check.
const QStringList& requiredTables()
{
    static const QStringList tables = {QStringLiteral("U4CONST"), QStringLiteral("U4CSTMR"),  QStringLiteral("UFHFTRN"),
                                       QStringLiteral("UFDFTRN"), QStringLiteral("UFPDRUGS"), QStringLiteral("UFBBCMB"),
                                       QStringLiteral("UFBBDEF")};
    return tables;
}

// The names must be in upper case and without blanks, because checkRelease() compares them with
// the host's names in that form.
const QStringList& requiredServices()
{
    static const QStringList services = {QStringLiteral("QCMDEXC"), QStringLiteral("SEND_DATA_QUEUE_BINARY"),
                                         QStringLiteral("RECEIVE_DATA_QUEUE"), QStringLiteral("OBJECT_STATISTICS")};
    return services;
}

// Findings are handed to `report` as they arise and also returned together at the end; `report`
// may be empty. The order of the steps matters: the template path comes from the database part and
// is used in the FTP part.
QList<Finding> run(const QString& iniPath, const std::function<void(const Finding&)>& report, const Options& options)
{
    QList<Finding> findings;
    auto note = [&](const Finding& finding) {
        findings << finding;
        if (report)
            report(finding);
    };

    CheckSettings settings;
    try {
        // The only early end of the run: without usable settings there is no host, library or user
        // for the other checks to work with.
        settings = readSettings(iniPath);
    } catch (const std::exception& e) {
        note(failed(QStringLiteral("settings"),
                    QStringLiteral("%1 (%2): %3").arg(errorText(e), QDir::toNativeSeparators(iniPath), kFixSettings)));
        return findings;
    }
    const hostdatabase::Settings& database = settings.database;
    const QString why =
        options.settingsReason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(options.settingsReason);
    note(passed(QStringLiteral("settings"),
                QStringLiteral("%1%2: host %3, library %4, user %5")
                    .arg(QDir::toNativeSeparators(iniPath), why, database.host, database.library, database.user)));
    note(checkDataSource(database.host));

    // A new name for each run. addDatabase() replaces an existing connection of the same name, so
    // a fixed one could take away a connection in use elsewhere in the process.
    const QString connectionName = QStringLiteral("hostcheck-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stays empty when the sign-on fails or the library does not exist. checkFtp() then still
    // tests sign-on, folder and command, and reports the template as failed.
    QString templatePath;
    {
        // `db` lives in a block of its own, so that it is gone before removeDatabase() below. Qt
        // warns when a connection is removed while an object still refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName);
        bool signedOn = false;
        try {
            const QString notice = hostdatabase::open(db, database);
            signedOn = true;
            note(passed(QStringLiteral("sign-on"), QStringLiteral("as %1").arg(database.user)));
            note(checkDatabaseTls(db, database.security, ibmi::odbcTarget(database.host).driver, notice));
        } catch (const std::exception& e) {
            // The driver matters only where no data source named like the host was found.
            const QString driverAdvice =
                ibmi::dataSourceDriver(database.host).isNull()
                    ? QStringLiteral("; without a data source named %1 the IBM i Access ODBC Driver must be installed")
                          .arg(database.host)
                    : QString();
            note(failed(QStringLiteral("sign-on"),
                        QStringLiteral("%1 (check User and the password: %2%3)")
                            .arg(withSecretMasked(errorText(e), database.password), kFixSettings, driverAdvice)));
        }
        // Comes after the attempt to open the database, because that outcome is what confirms or
        // refutes the converted password.
        if (settings.convertedPassword)
            note(checkConvertedPassword(signedOn, settings.oldFormOffset));
        if (signedOn) {
            const Queries queries(connectionName);
            note(checkRelease(queries));
            // Nothing is advised about objects in a library the host does not have: that one line says it.
            const std::optional<bool> libraryThere = ibmi::libraryExists(db, database.library);
            // The optional has three states, and one without a value does not equal false. Only a
            // definite "not there" skips the library's checks; when the host could not tell, they
            // run and show it themselves.
            if (libraryThere == false) {
                note(failed(QStringLiteral("data library %1").arg(database.library),
                            ibmi::libraryMissingText(database.library, database.host, iniPath,
                                                     QStringLiteral("name an existing library there"))));
                // The skipped checks still get their lines, under the names they have when they
                // run, so reports of different runs can be compared line by line. The branch for a
                // failed sign-on does the same.
                const QString notChecked = QStringLiteral("not checked: the data library does not exist");
                for (const ProcedureShape& procedure : expectedProcedures())
                    note(failed(QStringLiteral("procedure %1").arg(procedure.name), notChecked));
                note(failed(QStringLiteral("data queue"), notChecked));
            } else {
                note(checkTables(queries, database.library));
                for (const ProcedureShape& procedure : expectedProcedures())
                    note(checkProcedure(queries, database.library, procedure));
                templatePath = firstTemplatePath(queries, database.library);
                note(checkQueue(database));
            }
        } else {
            const QString notChecked = QStringLiteral("not checked: the sign-on failed");
            note(failed(QStringLiteral("database TLS"), notChecked));
            note(failed(QStringLiteral("host release and services"), notChecked));
            note(failed(QStringLiteral("data library %1").arg(database.library), notChecked));
            for (const ProcedureShape& procedure : expectedProcedures())
                note(failed(QStringLiteral("procedure %1").arg(procedure.name), notChecked));
            note(failed(QStringLiteral("data queue"), notChecked));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);

    // From here on nothing uses the database connection, so these checks run even when the
    // database sign-on failed.
    note(checkFtpTls(settings.connection, options));
    for (const Finding& finding : checkFtp(settings.connection, templatePath, options))
        note(finding);
    note(checkUpdateTls(options.updateSettingsPath));
    note(checkSenders(settings.senders));
    note(checkPrinter());
    note(checkOfficeSharedFolder(options.officeSharedFolder));
    return findings;
}

// Returns 0 when no check failed and 1 otherwise, so a script can act on it; warnings do not
// change it.
int runForProgram(const QString& programDir)
{
    // The database library's own warnings (QODBCResult::exec ...) repeat what a finding says already.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            // Debug, info and warning messages are dropped. Critical and fatal ones go to standard
            // error, which leaves standard output to the report.
            if (type == QtFatalMsg || type == QtCriticalMsg)
                std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        });
    // Puts the earlier message handler back however the function is left, by a return or by an
    // exception.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    const SettingsFileChoice settings = printerSettingsChoice(programDir);
    Options options;
    options.settingsReason = settings.reason;
    options.updateSettingsPath = UpdateSettings::fileName(programDir);
    int checks = 0;
    int warnings = 0;
    int failures = 0;
    const auto print = [&](const Finding& finding) {
        ++checks;
        warnings += finding.warning ? 1 : 0;
        failures += finding.passed ? 0 : 1;
        std::fprintf(stdout, "%s\n", finding.line().toLocal8Bit().constData());
        // Flushed after each line, so that progress is visible during slow checks even when the
        // output goes into a pipe or a file.
        std::fflush(stdout);
    };
    // The returned list is not used here, because `print` has already counted and written each
    // finding.
    run(settings.path, print, options);
    std::fprintf(stdout, "%s\n", summaryLine(checks, warnings, failures).toLocal8Bit().constData());
    return failures == 0 ? 0 : 1;
}

} // namespace hostcheck
