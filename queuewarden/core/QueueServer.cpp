#include "queuewarden/core/QueueServer.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/ReplyWriter.h"
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RunOutcome.h"
#include "queuewarden/core/SignonRefusalGate.h"
#include "queuewarden/core/ToolkitChatter.h"
#include "queuewarden/core/UnansweredRequest.h"
#include "queuewarden/core/WaitHeartbeat.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"
#include "shared/core/UnattendedMessages.h"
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
      m_settingsPath(std::move(settingsPath)), m_programDir(std::move(programDir)),
      m_registration(new Registration(m_queues, *m_calls, m_settingsPath, dialogs, this)),
      m_unanswered(new UnansweredRequest(this)), m_replies(new ReplyWriter(m_queues, *m_calls, *m_unanswered, this)),
      m_refusals(new SignonRefusalGate(m_queues, *m_calls, *m_registration, this)), m_office(new WarmOffice({}, this))
{
    connect(m_registration, &Registration::logLine, this, &QueueServer::logLine);
    connect(m_registration, &Registration::statusChanged, this, &QueueServer::setStatus);
    connect(m_registration, &Registration::captionChanged, this, &QueueServer::captionChanged);
    connect(m_registration, &Registration::logCleared, this, &QueueServer::logCleared);
    connect(m_registration, &Registration::runningChanged, this, &QueueServer::stateChanged);
    connect(m_registration, &Registration::signonRefused, this, &QueueServer::signonRefused);
    // A new request queue holds none of the "QUIT"s written to the one before.
    connect(m_registration, &Registration::requestQueueCreated, this, [this] { m_staleQuits = 0; });
    connect(m_registration, &Registration::registered, this, &QueueServer::onRegistered);
    connect(m_unanswered, &UnansweredRequest::logLine, this, &QueueServer::logLine);
    connect(m_replies, &ReplyWriter::logLine, this, &QueueServer::logLine);
    connect(m_replies, &ReplyWriter::signonRefused, m_refusals, &SignonRefusalGate::tell);
    connect(m_refusals, &SignonRefusalGate::logLine, this, &QueueServer::logLine);
    connect(m_refusals, &SignonRefusalGate::statusChanged, this, &QueueServer::setStatus);
    connect(m_refusals, &SignonRefusalGate::refused, this, &QueueServer::signonRefused);
    connect(m_refusals, &SignonRefusalGate::refusedRequest, this,
            [this](const QString& entry, const QString& why) { refuseTakenRequest(entry, why); });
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
    m_readWatch.setInterval(std::chrono::seconds{kReadWatchSeconds});
    connect(&m_readWatch, &QTimer::timeout, this, &QueueServer::watchRead);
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

void QueueServer::setRequestRecordPath(const QString& path)
{
    m_unanswered->setRecordPath(path);
}

void QueueServer::setUnattended(bool unattended)
{
    m_unattended = unattended;
    m_registration->setUnattended(unattended);
}

void QueueServer::onRegistered()
{
    m_recordChecked = false; // the next reader first answers what an earlier run left unanswered
    emit registered();
    if (m_started && !m_reader && !m_run && !m_replyPending)
        startReader();
}

void QueueServer::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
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
    if (m_registration->outcome() == Registration::Outcome::HostAway)
        log(QStringLiteral("Reading begins once the host answers and the registration gets through."));
    else if (!m_replyPending && !m_run && !m_reader)
        startReader(); // else reading begins once the reply due is written

    m_started = true;
    emit stateChanged();
    // After the first read has begun: the office starts in the background and delays nothing.
    m_office->start(ServerSettings::read(m_settingsPath).office);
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
    const QueueLocation& where = m_registration->where();
    m_reader = new QueueReader(m_queues, {where.host, where.library, queueNameFor(m_registration->user())}, this);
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
        m_refusals->tell(refusal);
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
    // Read once for the whole request: an edit made while it runs counts from the next one on.
    m_request = ServerSettings::read(m_settingsPath);
    if (!acceptSender(text, sender))
        return;
    log(entryForLog(text));
    if (isQuitEntry(text)) {
        // A stop waits for its own reader to read its "QUIT": one that reaches here came too late for its
        // reader, or was left in the kept queue by a server before this one. Either way it is not meant for
        // this reader. The server's own comes from its own sign-on.
        const QString self =
            m_registration->user().isEmpty() ? readHostSettings(IniFile(m_settingsPath)).user : m_registration->user();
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
    // Before the program starts: a server that dies from here on answers it at its next start.
    m_unanswered->taken(m_registration->where(), text);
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
    const SenderAllowList allowed = SenderAllowList::fromSetting(m_request.allowedSenders);
    // The server's own "QUIT" (a stop) comes from its own sign-on, whoever else is allowed.
    const bool ownQuit =
        isQuitEntry(text) && !sender.isEmpty() && sender.compare(m_registration->user(), Qt::CaseInsensitive) == 0;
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
    if (const QString refusal = m_refusals->recorded(); !refusal.isEmpty()) {
        m_refusals->tell(refusal);
        refuseTakenRequest(text,
                           QStringLiteral("the host refused the sign-on of user %1 with the stored password; "
                                          "the program was not started, since it would sign on with it")
                               .arg(m_registration->user()),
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
            replyToRequest(replyFor(kRunFailed));
            return;
        }
    }
    const ServerSettings& settings = m_request;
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
        m_office->giveBack(m_request.office);
    log(outcome.exitCode == kRunFailed ? QStringLiteral("Process Error: ") + outcomeForLog(outcome)
                                       : outcomeForLog(outcome));
    // Should the server die before the reply is written, the next start writes this one, not "Process Error".
    replyToRequest(replyFor(outcome, m_request.nonZeroExitIsError));
}

bool QueueServer::answerRecordedRequest()
{
    if (m_recordChecked || m_replyPending || m_run || !m_waitingEntry.isEmpty())
        return false;
    m_recordChecked = true;
    const QString reply = m_unanswered->earlierReply(m_registration->where());
    if (reply.isEmpty())
        return false;
    replyToRequest(reply);
    emit stateChanged();
    return true;
}

void QueueServer::refuseTakenRequest(const QString& entry, const QString& why, bool recorded)
{
    log(entryForLog(entry));
    log(QStringLiteral("Process Error: ") + why);
    m_replies->write(replyFor(kRunFailed), m_registration->where(), recorded);
}

void QueueServer::replyToRequest(const QString& reply)
{
    // The host job waits for this answer: no reader exists meanwhile, and the window takes no commands (the
    // request counts as running).
    m_replyPending = true;
    if (m_closing)
        m_replies->endBy(QDeadlineTimer(std::chrono::seconds{kCloseReplySeconds}));
    m_replies->write(reply, m_registration->where(), true, [this] { afterRequest(); });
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
        if (const QString refusal = m_refusals->recorded(); !refusal.isEmpty()) {
            m_refusals->tell(refusal);
            answerRequestsWhileRefused();
        } else {
            startReader();
        }
    }
    emit stateChanged();
}

