#include "queuewarden/core/Registration.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/ServerSettings.h"
#include "shared/core/Dialogs.h"
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/ftp/FtpSession.h"
#include "shared/ftp/HostFtpJob.h"
#include "shared/host/Converters.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostNames.h"

#include <QDeadlineTimer>

namespace {
const QLatin1String kQueuePrefix("TMQ");
constexpr qsizetype kQueueNameLength = 9;
} // namespace

Registration::Registration(std::shared_ptr<ServerQueues> queues, HostCaller& calls, QString settingsPath,
                           Dialogs& dialogs, QObject* parent)
    : QObject(parent), m_queues(std::move(queues)), m_calls(calls), m_settingsPath(std::move(settingsPath)),
      m_dialogs(dialogs), m_ftp(new FtpSession(this))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (!m_abandoned)
            registerOnce(true);
    });
    connect(m_ftp, &FtpSession::logEntry, this, [this](const QString& chunk) {
        // A chunk keeps its line end; the log shows each chunk as its own line, escaped like an entry: a host's
        // reply cannot make up log lines of its own.
        QString text = chunk;
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        log(entryForLog(text));
    });
}

void Registration::run()
{
    m_retry.stop();
    m_hostAwayPauseSeconds = kHostAwayFirstPauseSeconds;
    registerOnce(false);
}

void Registration::abandon()
{
    m_abandoned = true;
    // A registration's FTP job may wait on the host for minutes: it stops now, before its host commands.
    if (m_ftpRunning)
        m_ftp->stopRunningJob();
    m_retry.stop();
}

QString Registration::settingsProblemIn(const QString& settingsPath, bool unattended)
{
    const QString whatToDo =
        unattended ? QStringLiteral("set it in that file") : QStringLiteral("enter it in File, Setup");
    const HostConnection stored = HostConnection::read(settingsPath);
    const QList<HostConnection::Problem> problems = stored.problems(whatToDo);
    const auto problemWith = [&problems](const QString& key) {
        for (const HostConnection::Problem& problem : problems)
            if (problem.key == key)
                return problem.text;
        return QString();
    };
    // What is missing first, then a name the host would not take, then the password. The TLS setting is judged
    // where the registration connects.
    for (const QString& key : {kHostKey, kDataLibraryKey, kUserKey})
        if (const QString problem = problemWith(key); !problem.isEmpty())
            return problem;
    const auto unusable = [&](const QString& key, const QString& value, const QString& why) {
        return QStringLiteral("%1=%2 in section %3 of %4 cannot be used: %5 Correct it: %6.")
            .arg(key, value, kTransferSection, settingsPath, why, whatToDo);
    };
    const QString host = stored.host.trimmed();
    const QString library = stored.library.trimmed();
    const QString user = stored.user.trimmed();
    try {
        ibmi::checkedSystemName(host, QStringLiteral("Host"));
    } catch (const UserError& e) {
        return unusable(kHostKey, host, e.text());
    }
    try {
        ibmi::checkedLibraryName(library, QStringLiteral("Data library"));
    } catch (const UserError& e) {
        return unusable(kDataLibraryKey, library, e.text());
    }
    if (!isValidHostUserName(user))
        return unusable(kUserKey, user, invalidHostUserMessage(user));
    return problemWith(kPasswordKey);
}

void Registration::registerOnce(bool retry)
{
    // A registration runs the FTP job in a local loop: a second one started meanwhile (a setup confirmed
    // from a nested dialog) waits its turn instead of re-entering the session.
    if (m_ftpRunning) {
        log(QStringLiteral("A registration is already running; the new settings are used by the next one."));
        return;
    }
    // A server that ends registers nothing: the host would keep a registration for a server that is gone.
    if (m_abandoned)
        return;
    const Attempt attempt{++m_registrations, retry};
    ++m_running;
    emit runningChanged();
    struct Done
    {
        Registration* registration;
        ~Done()
        {
            --registration->m_running;
            emit registration->runningChanged();
        }
    } done{this};

    // A try again after the host was away keeps the log of the first one.
    if (!retry)
        emit logCleared();
    if (!takeSettings(attempt))
        return;
    Outcome result = Outcome::Done;
    if (!makeSureOfQueuePair(attempt, &result))
        return;
    // The end began while the queue pair was made: the host command lines are not sent.
    if (m_abandoned) {
        log(QStringLiteral("Ending: the registration was not finished; the host was not told of this server."));
        return;
    }
    if (!sendRegistration(attempt, &result))
        return;
    setCaption(attempt, m_where.queue);
    endAs(attempt, result);
    if (result == Outcome::Done && !superseded(attempt)) {
        if (retry)
            log(QStringLiteral("The host %1 answers: the server registered.").arg(m_where.host));
        emit registered();
    }
}

