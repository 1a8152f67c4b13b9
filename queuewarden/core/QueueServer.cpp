#include "queuewarden/core/QueueServer.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RunOutcome.h"
#include "queuewarden/core/ServerSettings.h"
#include "queuewarden/core/ToolkitChatter.h"
#include "queuewarden/core/WaitHeartbeat.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/Dialogs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/UnattendedMessages.h"
#include "shared/core/UserError.h"
#include "shared/ftp/FtpSession.h"
#include "shared/ftp/HostFtpJob.h"
#include "shared/host/Converters.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostNames.h"
#include "shared/office/KeptOffice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

namespace {

const QString kQuit = QStringLiteral("QUIT");
} // namespace

QueueServer::QueueServer(std::shared_ptr<ServerQueues> queues, QString settingsPath, QString programDir,
                         Dialogs& dialogs, QObject* parent)
    : QObject(parent), m_queues(std::move(queues)), m_calls(new HostCaller(this)),
      m_settingsPath(std::move(settingsPath)), m_programDir(std::move(programDir)), m_dialogs(dialogs),
      m_ftp(new FtpSession(this)), m_office(new WarmOffice({}, this))
{
    m_registrationRetry.setSingleShot(true);
    connect(&m_registrationRetry, &QTimer::timeout, this, &QueueServer::retryRegistration);
    connect(m_office, &WarmOffice::logLine, this, &QueueServer::logLine);
    m_officeWait.setSingleShot(true);
    const auto startWaitingRun = [this] {
        if (m_waitingEntry.isEmpty() || m_office->settling())
            return;
        m_officeWait.stop();
        const QString text = std::exchange(m_waitingEntry, QString());
        startRun(text);
    };
    connect(m_office, &WarmOffice::settled, this, startWaitingRun);
    connect(&m_officeWait, &QTimer::timeout, this, [this] {
        if (m_waitingEntry.isEmpty())
            return;
        log(QStringLiteral("The office was not ready within %1 s; the request starts without it.")
                .arg(kOfficeWaitSeconds));
        startRun(std::exchange(m_waitingEntry, QString()));
    });
    // A database connection in clear under "offered" (or an unenforced driver) is said in the log too.
    m_queues->setTransportNotices([self = QPointer<QueueServer>(this)](const QString& line) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, line] {
                if (self)
                    self->log(line);
            },
            Qt::QueuedConnection);
    });
    connect(m_ftp, &FtpSession::logEntry, this, [this](const QString& chunk) {
        // A chunk keeps its line end; the log shows each chunk as its own line, escaped like an entry: a host's
        // reply cannot make up log lines of its own.
        QString text = chunk;
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        log(entryForLog(text));
    });
    m_readWatch.setInterval(std::chrono::seconds{kReadWatchSeconds});
    connect(&m_readWatch, &QTimer::timeout, this, &QueueServer::watchRead);
    m_replyRetry.setSingleShot(true);
    connect(&m_replyRetry, &QTimer::timeout, this, &QueueServer::tryReply);
    m_closeGrace.setSingleShot(true);
    connect(&m_closeGrace, &QTimer::timeout, this, [this] {
        if (!m_run)
            return;
        log(QStringLiteral("The running request did not end within %1 s of the close and is ended.")
                .arg(kCloseRunGraceSeconds));
        m_run->end(QStringLiteral("the server closed"));
    });
}

QueueServer::~QueueServer()
{
    shutDown();
}

QString QueueServer::readSetting(const QString& section, const QString& key, const QString& fallback) const
{
    return IniFile(m_settingsPath).readString(section, key, fallback);
}

void QueueServer::registerWithHost()
{
    m_registrationRetry.stop();
    m_hostAwayPauseSeconds = kHostAwayFirstPauseSeconds;
    registerOnce(false);
}

void QueueServer::retryRegistration()
{
    if (m_closing || m_shutDown)
        return;
    registerOnce(true);
}

void QueueServer::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

QString QueueServer::settingsProblem() const
{
    return settingsProblemIn(m_settingsPath, m_unattended);
}

QString QueueServer::settingsProblemIn(const QString& settingsPath, bool unattended)
{
    const QString file = settingsPath;
    const QString whatToDo =
        unattended ? QStringLiteral("set it in that file") : QStringLiteral("enter it in File, Setup");
    const auto missing = [&](const QString& key, const QString& what) {
        return QStringLiteral("No %1 is set (%2 in section %3 of %4): %5.")
            .arg(what, key, kTransferSection, file, whatToDo);
    };
    const IniFile ini(settingsPath);
    const HostConnection stored = HostConnection::read(ini, settingsPath);
    const QString host = stored.host.trimmed();
    const QString library = stored.library.trimmed();
    const QString user = stored.user.trimmed();
    if (host.isEmpty())
        return missing(kHostKey, QStringLiteral("host"));
    if (library.isEmpty())
        return missing(kDataLibraryKey, QStringLiteral("data library"));
    if (user.isEmpty())
        return missing(kUserKey, QStringLiteral("host user"));
    const auto unusable = [&](const QString& key, const QString& value, const QString& why) {
        return QStringLiteral("%1=%2 in section %3 of %4 cannot be used: %5 Correct it: %6.")
            .arg(key, value, kTransferSection, file, why, whatToDo);
    };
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
    QString password;
    try {
        password = readPassword(ini);
    } catch (const std::exception& e) {
        return unusable(QStringLiteral("PWD"), QStringLiteral("..."), errorText(e));
    }
    if (password.isEmpty())
        return missing(QStringLiteral("PWD"), QStringLiteral("password"));
    return {};
}

