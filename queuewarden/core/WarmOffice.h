#pragma once

#include "queuewarden/core/ServerSettings.h"
#include "shared/office/KeptOffice.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

// The office the server keeps warm for the programs it starts, so that a request does not wait for an office to
// start. The office runs in a thread of its own (every call into it blocks); nothing here blocks the caller
// except shutDown(), which has a bound.
//
// One program at a time: lend() hands the office out only when it is ready and not lent, and it stays lent
// until giveBack(); the server lends it to one run and gives it back only when that run and every process of
// its group have ended. Checks, restarts and recycling happen only while it is not lent, never in the middle
// of a request.
class WarmOffice : public QObject
{
    Q_OBJECT

public:
    // An idle office is looked at this often.
    static constexpr int kIdleCheckSeconds = 60;
    // After a failed start, the next try comes this much later; meanwhile programs start their own office.
    static constexpr int kRetrySeconds = 60;
    // How long shutDown() waits for the office to end before it kills it.
    static constexpr int kStopSeconds = 20;

    // Its settings in the server's section of the settings file (read with the server's).
    using Settings = ServerSettings::Office;

    enum class State {
        Off,      // none runs, none wanted (or the server ended)
        Starting, // being started or started again
        Ready,    // runs, answers, not lent
        Lent,     // a program uses it
        Checking, // being looked at after a program or while idle
        Failed    // could not be started; tried again after kRetrySeconds
    };

    explicit WarmOffice(KeptOffice::Options options = {}, QObject* parent = nullptr);
    ~WarmOffice() override; // shutDown()

    // Starts the office in the background when settings.keepWarm, ends it otherwise.
    void start(const Settings& settings);
    // The office's pipe for the next program, empty when no office is ready (the program then starts its own);
    // the office is lent until giveBack().
    QString lend();
    // The program has ended: the office is checked, closes what the program left open, and is started again
    // when it died, does not answer, or has done its share (settings) — before the next lend.
    void giveBack(const Settings& settings);
    // Whether a start or a check is under way, after which an office may be ready (settled() follows).
    bool settling() const { return m_state == State::Starting || m_state == State::Checking; }
    // Ends the office and its thread within about bound (at most kStopSeconds before the office is killed);
    // afterwards nothing of it runs. False when its thread did not end (threadLeftBehind() then says so).
    bool shutDown(std::chrono::milliseconds bound = std::chrono::seconds{kStopSeconds});
    // Whether the thread of an office that was shut down is still running (the process must then end
    // without destroying it).
    static bool threadLeftBehind();

    State state() const { return m_state; }
    // The office's process id while one runs, else 0 (for checks and tests).
    qint64 officeProcessId() const { return m_officePid.load(); }

signals:
    void logLine(const QString& line);
    // The office is ready, failed or off after a start or a check.
    void settled();

private:
    void post(std::function<void()> job);
    void beginStart(const QString& why);
    void beginCheck(const Settings& settings);
    void onStarted(bool ok, const QString& pipe, qint64 pid, qint64 startMs, const QString& error);
    void setState(State state);

    const KeptOffice::Options m_options;
    QThread* m_thread;              // deleted once it has ended; one that never ends is left to the process's end
    QObject* m_jobs;                // lives in m_thread: what is posted to it runs there
    KeptOffice* m_office = nullptr; // lives in m_thread, touched only by its jobs
    std::atomic<qint64> m_officePid{0};
    State m_state = State::Off;
    Settings m_settings;
    QString m_pipe;
    QTimer m_idleCheck;
    QTimer m_retry;
    bool m_shutDown = false;
};