bool Registration::superseded(const Attempt& attempt) const
{
    // A setup dialog confirmed in the middle runs a whole registration of its own with the new settings;
    // the interrupted one then neither goes on with the old settings nor paints over the caption.
    return attempt.number != m_registrations;
}

void Registration::askSetup()
{
    if (m_setup)
        m_setup();
}

void Registration::setCaption(const Attempt& attempt, const QString& queue)
{
    if (!superseded(attempt))
        emit captionChanged(registrationCaption(queue, m_where.library));
}

void Registration::endAs(const Attempt& attempt, Outcome result)
{
    if (superseded(attempt))
        return;
    m_outcome = result;
    if (result != Outcome::HostAway)
        emit statusChanged(QString());
}

void Registration::hostAway(const Attempt& attempt, const QString& error)
{
    // Nobody is asked: the registration is tried again after a pause that grows each time.
    if (superseded(attempt))
        return;
    if (!attempt.retry)
        log(QStringLiteral("The host %1 cannot be reached: %2 The registration is tried again by itself until "
                           "it answers.")
                .arg(m_where.host, error));
    emit statusChanged(QStringLiteral("Waiting for host %1: it cannot be reached; next try in %2 s.")
                           .arg(m_where.host)
                           .arg(m_hostAwayPauseSeconds));
    endAs(attempt, Outcome::HostAway);
    m_retry.start(std::chrono::seconds{m_hostAwayPauseSeconds});
    m_hostAwayPauseSeconds = std::min(m_hostAwayPauseSeconds * 2, kHostAwayLongestPauseSeconds);
}

void Registration::refuseSettings(const Attempt& attempt, const QString& problem)
{
    if (!problem.isEmpty())
        m_dialogs.showError(problem);
    endAs(attempt, Outcome::SettingsMissing);
    askSetup();
    setCaption(attempt, QString());
}

bool Registration::takeSettings(const Attempt& attempt)
{
    // Read once for the whole registration; a TLS setting that cannot be used leaves every connection of it
    // refused, never in clear.
    const HostConnection connection = HostConnection::read(m_settingsPath);
    const TransportSecurity& security = connection.security;
    m_where.host = connection.host;
    const QString password = connection.password;
    if (!connection.passwordProblem.isEmpty())
        m_dialogs.showError(connection.passwordProblem);
    m_where.library = connection.library;
    const QString user = connection.user;

    if (m_where.host.isEmpty() || m_where.library.isEmpty() || user.isEmpty() || password.isEmpty()) {
        if (m_unattended)
            log(settingsProblem());
        refuseSettings(attempt, QString());
        return false;
    }
    // The user goes into host command lines and the queue's name: nothing else than a host user name passes.
    if (!isValidHostUserName(user)) {
        refuseSettings(attempt, invalidHostUserMessage(user));
        return false;
    }
    // A line break would end the FTP PASS command early and send the rest as a command of its own.
    if (password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n'))) {
        refuseSettings(attempt, QStringLiteral("The stored password contains a line break and cannot be used. "
                                               "Enter the password again in File, Setup."));
        return false;
    }
    // A host or library that is no name never reaches the host; reading could never begin with it.
    if (const QString problem = settingsProblem(); !problem.isEmpty()) {
        refuseSettings(attempt, problem);
        return false;
    }
    if (!security.usable()) {
        log(security.problem);
        refuseSettings(attempt, security.problem);
        return false;
    }
    m_user = user;
    m_password = password;
    m_connection = connection;
    m_where.queue = queueNameFor(user);
    return true;
}

bool Registration::makeSureOfQueuePair(const Attempt& attempt, Outcome* result)
{
    m_queues->signOn(m_user, m_password, m_connection.security);
    const ServerSettings settings = ServerSettings::read(m_settingsPath);
    // The pair's authorities follow AllowedSenders as it reads at each registration.
    m_queues->setSenders(SenderAllowList::fromSetting(settings.allowedSenders).profiles());
    applyHostCodePage(settings.hostCcsid);
    const std::shared_ptr<ServerQueues> queues = m_queues;
    const QueueLocation where = m_where;
    // The pair is made only where it is missing: entries the host job wrote while no server read (a restart,
    // a reboot, a crash) are served in order, and replies not yet read stay for the host job.
    auto queueCreated = std::make_shared<bool>(false);
    const HostCallResult created =
        m_calls.callAndWait(QStringLiteral("Making sure of the queue pair %1/%2").arg(where.library, where.queue),
                            QDeadlineTimer(std::chrono::seconds{HostCaller::kLongestCallSeconds}),
                            [queues, where, queueCreated] { *queueCreated = queues->ensure(where); });
    if (created.ok()) {
        // A new request queue holds none of the "QUIT"s written to the one before.
        if (*queueCreated)
            emit requestQueueCreated();
        return true;
    }
    if (created.hostAway) {
        hostAway(attempt, created.error);
        setCaption(attempt, QString());
        return false;
    }
    *result = Outcome::Refused;
    log(created.error);
    // Without a window the log is where the box would have gone: said once.
    if (!m_unattended)
        m_dialogs.showError(created.error);
    endAs(attempt, *result);
    // Another sign-on with the same password would only count towards disabling the host user. A retry
    // after an outage that meets a refusal waits for new settings like the first registration.
    if (m_unattended) {
        if (created.signonRefused && attempt.retry)
            emit signonRefused(created.error);
        return false;
    }
    askSetup();
    if (superseded(attempt))
        return false;
    // The FTP login would be the same refused password: the person was told once.
    if (created.signonRefused) {
        setCaption(attempt, m_where.queue);
        return false;
    }
    return true;
}