bool QueueServer::mayReadWhileRefused() const
{
    return m_started && !m_closing && !m_shutDown && !m_reader && !m_run && !m_replyPending;
}

void QueueServer::answerRequestsWhileRefused()
{
    m_refusals->takeRequests(QueueReader::kReadWaitSeconds + kReadMarginSeconds,
                             [this] { return mayReadWhileRefused(); });
}

void QueueServer::beginEnd()
{
    if (m_endBy.isForever())
        m_endBy = QDeadlineTimer(std::chrono::seconds{kEndSeconds - kEndMarginSeconds});
    m_registration->abandon();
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
    if (m_replies->busy()) {
        const auto bound = endShare(kCloseReplySeconds, kEndStepsSeconds);
        log(QStringLiteral("Ending: the reply \"%1\" may still be tried for %2 s.")
                .arg(m_replies->first())
                .arg(bound.count() / 1000.0, 0, 'f', 1));
        m_replies->endBy(QDeadlineTimer(bound));
    }
    if (m_replyPending)
        return;
    QMetaObject::invokeMethod(this, &QueueServer::closeReady, Qt::QueuedConnection);
}

void QueueServer::shutDown()
{
    if (m_shutDown)
        return;
    beginEnd();
    m_shutDown = true;
    QElapsedTimer step;
    step.start();
    if (m_reader) {
        stopReader();
        logEndStep(m_reader ? QStringLiteral("the reader was left behind") : QStringLiteral("the reader ended"), step,
                   true);
    }
    if (!m_waitingEntry.isEmpty())
        refuseTakenRequest(std::exchange(m_waitingEntry, QString()), QStringLiteral("the server ended"), true);
    // At the program's end nothing waits for an event loop any more: what is due gets its last try now.
    m_replies->finish(QDeadlineTimer(endShare(HostCaller::kLongestCallSeconds, 0)));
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
    m_unanswered->noteAtEnd(m_registration->where());
    const QueueLocation& where = m_registration->where();
    // The queue pair stays on the host: a host job may write at any moment, and deleting a queue loses what it
    // holds (entries written meanwhile, a reply the host job has not read yet). The next start serves them.
    if (!where.queue.isEmpty())
        log(QStringLiteral("Ending: the queue pair %1/%2 stays on the host with what it holds.")
                .arg(where.library, where.queue));
}

bool QueueServer::threadsLeftBehind()
{
    return QueueReader::runningCount() > 0 || HostCaller::leftBehindCount() > 0 || WarmOffice::threadLeftBehind();
}
