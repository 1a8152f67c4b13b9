#include "queuewarden/core/HostCaller.h"

#include "queuewarden/core/WaitHeartbeat.h"

#include "shared/core/UserError.h"

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {
// Shared by all HostCallers and atomic, as calling threads raise it and the abandoned workers
// lower it, each under a different worker's mutex.
std::atomic<int> g_leftBehind{0};
// The thread's name in process tools (at most 15 characters).
constexpr const char* kWorkerThreadName = "hostCalls";
} // namespace

struct HostCallTask
{
    HostCaller::Job job;
    std::function<void(const HostCallResult&)> report; // called on the worker once the job returned
};

struct HostCallWorker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<HostCallTask> tasks;
    bool leaving = false;    // ends after the call it is in
    bool busy = false;       // in a call
    bool leftBehind = false; // counted in g_leftBehind until it ends
    std::thread thread;

    static void run(const std::shared_ptr<HostCallWorker>& self)
    {
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        for (;;) {
            HostCallTask task;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->leaving || !self->tasks.empty(); });
                if (self->leaving)
                    break;
                task = std::move(self->tasks.front());
                self->tasks.pop_front();
                self->busy = true;
            }
            HostCallResult result;
            bool failed = true;
            try {
                task.job();
                failed = false;
            } catch (const HostUnreachable& e) {
                result.error = e.text();
                result.hostAway = true;
            } catch (const SignonRefused& e) {
                result.error = e.text();
                result.signonRefused = true;
            } catch (const std::exception& e) {
                result.error = errorText(e);
            } catch (...) {
                // Reported as an unknown error below: the caller still gets its answer.
            }
            if (failed && result.error.isEmpty())
                result.error = QStringLiteral("unknown error");
            task.report(result);
            std::lock_guard lock(self->mutex);
            self->busy = false;
        }
        std::lock_guard lock(self->mutex);
        if (self->leftBehind)
            --g_leftBehind;
    }

    void enqueue(HostCallTask task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_all();
    }

    static std::shared_ptr<HostCallWorker> start()
    {
        auto worker = std::make_shared<HostCallWorker>();
        worker->thread = std::thread([worker] { run(worker); });
        return worker;
    }

    // Asks the worker to end after its current call and returns what was still queued. An idle worker is
    // joined; a busy one is left to end by itself.
    std::deque<HostCallTask> leave()
    {
        std::deque<HostCallTask> queued;
        bool join = false;
        {
            std::lock_guard lock(mutex);
            leaving = true;
            queued.swap(tasks);
            // Decided under the lock that also sets leaving. A worker idle now can take no new
            // task, so the join below is short; joining a busy one could block as long as its call
            // hangs.
            join = !busy;
            if (busy) {
                leftBehind = true;
                ++g_leftBehind;
            }
        }
        wake.notify_all();
        if (join)
            thread.join();
        else
            thread.detach();
        return queued;
    }
};

// Where a worker's reports go: the caller while it lives, nowhere afterwards.
struct HostCallRelay
{
    std::mutex mutex;
    HostCaller* receiver = nullptr;
};

HostCaller::HostCaller(QObject* parent)
    : QObject(parent), m_worker(HostCallWorker::start()), m_relay(std::make_shared<HostCallRelay>())
{
    m_relay->receiver = this;
}

// The receiver is cleared first. A report under way has either queued its event already, which Qt
// discards with this object, or finds null. Calls still pending end without their done being
// called.
HostCaller::~HostCaller()
{
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->receiver = nullptr;
    }
    m_worker->leave();
    for (const Pending& pending : std::as_const(m_pending))
        delete pending.timer;
}

QString HostCaller::overdueText(const QString& what, qint64 milliseconds)
{
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 5000 ms stays 5.
    return QStringLiteral("%1: the host did not answer within %2 s.").arg(what).arg((milliseconds + 999) / 1000);
}

int HostCaller::leftBehindCount()
{
    return g_leftBehind;
}

void HostCaller::post(quint64 id, Job job)
{
    const std::shared_ptr<HostCallRelay> relay = m_relay;
    HostCallTask task;
    task.job = std::move(job);
    task.report = [relay, id](const HostCallResult& result) {
        // Held while the event is queued, so the destructor cannot finish in between. The queued
        // connection makes the done function run on this object's thread, not on the worker.
        std::lock_guard lock(relay->mutex);
        if (HostCaller* receiver = relay->receiver)
            QMetaObject::invokeMethod(
                receiver, [receiver, id, result] { receiver->onJobDone(id, result); }, Qt::QueuedConnection);
    };
    m_worker->enqueue(std::move(task));
}

// Returns at once. The limit counts from here, so time spent queued behind other calls uses it up
// too.
void HostCaller::call(const QString& what, int seconds, Job job, Done done)
{
    const quint64 id = m_nextId++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id, what, seconds] { onOverdue(id, what, seconds); });
    m_pending.insert(id, Pending{std::move(done), timer});
    timer->start(std::chrono::seconds{seconds});
    post(id, std::move(job));
}

void HostCaller::onJobDone(quint64 id, const HostCallResult& result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // reported overdue already
    // Copied and erased before done runs, because done may start another call and change the map.
    const Pending pending = it.value();
    m_pending.erase(it);
    pending.timer->deleteLater();
    pending.done(result);
}

void HostCaller::onOverdue(quint64 id, const QString& what, int seconds)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const Pending pending = it.value();
    m_pending.erase(it);
    pending.timer->deleteLater();
    // Comes before done, so a call made from there goes to the fresh worker instead of queuing
    // behind the hanging one.
    replaceWorker();
    pending.done(HostCallResult{overdueText(what, qint64(seconds) * 1000), true});
}

// Tasks that had not started keep their order and their running timers: with A hanging and B and C
// queued, the new worker runs B, then C.
void HostCaller::replaceWorker()
{
    std::deque<HostCallTask> queued = m_worker->leave();
    m_worker = HostCallWorker::start();
    for (HostCallTask& task : queued)
        m_worker->enqueue(std::move(task));
}

HostCallResult HostCaller::callAndWait(const QString& what, QDeadlineTimer deadline, Job job)
{
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HostCallResult result;
    };
    const auto outcome = std::make_shared<Outcome>();
    HostCallTask task;
    task.job = std::move(job);
    task.report = [outcome](const HostCallResult& result) {
        std::lock_guard lock(outcome->mutex);
        outcome->finished = true;
        outcome->result = result;
        outcome->done.notify_all();
    };
    m_worker->enqueue(std::move(task));
    const qint64 allowed = std::max<qint64>(0, deadline.remainingTime());
    std::unique_lock lock(outcome->mutex);
    // In slices, each followed by the service's keep-alive: the wait is bounded, the event loop is not hung.
    for (;;) {
        const qint64 left = std::max<qint64>(0, deadline.remainingTime());
        const qint64 slice = std::min<qint64>(left, waitheartbeat::kSliceMs);
        if (outcome->done.wait_for(lock, std::chrono::milliseconds{slice}, [&] { return outcome->finished; }))
            return outcome->result;
        if (left <= slice)
            break;
        lock.unlock();
        waitheartbeat::beat();
        lock.lock();
    }
    lock.unlock();
    replaceWorker();
    return HostCallResult{overdueText(what, allowed), true};
}