void QueueServer::registerOnce(bool retry)
{
    // A registration runs the FTP job in a local loop: a second one started meanwhile (a setup confirmed
    // from a nested dialog) waits its turn instead of re-entering the session.
    if (m_ftpRunning) {
        log(QStringLiteral("A registration is already running; the new settings are used by the next one."));
        return;
    }
    // A server that ends registers nothing: the host would keep a registration for a server that is gone.
    if (ending())
        return;
    const int registration = ++m_registrations;
    ++m_registering;
    emit stateChanged();
    struct Done
    {
        QueueServer* server;
        ~Done()
        {
            --server->m_registering;
            emit server->stateChanged();
        }
    } done{this};

    // A try again after the host was away keeps the log of the first one.
    if (!retry)
        emit logCleared();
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

    // A setup dialog confirmed in the middle runs a whole registration of its own with the new settings;
    // the interrupted one then neither goes on with the old settings nor paints over the caption.
    const auto superseded = [this, registration] { return registration != m_registrations; };
    const auto askSetup = [this] {
        if (m_setup)
            m_setup();
    };
    const auto setCaption = [this, superseded](const QString& queue) {
        if (!superseded())
            emit captionChanged(registrationCaption(queue, m_where.library));
    };
    const auto endAs = [this, superseded](Registration result) {
        if (superseded())
            return;
        m_registration = result;
        if (result != Registration::HostAway)
            setStatus(QString());
    };
    // Nobody is asked: the registration is tried again after a pause that grows each time.
    const auto hostAway = [this, retry, superseded, &endAs](const QString& error) {
        if (superseded())
            return;
        if (!retry)
            log(QStringLiteral("The host %1 cannot be reached: %2 The registration is tried again by itself until "
                               "it answers.")
                    .arg(m_where.host, error));
        setStatus(QStringLiteral("Waiting for host %1: it cannot be reached; next try in %2 s.")
                      .arg(m_where.host)
                      .arg(m_hostAwayPauseSeconds));
        endAs(Registration::HostAway);
        m_registrationRetry.start(std::chrono::seconds{m_hostAwayPauseSeconds});
        m_hostAwayPauseSeconds = std::min(m_hostAwayPauseSeconds * 2, kHostAwayLongestPauseSeconds);
    };

    if (m_where.host.isEmpty() || m_where.library.isEmpty() || user.isEmpty() || password.isEmpty()) {
        if (m_unattended)
            log(settingsProblem());
        endAs(Registration::SettingsMissing);
        askSetup();
        setCaption(QString());
        return;
    }
    // The user goes into host command lines and the queue's name: nothing else than a host user name passes.
    if (!isValidHostUserName(user)) {
        m_dialogs.showError(invalidHostUserMessage(user));
        endAs(Registration::SettingsMissing);
        askSetup();
        setCaption(QString());
        return;
    }
    // A line break would end the FTP PASS command early and send the rest as a command of its own.
    if (password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n'))) {
        m_dialogs.showError(QStringLiteral("The stored password contains a line break and cannot be used. Enter "
                                           "the password again in File, Setup."));
        endAs(Registration::SettingsMissing);
        askSetup();
        setCaption(QString());
        return;
    }
    // A host or library that is no name never reaches the host; reading could never begin with it.
    if (const QString problem = settingsProblem(); !problem.isEmpty()) {
        m_dialogs.showError(problem);
        endAs(Registration::SettingsMissing);
        askSetup();
        setCaption(QString());
        return;
    }
    if (!security.usable()) {
        log(security.problem);
        m_dialogs.showError(security.problem);
        endAs(Registration::SettingsMissing);
        askSetup();
        setCaption(QString());
        return;
    }
    m_user = user;
    m_password = password;
    m_security = security;
    m_where.queue = queueNameFor(user);

    Registration result = Registration::Done;
    m_queues->signOn(user, password, security);
    // The pair's authorities follow AllowedSenders as it reads at each registration.
    m_queues->setSenders(SenderAllowList::fromSetting(ServerSettings::read(m_settingsPath).allowedSenders).profiles());
    applyHostCodePage();
    const std::shared_ptr<ServerQueues> queues = m_queues;
    const QueueLocation where = m_where;
    // The pair is made only where it is missing: entries the host job wrote while no server read (a restart,
    // a reboot, a crash) are served in order, and replies not yet read stay for the host job.
    auto requestQueueCreated = std::make_shared<bool>(false);
    const HostCallResult created =
        m_calls->callAndWait(QStringLiteral("Making sure of the queue pair %1/%2").arg(where.library, where.queue),
                             QDeadlineTimer(std::chrono::seconds{kHostCallSeconds}),
                             [queues, where, requestQueueCreated] { *requestQueueCreated = queues->ensure(where); });
    if (created.ok()) {
        // A new request queue holds none of the "QUIT"s written to the one before.
        if (*requestQueueCreated)
            m_staleQuits = 0;
    } else if (created.hostAway) {
        hostAway(created.error);
        setCaption(QString());
        return;
    } else {
        result = Registration::Refused;
        log(created.error);
        // Without a window the log is where the box would have gone: said once.
        if (!m_unattended)
            m_dialogs.showError(created.error);
        endAs(result);
        // Another sign-on with the same password would only count towards disabling the host user. A retry
        // after an outage that meets a refusal waits for new settings like the first registration.
        if (m_unattended) {
            if (created.signonRefused && retry)
                emit signonRefused(created.error);
            return;
        }
        askSetup();
        if (superseded())
            return;
        // The FTP login would be the same refused password: the person was told once.
        if (created.signonRefused) {
            setCaption(m_where.queue);
            return;
        }
    }

    // The end began while the queue pair was made: the host command lines are not sent.
    if (ending()) {
        log(QStringLiteral("Ending: the registration was not finished; the host was not told of this server."));
        return;
    }
    FtpJob job = hostFtpJob(connection);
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
    if (superseded())
        return;
    if (ending()) {
        log(QStringLiteral("Ending: the registration under way was abandoned."));
        return;
    }
    // The host command lines' own failures are not the user's business.
    if (!ftp.ok && ftp.failedStage != FtpResult::Stage::Command) {
        const QString error = ftp.errorText.isEmpty()
                                  ? QStringLiteral("The FTP login to host %1 failed.").arg(m_where.host)
                                  : ftp.errorText;
        if (ftp.failedStage == FtpResult::Stage::Connect && result == Registration::Done) {
            hostAway(error);
            setCaption(m_where.queue);
            return;
        }
        log(error);
        m_dialogs.showError(error);
        result = Registration::Refused;
        endAs(result);
        if (ftp.errorText.contains(QLatin1String("rejected"))) {
            askSetup();
            if (superseded())
                return;
        }
    }

    setCaption(m_where.queue);
    endAs(result);
    if (result == Registration::Done && !superseded()) {
        if (retry)
            log(QStringLiteral("The host %1 answers: the server registered.").arg(m_where.host));
        m_recordChecked = false; // the next reader first answers what an earlier run left unanswered
        emit registered();
        if (m_started && !m_reader && !m_run && !m_replyPending)
            startReader();
    }
    m_where.host = readSetting(kTransferSection, kHostKey);
    if (m_where.host.isEmpty()) {
        askSetup();
        return;
    }
    m_where.library = readSetting(kTransferSection, kDataLibraryKey, QStringLiteral("COUDATA"));
}

