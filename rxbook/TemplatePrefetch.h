#pragma once

#include "TemplateFetch.h"
#include "ftp/FtpSession.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Fetches the templates of the workbooks to come on a thread of its own while the office works on the current
// one, so that a transfer is no longer waited for between two workbooks. The host sees the same jobs in the
// same order as without it: one job per workbook, one at a time, in the order of the workbooks, at most
// `ahead` workbooks beyond the one being printed. A fetch ahead writes to a hidden file beside its output and
// is renamed over the output only at its workbook's turn, so a run that ends before that turn leaves the
// output folder as it would have been without it.
//
// After the first fetch that does not go through completely, nothing more is fetched ahead: the later
// workbooks are fetched at their turn, as without it, so that settings corrected in the setup dialog apply
// and a rejected sign-on is not repeated behind the user's back.
//
// Lives on the thread that prints (the GUI thread); only the transfers run on the worker. The wait for a fetch
// at its turn is bounded by the fetch's own time-outs (connection, each reply, a stalled transfer), as when it
// runs at its turn. A cancelled fetch stops within about a second; should it not within kStopWaitSeconds, that
// is logged and the wait goes on, since the worker uses this object and may not outlive it.
class TemplatePrefetch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultAhead = 2;
    // A cancelled fetch stops within about a second (libcurl checks the flag that often).
    static constexpr int kStopWaitSeconds = 10;

    // The job for a fetch, from the settings as they are at that moment; nothing when the fetch cannot be
    // prepared (it is then left to its turn, and nothing after it is fetched ahead either).
    using JobMaker = std::function<std::optional<FtpJob>(const QString& fromPath, const QString& toPath)>;

    // `session` gives the time-outs and must outlive this object; `ahead` (at least 1) bounds how many
    // workbooks beyond the one being printed may have their template fetched or on the way.
    TemplatePrefetch(const FtpSession& session, JobMaker makeJob, int ahead = kDefaultAhead, QObject* parent = nullptr);
    // finish()
    ~TemplatePrefetch() override;

    // The run's template copies, in the order their turns will come; starts fetching the first ones. Once
    // per object.
    void start(const QList<TemplateFetch>& fetches);

    // At a workbook's turn: when `job` is the next one of the run and was fetched ahead, waits for it to end
    // if it has not, hands its log entries to `log` in order, moves its file to job.localFile and returns
    // its result, which reads as if the job had run now. Nothing when it must run now: it was never fetched
    // ahead, or it is not the job that was prepared (then all fetching ahead ends). Rethrows what the job
    // threw. Moves the window on by one workbook.
    std::optional<FtpResult> take(const FtpJob& job, const std::function<void(const QString&)>& log);

    // Ends the fetching ahead: cancels a transfer under way, waits for the worker (bounded, see
    // kStopWaitSeconds) and removes every file fetched ahead whose turn did not come. Later take() calls
    // return nothing. Idempotent.
    void finish();

    // Whether the worker thread exists (false after finish()).
    bool isRunning() const { return m_worker.joinable(); }
    // How many results take() handed over from fetches ahead.
    int handedOver() const { return m_handedOver; }

    // The hidden file beside `toPath` that the fetch ahead of the run's workbook `index` (from 0) writes.
    static QString aheadPath(const QString& toPath, std::size_t index);

signals:
    // The fetch ahead of workbook `index` ended (posted from the worker).
    void fetchEnded(qsizetype index);

private:
    enum class State { Waiting, Queued, Running, Done, Taken, Dropped };

    struct Slot
    {
        TemplateFetch fetch;
        std::optional<FtpJob> job;
        State state = State::Waiting;
        QStringList log;
        FtpResult result;
        std::exception_ptr error;
    };

    // Prepares and queues the fetches that the window now allows. Caller holds no lock.
    void admit();
    // The worker's loop: runs the queued fetches in order until told to stop.
    void work();
    // The first queued slot, or -1. Caller holds m_mutex.
    int nextQueued() const;
    // Waits until the fetch of slot `index` has ended, keeping the event loop running.
    void waitUntilDone(std::size_t index);
    // Moves the file `fetched` over the job's output; a failure makes the result a failed transfer.
    static void handOver(const FtpJob& job, const QString& fetched, FtpResult& result);

    const FtpSession& m_session;
    JobMaker m_makeJob;
    const int m_ahead;

    std::vector<Slot> m_slots;
    std::size_t m_turn = 0;     // the next slot take() hands over
    std::size_t m_admitted = 0; // slots prepared so far
    int m_handedOver = 0;
    bool m_finished = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;      // the worker: something queued, or stop
    std::condition_variable m_ended;     // finish(): the worker left its loop
    std::condition_variable m_fetchDone; // take(): a fetch ended
    bool m_halted = false;               // nothing more is fetched ahead
    bool m_stopping = false;
    bool m_workerEnded = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;
};
