#include "queuewarden/core/WarmOffice.h"

#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/office/KeptOffice.h"
#include "shared/office/OfficeProcess.h"

#include <QElapsedTimer>
#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace {

// After the office was killed, the job under way still runs out its own bounds (a start or a call given up on);
// this is added to the longest of them.
constexpr int kKilledWaitSeconds = 5;
// The least a killed office's job is given to notice, whatever is left of the bound.
constexpr int kKilledGraceMs = 500;

std::atomic<int> g_threadsLeftBehind{0};

} // namespace

bool WarmOffice::threadLeftBehind()
{
    return g_threadsLeftBehind > 0;
}

WarmOffice::WarmOffice(KeptOffice::Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("warm office"));
    m_jobs = new QObject;
    m_jobs->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_jobs, &QObject::deleteLater);
    m_thread->start();
    m_idleCheck.setInterval(std::chrono::seconds{kIdleCheckSeconds});
    connect(&m_idleCheck, &QTimer::timeout, this, [this] {
        if (m_state == State::Ready)
            beginCheck(m_settings);
    });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_state == State::Failed && m_settings.keepWarm)
            beginStart(QStringLiteral("The office is started again."));
    });
}

WarmOffice::~WarmOffice()
{
    shutDown();
}

void WarmOffice::post(std::function<void()> job)
{
    // Runs in the office's thread, one job after the other.
    QMetaObject::invokeMethod(m_jobs, std::move(job), Qt::QueuedConnection);
}

void WarmOffice::setState(State state)
{
    m_state = state;
    if (state == State::Ready)
        m_idleCheck.start();
    else
        m_idleCheck.stop();
}

void WarmOffice::start(const Settings& settings)
{
    if (m_shutDown)
        return;
    m_settings = settings;
    if (!settings.keepWarm) {
        if (m_state == State::Ready)
            beginCheck(settings); // ends it: keepWarm is off
        else if (m_state == State::Failed)
            setState(State::Off);
        return;
    }
    if (m_state == State::Off)
        beginStart(QStringLiteral("Starting the office that requests use."));
}

void WarmOffice::beginStart(const QString& why)
{
    emit logLine(why);
    setState(State::Starting);
    m_pipe.clear();
    post([this] {
        QElapsedTimer clock;
        clock.start();
        if (!m_office)
            m_office = new KeptOffice(m_options);
        bool ok = false;
        QString error;
        try {
            m_office->start();
            ok = true;
        } catch (const UserError& e) {
            error = e.text();
        }
        const QString pipe = ok ? m_office->pipeName() : QString();
        const qint64 pid = ok ? m_office->processId() : 0;
        m_officePid = pid;
        const qint64 ms = clock.elapsed();
        QMetaObject::invokeMethod(
            this, [=, this] { onStarted(ok, pipe, pid, ms, error); }, Qt::QueuedConnection);
    });
}

void WarmOffice::onStarted(bool ok, const QString& pipe, qint64 pid, qint64 startMs, const QString& error)
{
    if (m_shutDown)
        return;
    if (!ok) {
        setState(State::Failed);
        emit logLine(QStringLiteral("The office could not be started: %1. Requests start an office of their own; "
                                    "the next try is in %2 s.")
                         .arg(error)
                         .arg(kRetrySeconds));
        m_retry.start(std::chrono::seconds{kRetrySeconds});
    } else {
        m_pipe = pipe;
        setState(State::Ready);
        emit logLine(QStringLiteral("The office is ready (process %1, %2 ms).").arg(pid).arg(startMs));
    }
    emit settled();
}

QString WarmOffice::lend()
{
    if (m_state != State::Ready)
        return {};
    if (!OfficeProcess::isAlive(m_officePid.load())) {
        // It died while idle: this program starts its own, the next one finds a new office.
        beginStart(QStringLiteral("The office has ended; it is started again."));
        return {};
    }
    setState(State::Lent);
    return m_pipe;
}