bool Registration::sendRegistration(const Attempt& attempt, Outcome* result)
{
    const QString& user = m_user;
    FtpJob job = hostFtpJob(m_connection);
    job.commands = {libraryListLine(m_where.library), serverRegistrationLine(user, m_where.library, m_where.queue)};
    FtpResult ftp;
    m_ftpRunning = true;
    try {
        ftp = m_ftp->run(job);
    } catch (const std::exception& e) {
        // Nothing of the transfer may end the server: told like any failed login.
        ftp.ok = false;
        ftp.errorText = errorText(e);
    }
    m_ftpRunning = false;
    if (superseded(attempt))
        return false;
    if (m_abandoned) {
        log(QStringLiteral("Ending: the registration under way was abandoned."));
        return false;
    }
    // The host command lines' own failures are not the user's business.
    if (ftp.ok || ftp.failedStage == FtpResult::Stage::Command)
        return true;
    const QString error =
        ftp.errorText.isEmpty() ? QStringLiteral("The FTP login to host %1 failed.").arg(m_where.host) : ftp.errorText;
    if (ftp.failedStage == FtpResult::Stage::Connect && *result == Outcome::Done) {
        hostAway(attempt, error);
        setCaption(attempt, m_where.queue);
        return false;
    }
    log(error);
    m_dialogs.showError(error);
    *result = Outcome::Refused;
    endAs(attempt, *result);
    if (ftp.errorText.contains(QLatin1String("rejected"))) {
        askSetup();
        if (superseded(attempt))
            return false;
    }
    return true;
}

void Registration::applyHostCodePage(const QString& value)
{
    if (value.isEmpty()) {
        m_queues->setCodePage(ibmi::StringConverter::kDefaultCodePage);
        return;
    }
    bool valid = false;
    const int ccsid = value.toInt(&valid);
    try {
        if (!valid)
            throw UserError(QStringLiteral("it is no number."));
        m_queues->setCodePage(ccsid);
    } catch (const UserError& e) {
        // The server still runs: requests of invariant characters (letters, digits, the path's / and the
        // entry's parentheses) read the same in every EBCDIC code page.
        log(QStringLiteral("%1=%2 in section %3 cannot be used: %4 Queue text is in CCSID %5.")
                .arg(QLatin1String(ServerSettings::kHostCcsidKey), value, QLatin1String(kServerSection), e.text())
                .arg(ibmi::StringConverter::kDefaultCodePage));
        m_queues->setCodePage(ibmi::StringConverter::kDefaultCodePage);
    }
}

void Registration::restoreSignOn()
{
    if (!m_user.isEmpty())
        m_queues->signOn(m_user, m_password, m_connection.security);
}

QString queueNameFor(const QString& user)
{
    // Cutting comes after the prefix is added, so six characters of the user remain: "qsecofr"
    // gives "TMQQSECOFR", cut to "TMQQSECOF".
    return (kQueuePrefix + user.toUpper()).left(kQueueNameLength);
}

QString serverRegistrationLine(const QString& user, const QString& dataLib, const QString& queueName)
{
    return setRxbookLine(user, std::nullopt, dataLib + QLatin1Char('/') + queueName);
}

QString registrationCaption(const QString& queueName, const QString& dataLib)
{
    return QLatin1String("Data Queue Server - Queue ") + queueName + QLatin1String(" Library ") + dataLib;
}

QString invalidHostUserMessage(const QString& user)
{
    return QStringLiteral("The host user \"%1\" is not a valid IBM i user name (1 to 10 letters, digits or $ # @ _, "
                          "not starting with a digit). The server did not register with the host; "
                          "enter the user in Setup.")
        .arg(user);
}
