#include "queuewarden/core/QueueServer.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/ReplyWriter.h"
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RequestRun.h"
#include "queuewarden/core/RunOutcome.h"
#include "queuewarden/core/SenderCheck.h"
#include "queuewarden/core/SignonRefusalGate.h"
#include "queuewarden/core/WaitHeartbeat.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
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
    const QDeadlineTimer quitBy = m_shutDown ? QDeadlineTimer(m_endBy.share(kQuitWriteSeconds, 0))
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
    const std::chrono::milliseconds readerBound = m_shutDown ? m_endBy.share(kReaderStopSeconds, kEndStepsSeconds)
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
            m_registration->user().isEmpty() ? HostConnection::read(m_settingsPath).user : m_registration->user();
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
        return;
    }
    startRun(text);
}

bool QueueServer::acceptSender(const QString& text, const QString& sender)
{
    const QString refusal = sendercheck::refusal(text, sender, m_registration->user(), m_request.allowedSenders);
    if (refusal.isEmpty())
        return true;
    log(entryForLog(text));
    log(refusal);
    if (isQuitEntry(text)) {
        startReader();
        emit stateChanged();
    } else {
        afterRequest();
    }
    return false;
}

void QueueServer::startRun(const QString& text)
{
    if (m_closing) {
        refuseTakenRequest(text, QStringLiteral("the server was closing"), true);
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
        return;
    }
    if (const QString refusal = m_unattended ? RequestRun::unattendedRefusal(text) : QString(); !refusal.isEmpty()) {
        log(QStringLiteral("Process Error: ") + refusal);
        replyToRequest(replyFor(kRunFailed));
        return;
    }
    m_run = new RequestRun(text, m_request, m_programDir, *m_office, m_unattended, this);
    connect(m_run, &RequestRun::finished, this, &QueueServer::onRunFinished);
    connect(m_run, &RequestRun::logLine, this, &QueueServer::logLine);
    emit stateChanged();
    m_run->start();
}

void QueueServer::onRunFinished(const RunOutcome& outcome)
{
    m_run->deleteLater();
    m_run = nullptr;
    m_closeGrace.stop();
    log(outcome.exitCode == kRunFailed ? QStringLiteral("Process Error: ") + outcomeForLog(outcome)
                                       : outcomeForLog(outcome));
    // Should the server die before the reply is written, the next start writes this one, not "Process Error".
    replyToRequest(replyFor(outcome, m_request.nonZeroExitIsError));
}

bool QueueServer::answerRecordedRequest()
{
    if (m_recordChecked || m_replyPending || m_run)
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
    if (recorded)
        replyToRequest(replyFor(kRunFailed));
    else
        m_replies->write(replyFor(kRunFailed), m_registration->where(), false);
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

void QueueServer::answerRequestsWhileRefused()
{
    m_refusals->takeRequests(QueueReader::kReadWaitSeconds + kReadMarginSeconds, [this] {
        return m_started && !m_closing && !m_shutDown && !m_reader && !m_run && !m_replyPending;
    });
}

void QueueServer::beginEnd()
{
    m_endBy.begin(kEndSeconds - kEndMarginSeconds);
    m_registration->abandon();
}

void QueueServer::close()
{
    if (m_closing && !requestRunning())
        return;
    beginEnd();
    m_closing = true;
    // A request that waits for the office is not started any more: it is answered at once.
    if (m_run && m_run->waitingForOffice())
        m_run->end(QStringLiteral("the server was closing"));
    if (m_run) {
        if (!m_closeGrace.isActive()) {
            // What follows the grace must still fit: ending the program, its reply and the steps of shutDown().
            const auto grace = m_endBy.share(kCloseRunGraceSeconds,
                                             ProgramRun::kTermGraceSeconds + kCloseReplySeconds + kEndStepsSeconds);
            log(QStringLiteral("Ending: waiting up to %1 s for the running request to finish.")
                    .arg(grace.count() / 1000.0, 0, 'f', 1));
            m_closeGrace.start(grace);
        }
        return;
    }
    if (m_replies->busy()) {
        const auto bound = m_endBy.share(kCloseReplySeconds, kEndStepsSeconds);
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
    // Nothing waits for an event loop any more: what is due gets its try now, and so does what the steps below
    // refuse.
    m_replies->finish(QDeadlineTimer(m_endBy.share(HostCaller::kLongestCallSeconds, 0)));
    QElapsedTimer step;
    step.start();
    if (m_reader) {
        stopReader();
        log(EndDeadline::stepText(
            m_reader ? QStringLiteral("the reader was left behind") : QStringLiteral("the reader ended"), step, true));
    }
    if (m_run && m_run->waitingForOffice()) {
        refuseTakenRequest(m_run->entry(), QStringLiteral("the server ended"), true);
        delete std::exchange(m_run, nullptr);
    }
    if (m_run) {
        step.restart();
        m_run->end(QStringLiteral("the server ended"));
        // Kills what is left of its group and waits for the program (bounded by the run itself).
        delete std::exchange(m_run, nullptr);
        log(EndDeadline::stepText(QStringLiteral("the running program was ended"), step, true));
    }
    // No office outlives the server; the steps after it keep a share of the deadline.
    step.restart();
    const bool officeEnded = m_office->shutDown(m_endBy.share(WarmOffice::kStopSeconds, kEndQueueSeconds));
    log(EndDeadline::stepText(officeEnded ? QStringLiteral("the office ended")
                                          : QStringLiteral("the office's thread did not end"),
                              step, officeEnded));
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