void QueueServer::applyHostCodePage()
{
    const QString value = ServerSettings::read(m_settingsPath).hostCcsid;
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

void QueueServer::restoreSignOn()
{
    if (!m_user.isEmpty())
        m_queues->signOn(m_user, m_password, m_security);
}

void QueueServer::start()
{
    if (m_started)
        return;
    // Without a usable host, library and user no reader could ever read: say which setting to fix instead of
    // trying for ever.
    if (const QString problem = m_queues->onHost() ? settingsProblem() : QString(); !problem.isEmpty()) {
        log(problem);
        return;
    }
    log(QStringLiteral("Starting data queue server thread"));
    if (m_registration == Registration::HostAway)
        log(QStringLiteral("Reading begins once the host answers and the registration gets through."));
    else if (!m_replyPending && !m_run && !m_reader)
        startReader(); // else reading begins once the reply due is written

    m_started = true;
    emit stateChanged();
    // After the first read has begun: the office starts in the background and delays nothing.
    m_office->start(WarmOffice::readSettings(m_settingsPath));
}

void QueueServer::stop()
{
    log(QStringLiteral("Ending data queue server thread"));
    stopReader();
    m_started = false;
    emit stateChanged();
}

void QueueServer::startReader()
{
    if (answerRecordedRequest())
        return; // reading begins once that reply is written
    m_reader = new QueueReader(m_queues, {m_where.host, m_where.library, queueNameFor(m_user)}, this);
    connect(m_reader, &QueueReader::entryRead, this, &QueueServer::onEntryRead, Qt::QueuedConnection);
    connect(m_reader, &QueueReader::notice, this, &QueueServer::logLine, Qt::QueuedConnection);
    m_reader->start();
    m_readWatch.start();
    emit stateChanged();
}

void QueueServer::stopReader()
{
    if (!m_reader)
        return;
    QueueReader* reader = m_reader;
    // The reader waits in its read; the "QUIT" entry makes the read return at once.
    bool quitWritten = false;
    // At the program's end every step shares the end's deadline.
    const QDeadlineTimer quitBy = m_shutDown ? QDeadlineTimer(endShare(kQuitWriteSeconds, 0))
                                             : QDeadlineTimer(std::chrono::seconds{kQuitWriteSeconds});
    if (!reader->isFinished()) {
        const std::shared_ptr<ServerQueues> queues = m_queues;
        const HostCallResult quit =
            m_calls->callAndWait(QStringLiteral("Writing \"QUIT\""), quitBy, [queues] { queues->writeRequest(kQuit); });
        quitWritten = quit.ok();
        // Without the "QUIT" the reader ends after its current read, or at once while it waits for the host.
        if (!quitWritten)
            log(QStringLiteral("\"QUIT\" could not be written (%1); the reader was ended without it.").arg(quit.error));
    }
    // A reader waiting for the host would read the "QUIT" only once the host answers again.
    if (!quitWritten || reader->waitingForHost())
        reader->requestInterruption();
    // At the end, the office and the queue pair keep their share.
    const std::chrono::milliseconds readerBound = m_shutDown ? endShare(kReaderStopSeconds, kEndStepsSeconds)
                                                             : std::chrono::milliseconds{kReaderStopSeconds * 1000};
    const QDeadlineTimer readerBy(readerBound);
    bool readerEnded = false;
    while (!(readerEnded = reader->wait(std::min(readerBy, QDeadlineTimer(waitheartbeat::kSliceMs)))) &&
           !readerBy.hasExpired())
        waitheartbeat::beat();
    if (!readerEnded) {
        // Its "QUIT" stays in the queue for the next reader to pass over, unless it reads it itself later.
        if (quitWritten)
            ++m_staleQuits;
        abandonReader(QStringLiteral("The reader did not end within %1 s; it was left behind with its connection.")
                          .arg((readerBound.count() + 999) / 1000));
        return;
    }
    const bool requestTaken = reader->handedOver() && !isQuitEntry(reader->entry());
    const bool quitUnread = quitWritten && !reader->handedOver();
    const QString entry = reader->entry();
    delete reader;
    m_reader = nullptr;
    m_readWatch.stop();
    if (requestTaken) {
        // Our own "QUIT" still waits in the queue; the next reader passes over it.
        if (quitWritten)
            ++m_staleQuits;
        refuseTakenRequest(entry, QStringLiteral("the server was stopped before the request ran"));
    } else if (quitUnread) {
        ++m_staleQuits; // the next reader passes over it
    }
}

void QueueServer::abandonReader(const QString& why)
{
    log(why);
    QueueReader* reader = m_reader;
    m_reader = nullptr;
    m_readWatch.stop();
    reader->requestInterruption();
    const quint64 serial = reader->serial();
    m_abandonedReaders.insert(serial);
    // A running thread must outlive this server; it goes when its read returns.
    reader->setParent(nullptr);
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    connect(
        reader, &QThread::finished, this, [this, serial] { m_abandonedReaders.remove(serial); }, Qt::QueuedConnection);
    emit stateChanged();
}

void QueueServer::watchRead()
{
    if (m_reader && m_reader->isFinished() && !m_reader->signonRefusal().isEmpty()) {
        // Never signed on again by itself: reading waits for settings with another user or password.
        const QString refusal = m_reader->signonRefusal();
        delete m_reader;
        m_reader = nullptr;
        m_readWatch.stop();
        tellSignonRefusal(refusal);
        answerRequestsWhileRefused();
        emit stateChanged();
        return;
    }
    if (m_reader && m_reader->isFinished() && !m_reader->handedOver()) {
        // A reader that failed on its own: the server never shows itself started while nothing reads.
        log(QStringLiteral("The reader ended: %1. Reading starts again.")
                .arg(m_reader->failure().isEmpty() ? QStringLiteral("no reason given") : m_reader->failure()));
        delete m_reader;
        m_reader = nullptr;
        startReader();
        return;
    }
    if (m_reader && m_reader->readOverdue(QueueReader::kReadWaitSeconds + kReadMarginSeconds)) {
        abandonReader(QStringLiteral("A read of the request queue has not returned for %1 s: the host stopped "
                                     "answering it. Reading goes on over a new connection.")
                          .arg(QueueReader::kReadWaitSeconds + kReadMarginSeconds));
        startReader();
    }
}

void QueueServer::onEntryRead(quint64 serial, const QString& text)
{
    if (m_abandonedReaders.contains(serial)) {
        // A reader given up on came back with an entry: the host job still gets its answer.
        if (isQuitEntry(text)) {
            if (m_staleQuits > 0)
                --m_staleQuits;
            return;
        }
        refuseTakenRequest(text, QStringLiteral("its reader had been given up while the host did not answer"));
        return;
    }
    // The server was stopped after the reader handed over (the stop answered it).
    if (!m_reader || m_reader->serial() != serial)
        return;
    m_reader->wait();
    const QString sender = m_reader->sender();
    delete m_reader;
    m_reader = nullptr;
    m_readWatch.stop();
    if (!acceptSender(text, sender))
        return;
    log(entryForLog(text));
    if (isQuitEntry(text)) {
        // A stop waits for its own reader to read its "QUIT": one that reaches here came too late for its
        // reader, or was left in the kept queue by a server before this one. Either way it is not meant for
        // this reader. The server's own comes from its own sign-on.
        const QString self = m_user.isEmpty() ? readSetting(kTransferSection, kUserKey) : m_user;
        const bool own = !sender.isEmpty() && sender.compare(self, Qt::CaseInsensitive) == 0;
        if (m_staleQuits > 0 || own) {
            if (m_staleQuits > 0)
                --m_staleQuits;
            log(QStringLiteral("(a \"QUIT\" left by an earlier stop of the server; reading goes on)"));
            startReader();
        }
        emit stateChanged();
        return;
    }
    recordTaken(text);
    if (m_closing) {
        refuseTakenRequest(text, QStringLiteral("the server was closing"), true);
        emit closeReady();
        return;
    }

    if (m_office->settling()) {
        // Being checked or started again: a moment's wait is shorter than a start of an office of its own.
        m_waitingEntry = text;
        m_officeWait.start(std::chrono::seconds{kOfficeWaitSeconds});
        emit stateChanged();
        return;
    }
    startRun(text);
}

bool QueueServer::acceptSender(const QString& text, const QString& sender)
{
    const SenderAllowList allowed = SenderAllowList::fromSetting(ServerSettings::read(m_settingsPath).allowedSenders);
    // The server's own "QUIT" (a stop) comes from its own sign-on, whoever else is allowed.
    const bool ownQuit = isQuitEntry(text) && !sender.isEmpty() && sender.compare(m_user, Qt::CaseInsensitive) == 0;
    if (allowed.allows(sender) || ownQuit)
        return true;
    const QString who = sender.isEmpty() ? QStringLiteral("a sender the queue did not name")
                                         : QStringLiteral("host user %1").arg(sender);
    const QString setting = QStringLiteral("%1=%2 in section %3")
                                .arg(QLatin1String(SenderAllowList::kKey), allowed.profiles().join(QLatin1Char(',')),
                                     QLatin1String(kServerSection));
    if (isQuitEntry(text)) {
        log(entryForLog(text));
        log(QStringLiteral("\"QUIT\" from %1 was ignored: only the server itself and the profiles of %2 may send it.")
                .arg(who, setting));
        startReader();
        emit stateChanged();
        return false;
    }
    // Not answered: the reply queue is the print job's, which would take a reply to a stranger's entry for the
    // answer to its own request, and every answer after it for the one before.
    log(entryForLog(text));
    log(QStringLiteral("Not run and not answered: the request came from %1, whom %2 does not allow.")
            .arg(who, setting));
    afterRequest();
    return false;
}

void QueueServer::startRun(const QString& text)
{
    if (m_closing) {
        refuseTakenRequest(text, QStringLiteral("the server was closing"), true);
        afterRequest();
        return;
    }
    // The program would sign on with the password the host refused: it is not started (it would not sign on).
    if (const QString refusal = recordedRefusal(); !refusal.isEmpty()) {
        tellSignonRefusal(refusal);
        refuseTakenRequest(text,
                           QStringLiteral("the host refused the sign-on of user %1 with the stored password; "
                                          "the program was not started, since it would sign on with it")
                               .arg(m_user),
                           true);
        afterRequest();
        return;
    }
    if (m_unattended) {
        // Without a key the printer opens its window and waits for a person the service never has.
        const RequestEntry request = parseRequestEntry(text);
        if (request.hasExec && QFileInfo(request.program).fileName() == QLatin1String("rxbook") &&
            request.parameters.trimmed().isEmpty()) {
            log(QStringLiteral("Process Error: the request starts rxbook without an invoice key, which would open its "
                               "window; in service mode nobody is there to use it, so it was not run. The host job "
                               "must pass the invoice key (PARM=(key))."));
            noteRecord(m_record.setReply(replyFor(kRunFailed)));
            writeReplyWithRetries(replyFor(kRunFailed));
            return;
        }
    }
    const ServerSettings settings = ServerSettings::read(m_settingsPath);
    RunOptions options;
    options.timeoutSeconds = settings.requestTimeoutSeconds;
    // The program gets the warm office, or none (then it starts its own); never one inherited by the server.
    const QString pipe = m_office->lend();
    m_officeLent = !pipe.isEmpty();
    // The service manager's socket and watchdog are the server's: a program that found them could tell systemd
    // that the service is ready or alive.
    options.environment = {{QLatin1String(KeptOffice::kLentPipeVariable), pipe},
                           {QStringLiteral("NOTIFY_SOCKET"), QString()},
                           {QStringLiteral("WATCHDOG_USEC"), QString()},
                           {QStringLiteral("WATCHDOG_PID"), QString()}};
    if (m_unattended) {
        // Nobody would ever close a box: it closes itself, and its text reaches the log through standard error.
        options.environment.append(
            {unattendedmessages::kMessageSecondsVariable, QString::number(settings.serviceMessageSeconds)});
    }
    const ProgramAllowList allowed = ProgramAllowList::fromSetting(settings.allowedPrograms, m_programDir);
    m_run = new ProgramRun(text, allowed, options, this);
    connect(m_run, &ProgramRun::finished, this, &QueueServer::onRunFinished);
    m_programLines = 0;
    connect(m_run, &ProgramRun::errorLine, this, &QueueServer::onProgramSaid);
    emit stateChanged();
    m_run->start();
}

void QueueServer::onProgramSaid(const QString& line)
{
    if (toolkitchatter::isChatter(line))
        return;
    // A program that writes without end must not flood the log.
    if (++m_programLines > kProgramLinesPerRun) {
        if (m_programLines == kProgramLinesPerRun + 1)
            log(QStringLiteral("(further lines of the program's standard error are left out)"));
        return;
    }
    const QString name = m_run ? QFileInfo(m_run->program()).fileName() : QString();
    // Cut after escaping: a line of control characters grows up to four times when escaped.
    log(QStringLiteral("%1 says: %2")
            .arg(name.isEmpty() ? QStringLiteral("program") : name, entryForLog(line).left(kProgramLineMaxLength)));
}

void QueueServer::onRunFinished(const RunOutcome& outcome)
{
    m_run->deleteLater();
    m_run = nullptr;
    m_closeGrace.stop();
    // The program and its whole group have ended: nothing uses the office any more.
    if (std::exchange(m_officeLent, false))
        m_office->giveBack(WarmOffice::readSettings(m_settingsPath));
    log(outcome.exitCode == kRunFailed ? QStringLiteral("Process Error: ") + outcomeForLog(outcome)
                                       : outcomeForLog(outcome));
    const QString reply = replyFor(outcome, ServerSettings::read(m_settingsPath).nonZeroExitIsError);
    // Should the server die before the reply is written, the next start writes this one, not "Process Error".
    noteRecord(m_record.setReply(reply));
    writeReplyWithRetries(reply);
}

void QueueServer::recordTaken(const QString& entry)
{
    // Before the program starts: a server that dies from here on answers it at its next start.
    noteRecord(m_record.take(m_where, entry));
}

void QueueServer::noteRecord(const QString& error)
{
    if (!error.isEmpty())
        log(error + QStringLiteral(" A request taken when the server dies is then lost with it."));
}

bool QueueServer::answerRecordedRequest()
{
    if (m_recordChecked || m_replyPending || m_run || !m_waitingEntry.isEmpty())
        return false;
    m_recordChecked = true;
    const std::optional<RequestRecord::Taken> taken = m_record.load(m_where);
    if (!taken)
        return false;
    const QString when = taken->takenAt.isValid() ? taken->takenAt.toString(Qt::ISODate) : QStringLiteral("?");
    log(entryForLog(taken->entry));
    QString reply = taken->reply;
    if (reply.isEmpty()) {
        reply = replyFor(kRunFailed);
        log(QStringLiteral("Process Error: this request was taken at %1 by a server that ended before its program "
                           "did; it is not run again.")
                .arg(when));
    } else {
        log(QStringLiteral("This request, taken at %1, ran; its reply \"%2\" is written now.").arg(when, reply));
    }
    m_record.adopt(*taken);
    noteRecord(m_record.setReply(reply));
    writeReplyWithRetries(reply);
    emit stateChanged();
    return true;
}

void QueueServer::refuseTakenRequest(const QString& entry, const QString& why, bool recorded)
{
    // Taken off the queue but not run: answered, so that the host job does not wait in vain.
    log(entryForLog(entry));
    log(QStringLiteral("Process Error: ") + why);
    const std::shared_ptr<ServerQueues> queues = m_queues;
    const QString reply = replyFor(kRunFailed);
    if (recorded)
        noteRecord(m_record.setReply(reply));
    const auto lost = [this, reply, recorded](const HostCallResult& result) {
        if (result.ok()) {
            if (recorded)
                noteRecord(m_record.clear());
        } else if (recorded) {
            log(QStringLiteral("The reply \"%1\" could not be written (%2); it is written after the next start.")
                    .arg(reply, result.error));
        } else {
            log(QStringLiteral("The reply \"%1\" was lost: %2").arg(reply, result.error));
        }
    };
    const auto write = [queues, reply] { queues->writeReply(reply); };
    // At the program's end nothing waits for an event loop any more.
    if (m_shutDown)
        lost(m_calls->callAndWait(QStringLiteral("Writing a reply"), QDeadlineTimer(endShare(kHostCallSeconds, 0)),
                                  write));
    else
        m_calls->call(QStringLiteral("Writing a reply"), kHostCallSeconds, write, lost);
}

void QueueServer::writeReplyWithRetries(const QString& reply)
{
    // The host job waits for this answer: a host that is away for a moment still gets it. No reader exists
    // meanwhile, and the window takes no commands (the request counts as running).
    m_replyPending = true;
    m_reply = reply;
    m_replyError.clear();
    m_replyDeadline =
        m_closing ? QDeadlineTimer(std::chrono::seconds{kCloseReplySeconds}) : QDeadlineTimer(QDeadlineTimer::Forever);
    m_replyPauseSeconds = kReplyRetrySeconds;
    tryReply();
}

void QueueServer::tryReply()
{
    const std::shared_ptr<ServerQueues> queues = m_queues;
    const QString reply = m_reply;
    const QueueLocation where = m_where;
    // A reply queue deleted on the host (an operator cleaning up) is made again, keeping what is in the pair,
    // and the reply written after it: the request is still answered.
    const auto write = [queues, reply, where] {
        try {
            queues->writeReply(reply);
        } catch (const HostUnreachable&) {
            throw;
        } catch (const UserError&) {
            queues->ensure(where);
            queues->writeReply(reply);
        }
    };
    const int bound = m_closing ? int(std::max<qint64>(1, m_replyDeadline.remainingTime() / 1000)) : kHostCallSeconds;
    m_calls->call(QStringLiteral("Writing the reply \"%1\"").arg(reply), std::min(bound, kHostCallSeconds), write,
                  [this](const HostCallResult& result) { onReplyWritten(result.error, result.signonRefused); });
}

void QueueServer::onReplyWritten(const QString& error, bool signonRefused)
{
    if (error.isEmpty()) {
        noteRecord(m_record.clear());
        if (!m_replyError.isEmpty())
            log(QStringLiteral("The reply \"%1\" was written.").arg(m_reply));
    } else if (signonRefused) {
        // Trying again would only send the refused password again (or not at all); the record keeps the reply
        // for the next start.
        log(QStringLiteral("The reply \"%1\" could not be written: the host refused the sign-on. It is written "
                           "after the next start.")
                .arg(m_reply));
        tellSignonRefusal(error);
    } else if (!m_replyDeadline.hasExpired()) {
        if (error != m_replyError)
            log(QStringLiteral("Writing the reply \"%1\" failed: %2 It is tried again until it is written (pauses "
                               "from %3 s up to %4 s); no request is read meanwhile.")
                    .arg(m_reply, error)
                    .arg(kReplyRetrySeconds)
                    .arg(kReplyRetryLongestPauseSeconds));
        m_replyError = error;
        m_replyRetry.start(std::chrono::seconds{m_replyPauseSeconds});
        m_replyPauseSeconds = std::min(m_replyPauseSeconds * 2, kReplyRetryLongestPauseSeconds);
        return;
    } else {
        // Only at the end: the record keeps the reply, and the next start writes it.
        log(QStringLiteral("The reply \"%1\" could not be written before the end (%2); it is written after the next "
                           "start.")
                .arg(m_reply, error));
    }
    afterRequest();
}

void QueueServer::afterRequest()
{
    m_replyPending = false;
    if (m_closing) {
        emit stateChanged();
        emit closeReady();
        return;
    }
    if (m_started) {
        // A new reader would sign on with the refused password: requests go on being answered without it.
        if (const QString refusal = recordedRefusal(); !refusal.isEmpty()) {
            tellSignonRefusal(refusal);
            answerRequestsWhileRefused();
        } else {
            startReader();
        }
    }
    emit stateChanged();
}

QString QueueServer::recordedRefusal() const
{
    if (m_where.host.isEmpty() || m_user.isEmpty() || !m_queues->onHost())
        return {};
    const auto refusal = SignonRefusals().find(m_where.host, m_user, m_password);
    return refusal ? SignonRefusals::notSentText(*refusal) : QString();
}

void QueueServer::tellSignonRefusal(const QString& text)
{
    // One refusal is told once, however many parts of the server meet it.
    const auto refusal = SignonRefusals().find(m_where.host, m_user, m_password);
    const QString key = refusal ? refusal->when.toString(Qt::ISODateWithMs) + refusal->kind : text;
    if (key == m_refusalTold)
        return;
    m_refusalTold = key;
    log(QStringLiteral("The host refused the sign-on: %1 Requests are answered \"Process Error\" until the "
                       "settings hold another user or password.")
            .arg(text));
    m_registration = Registration::Refused;
    setStatus(QStringLiteral("Host %1 refused the sign-on of user %2: store the current password in the settings.")
                  .arg(m_where.host, m_user));
    emit signonRefused(text);
}

void QueueServer::answerRequestsWhileRefused()
{
    if (m_answeringWhileRefused || !m_started || m_closing || m_shutDown || m_reader || m_run || m_replyPending)
        return;
    m_answeringWhileRefused = true;
    const std::shared_ptr<ServerQueues> queues = m_queues;
    auto entry = std::make_shared<QString>();
    auto timedOut = std::make_shared<bool>(false);
    const auto read = [queues, entry, timedOut] {
        try {
            QString sender;
            *entry = queues->readWithSender(QueueReader::kReadWaitSeconds, &sender);
        } catch (const DataQueueTimeout&) {
            *timedOut = true;
        }
    };
    m_calls->call(
        QStringLiteral("Reading a request while the sign-on is refused"),
        QueueReader::kReadWaitSeconds + kReadMarginSeconds, read,
        [this, entry, timedOut](const HostCallResult& result) {
            m_answeringWhileRefused = false;
            const QString reason = QStringLiteral("the host refused the sign-on of user %1 with the stored "
                                                  "password; the program was not started, since it would "
                                                  "sign on with it")
                                       .arg(m_user);
            // A request taken is always answered, even when new settings signed on meanwhile.
            if (result.ok() && !*timedOut && !isQuitEntry(*entry))
                refuseTakenRequest(*entry, reason);
            if (recordedRefusal().isEmpty() || !m_started || m_closing || m_shutDown)
                return;
            if (!result.ok()) {
                // The host calls' own session is gone too: requests wait in the queue for the
                // settings to change; nothing signs on meanwhile.
                if (!result.signonRefused)
                    log(QStringLiteral("Requests cannot be taken while the sign-on is refused: %1").arg(result.error));
                return;
            }
            answerRequestsWhileRefused();
        });
}

void QueueServer::beginEnd()
{
    if (m_endBy.isForever())
        m_endBy = QDeadlineTimer(std::chrono::seconds{kEndSeconds - kEndMarginSeconds});
    // A registration's FTP job may wait on the host for minutes: it stops now, before its host commands.
    if (m_ftpRunning)
        m_ftp->stopRunningJob();
    m_registrationRetry.stop();
}

bool QueueServer::ending() const
{
    return !m_endBy.isForever() || m_closing || m_shutDown;
}

std::chrono::milliseconds QueueServer::endShare(int seconds, int reserveSeconds) const
{
    const qint64 left = m_endBy.isForever() ? qint64(seconds) * 1000 : m_endBy.remainingTime() - reserveSeconds * 1000;
    return std::chrono::milliseconds{std::clamp<qint64>(left, 0, qint64(seconds) * 1000)};
}

void QueueServer::logEndStep(const QString& what, const QElapsedTimer& step, bool done)
{
    const double seconds = double(step.elapsed()) / 1000.0;
    log(done ? QStringLiteral("Ending: %1 after %2 s.").arg(what).arg(seconds, 0, 'f', 1)
             : QStringLiteral("Ending: %1 (gave up after %2 s).").arg(what).arg(seconds, 0, 'f', 1));
}

void QueueServer::close()
{
    if (m_closing && !requestRunning())
        return;
    beginEnd();
    m_closing = true;
    if (!m_waitingEntry.isEmpty()) {
        m_officeWait.stop();
        refuseTakenRequest(std::exchange(m_waitingEntry, QString()), QStringLiteral("the server was closing"), true);
    }
    if (m_run) {
        if (!m_closeGrace.isActive()) {
            // What follows the grace must still fit: ending the program, its reply and the steps of shutDown().
            const auto grace =
                endShare(kCloseRunGraceSeconds, ProgramRun::kTermGraceSeconds + kCloseReplySeconds + kEndStepsSeconds);
            log(QStringLiteral("Ending: waiting up to %1 s for the running request to finish.")
                    .arg(grace.count() / 1000.0, 0, 'f', 1));
            m_closeGrace.start(grace);
        }
        return;
    }
    if (m_replyPending) {
        const auto bound = endShare(kCloseReplySeconds, kEndStepsSeconds);
        log(QStringLiteral("Ending: the reply \"%1\" may still be tried for %2 s.")
                .arg(m_reply)
                .arg(bound.count() / 1000.0, 0, 'f', 1));
        m_replyDeadline = std::min(m_replyDeadline, QDeadlineTimer(bound));
        return;
    }
    QMetaObject::invokeMethod(this, &QueueServer::closeReady, Qt::QueuedConnection);
}

void QueueServer::shutDown()
{
    if (m_shutDown)
        return;
    beginEnd();
    m_shutDown = true;
    m_registrationRetry.stop();
    m_replyRetry.stop();
    QElapsedTimer step;
    step.start();
    if (m_reader) {
        stopReader();
        logEndStep(m_reader ? QStringLiteral("the reader was left behind") : QStringLiteral("the reader ended"), step,
                   true);
    }
    if (!m_waitingEntry.isEmpty())
        refuseTakenRequest(std::exchange(m_waitingEntry, QString()), QStringLiteral("the server ended"), true);
    if (m_run) {
        step.restart();
        m_run->end(QStringLiteral("the server ended"));
        // Kills what is left of its group and waits for the program (bounded by the run itself).
        delete std::exchange(m_run, nullptr);
        logEndStep(QStringLiteral("the running program was ended"), step, true);
    }
    // No office outlives the server; the queue pair's deletion keeps a share of the deadline.
    step.restart();
    const bool officeEnded = m_office->shutDown(endShare(WarmOffice::kStopSeconds, kEndQueueSeconds));
    logEndStep(officeEnded ? QStringLiteral("the office ended") : QStringLiteral("the office's thread did not end"),
               step, officeEnded);
    if (m_record.load(m_where))
        log(QStringLiteral("Ending: the request taken and not answered stays recorded in %1; it is answered after the "
                           "next start.")
                .arg(m_record.fileFor(m_where)));
    // The queue pair stays on the host: a host job may write at any moment, and deleting a queue loses what it
    // holds (entries written meanwhile, a reply the host job has not read yet). The next start serves them.
    if (!m_where.queue.isEmpty())
        log(QStringLiteral("Ending: the queue pair %1/%2 stays on the host with what it holds.")
                .arg(m_where.library, m_where.queue));
}

bool QueueServer::threadsLeftBehind()
{
    return QueueReader::runningCount() > 0 || HostCaller::leftBehindCount() > 0 || WarmOffice::threadLeftBehind();
}
