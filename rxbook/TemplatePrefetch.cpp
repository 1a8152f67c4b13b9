#include "TemplatePrefetch.h"

#include "StepTimes.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

TemplatePrefetch::TemplatePrefetch(const FtpSession& session, JobMaker makeJob, int ahead, QObject* parent)
    : QObject(parent), m_session(session), m_makeJob(std::move(makeJob)), m_ahead(std::max(ahead, 1))
{
}

TemplatePrefetch::~TemplatePrefetch()
{
    finish();
}

QString TemplatePrefetch::aheadPath(const QString& toPath, std::size_t index)
{
    // Numbered, so that two workbooks of one run with the same output never share it.
    const QFileInfo output(toPath);
    return output.dir().filePath(QStringLiteral(".%1.ahead%2").arg(output.fileName()).arg(index));
}

void TemplatePrefetch::start(const QList<TemplateFetch>& fetches)
{
    if (!m_slots.empty() || m_finished)
        return;
    // Sized once, before the worker exists: it keeps references to the slots.
    m_slots.reserve(static_cast<std::size_t>(fetches.size()));
    for (const TemplateFetch& fetch : fetches)
        m_slots.push_back(Slot{fetch, std::nullopt, State::Waiting, {}, {}, {}});
    admit();
}

void TemplatePrefetch::admit()
{
    // While workbook m_turn - 1 is printed, the next m_ahead ones may be fetched.
    const std::size_t limit = std::min(m_slots.size(), m_turn + static_cast<std::size_t>(m_ahead));
    bool queued = false;
    while (!m_finished && m_admitted < limit) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_halted)
                break;
        }
        Slot& slot = m_slots[m_admitted];
        // The settings are read here, on the printing thread, as the fetch at the turn reads them.
        std::optional<FtpJob> job = m_makeJob(slot.fetch.fromPath, slot.fetch.toPath);
        if (job)
            QDir().mkpath(QFileInfo(job->localFile).absolutePath());
        const std::lock_guard lock(m_mutex);
        if (!job) {
            m_halted = true;
            break;
        }
        slot.job = std::move(job);
        slot.state = State::Queued;
        ++m_admitted;
        queued = true;
    }
    if (!queued)
        return;
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    m_wake.notify_one();
}

int TemplatePrefetch::nextQueued() const
{
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].state == State::Queued)
            return static_cast<int>(i);
    return -1;
}

void TemplatePrefetch::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || (!m_halted && nextQueued() >= 0); });
        if (m_stopping)
            break;
        const auto index = static_cast<std::size_t>(nextQueued());
        Slot& slot = m_slots[index];
        slot.state = State::Running;
        FtpJob job = *slot.job;
        job.localFile = aheadPath(job.localFile, index);
        lock.unlock();

        QStringList log;
        FtpResult result;
        std::exception_ptr error;
        try {
            result = m_session.runHere(
                job, [&log](const QString& entry) { log << entry; }, &m_cancel);
        } catch (...) {
            error = std::current_exception();
        }
        steptimes::mark(QStringLiteral("fetched ahead"));

        lock.lock();
        slot.log = std::move(log);
        slot.result = std::move(result);
        slot.error = error;
        slot.state = State::Done;
        if (error || !slot.result.ok)
            m_halted = true;
        m_fetchDone.notify_all();
        const auto ended = static_cast<qsizetype>(index);
        QMetaObject::invokeMethod(
            this, [this, ended] { emit fetchEnded(ended); }, Qt::QueuedConnection);
    }
    m_workerEnded = true;
    m_ended.notify_all();
}

void TemplatePrefetch::waitUntilDone(std::size_t index)
{
    const Slot& slot = m_slots[index];
    const auto done = [&slot] { return slot.state == State::Done; };
    QEventLoop loop;
    connect(this, &TemplatePrefetch::fetchEnded, &loop, [&loop, index](qsizetype ended) {
        if (static_cast<std::size_t>(ended) == index)
            loop.quit();
    });
    {
        const std::lock_guard lock(m_mutex);
        if (done())
            return;
    }
    // The end is posted after the state is set, so it cannot slip between the test above and the loop.
    loop.exec();
    // The loop also ends when the program is told to quit; the fetch is then waited for without it.
    std::unique_lock lock(m_mutex);
    m_fetchDone.wait(lock, done);
}

std::optional<FtpResult> TemplatePrefetch::take(const FtpJob& job, const std::function<void(const QString&)>& log)
{
    if (m_finished || m_turn >= m_slots.size())
        return std::nullopt;
    const std::size_t index = m_turn++;
    Slot& slot = m_slots[index];
    if (!slot.job)
        return std::nullopt;
    if (*slot.job != job) {
        // Settings or rows changed since the fetch was prepared: what was fetched is not what the turn asks.
        finish();
        return std::nullopt;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (slot.state == State::Queued && m_halted) {
            slot.state = State::Dropped;
            return std::nullopt;
        }
    }
    waitUntilDone(index);
    slot.state = State::Taken;
    ++m_handedOver;
    admit();

    for (const QString& entry : std::as_const(slot.log))
        log(entry);
    if (slot.error)
        std::rethrow_exception(slot.error);
    FtpResult result = slot.result;
    handOver(job, aheadPath(job.localFile, index), result);
    return result;
}

void TemplatePrefetch::handOver(const FtpJob& job, const QString& fetched, FtpResult& result)
{
    if (!result.transferred) {
        // The user knows the output file, not the hidden one beside it.
        result.errorText.replace(fetched, job.localFile);
        QFile::remove(fetched);
        return;
    }
    std::error_code error;
    // Replaces an older output file in one step, as a fetch at the turn does.
    std::filesystem::rename(std::filesystem::path(fetched.toStdU16String()),
                            std::filesystem::path(job.localFile.toStdU16String()), error);
    if (!error)
        return;
    QFile::remove(fetched);
    result.transferred = false;
    result.ok = false;
    result.failedStage = FtpResult::Stage::Transfer;
    result.errorText =
        QStringLiteral("Cannot write %1: %2").arg(job.localFile, QString::fromLocal8Bit(error.message()));
}

void TemplatePrefetch::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        m_stopping = true;
        m_cancel = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) {
        std::unique_lock lock(m_mutex);
        if (!m_ended.wait_for(lock, std::chrono::seconds(kStopWaitSeconds), [this] { return m_workerEnded; }))
            qWarning("A template fetch ahead did not stop within %d s of being cancelled; waiting for it to end.",
                     kStopWaitSeconds);
        lock.unlock();
        // The worker uses this object's slots, so it may not outlive it.
        m_worker.join();
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].job && m_slots[i].state != State::Taken)
            QFile::remove(aheadPath(m_slots[i].job->localFile, i));
    }
}