void WarmOffice::giveBack(const Settings& settings)
{
    if (m_state != State::Lent)
        return;
    m_settings = settings;
    beginCheck(settings);
}

void WarmOffice::beginCheck(const Settings& settings)
{
    setState(State::Checking);
    post([this, settings] {
        QString restart; // why it is started again; empty: it stays
        int leftOpen = 0;
        bool end = !settings.keepWarm;
        if (m_office && !end) {
            const KeptOffice::Health health = m_office->check();
            const int workbooks = m_office->workbooksLoaded();
            const qint64 megabytes = m_office->residentKiB() / 1024;
            if (!health.answers)
                restart = QStringLiteral("The office does not answer (%1); it is started again.").arg(health.problem);
            else if (settings.recycleWorkbooks > 0 && workbooks >= settings.recycleWorkbooks)
                restart = QStringLiteral("The office has loaded %1 workbooks; it is started afresh.").arg(workbooks);
            else if (settings.recycleMegabytes > 0 && megabytes >= settings.recycleMegabytes)
                restart = QStringLiteral("The office uses %1 MB; it is started afresh.").arg(megabytes);
            leftOpen = health.leftOpen;
        }
        if ((end || !restart.isEmpty()) && m_office) {
            m_office->stop();
            m_officePid = 0;
        }
        QMetaObject::invokeMethod(
            this,
            [this, end, restart, leftOpen] {
                if (m_shutDown)
                    return;
                if (leftOpen > 0 && restart.isEmpty())
                    emit logLine(QStringLiteral("%1 workbook(s) left open in the office were closed.").arg(leftOpen));
                if (end) {
                    m_pipe.clear();
                    setState(State::Off);
                    emit logLine(QStringLiteral("The office was ended: %1=0.")
                                     .arg(QLatin1String(ServerSettings::kKeepOfficeWarmKey)));
                    emit settled();
                } else if (!restart.isEmpty()) {
                    beginStart(restart);
                } else {
                    setState(State::Ready);
                    emit settled();
                }
            },
            Qt::QueuedConnection);
    });
}

bool WarmOffice::shutDown(std::chrono::milliseconds bound)
{
    if (m_shutDown)
        return true;
    m_shutDown = true;
    QDeadlineTimer deadline(bound);
    m_idleCheck.stop();
    m_retry.stop();
    // A start or check under way would hold the stop up: the office is ended by force at once then.
    const bool busy = settling();
    if (busy && m_officePid > 0)
        ::kill(-static_cast<pid_t>(m_officePid.load()), SIGKILL);
    auto done = std::make_shared<QSemaphore>();
    post([this, done] {
        delete m_office; // asks the office to end, within a bound, and removes its files
        m_office = nullptr;
        m_officePid = 0;
        done->release();
    });
    // A job under way ends soon after its office was killed, at the latest when its own bound is over.
    const int jobSeconds = std::max(m_options.startSeconds, m_options.answerSeconds) + kKilledWaitSeconds;
    const auto remaining = [&deadline] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    if (!done->tryAcquire(1, std::min(kStopSeconds * 1000, remaining()))) {
        if (const qint64 pid = m_officePid.load(); pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        // A killed office's job needs a moment to notice, even when the bound is over.
        if (!done->tryAcquire(1, std::max(kKilledGraceMs, std::min(jobSeconds * 1000, remaining()))))
            emit logLine(QStringLiteral("The office's thread did not end within its stop's bound."));
    }
    m_thread->quit();
    // The office ends with its thread in any case (parent-death signal).
    const bool ended = m_thread->wait(QDeadlineTimer(std::max(kKilledGraceMs, remaining())));
    if (ended) {
        delete m_thread;
    } else {
        // Destroying a running thread would end the whole program: it is left to the process's end.
        ++g_threadsLeftBehind;
        connect(
            m_thread, &QThread::finished, m_thread, [] { --g_threadsLeftBehind; }, Qt::DirectConnection);
    }
    m_thread = nullptr;
    m_state = State::Off;
    m_pipe.clear();
    return ended;
}
