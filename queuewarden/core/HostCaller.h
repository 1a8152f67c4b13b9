#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// How a host call ended: ok, or failed with the error's text; hostAway when the host was not reached at all
// (HostUnreachable) or did not answer within the call's bound.
struct HostCallResult
{
    QString error;
    bool hostAway = false;
    bool signonRefused = false; // the host refused the worker's sign-on (now or before): never tried again
    bool ok() const { return error.isEmpty(); }
};

struct HostCallWorker;
struct HostCallRelay;
class QTimer;

// Runs the server's host calls (queue writes, the queue pair's creation and deletion) on a thread of its own,
// so that the thread that calls never waits on the host longer than a bound it names. The worker's thread
// opens its own connection (the host-access layer keeps one per thread) and keeps it between calls.
//
// A call that has not returned at its bound is reported as failed; its worker is left behind with whatever
// it waits for (it ends when the host answers or the process ends), and the calls queued behind it move to
// a new worker with a new connection. Nothing here retries.
class HostCaller : public QObject
{
    Q_OBJECT

public:
    // The longest the window thread waits for one host call (the queue pair at registration, one try of a
    // reply); a call still running then counts as failed (the host did not answer).
    static constexpr int kLongestCallSeconds = 30;

    // Runs on the worker; throws on failure (the exception's text is the error).
    using Job = std::function<void()>;
    // On the caller's thread, from its event loop.
    using Done = std::function<void(const HostCallResult& result)>;

    explicit HostCaller(QObject* parent = nullptr);
    // Ends an idle worker; one that is still in a call is left behind. Reports nothing more.
    ~HostCaller() override;

    // Runs job on the worker. done comes exactly once, never from inside call(): with the job's error, or
    // with a text that names `what` and the bound when the job has not returned within seconds.
    void call(const QString& what, int seconds, Job job, Done done);
    // Runs job on the worker and waits for it up to the deadline without turning the event loop (for the
    // program's end, and short steps whose bound is small).
    HostCallResult callAndWait(const QString& what, QDeadlineTimer deadline, Job job);

    // The text of a call that did not return in time.
    static QString overdueText(const QString& what, qint64 milliseconds);
    // How many workers of this process are still in a call they were left behind in.
    static int leftBehindCount();

private:
    struct Pending
    {
        Done done;
        QTimer* timer;
    };
    void post(quint64 id, Job job);
    void onJobDone(quint64 id, const HostCallResult& result);
    void onOverdue(quint64 id, const QString& what, int seconds);
    // Leaves the current worker with the call it is in; what was queued behind it goes to a new one.
    void replaceWorker();

    std::shared_ptr<HostCallWorker> m_worker;
    std::shared_ptr<HostCallRelay> m_relay;
    QHash<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
};
