#pragma once

#include "queuewarden/core/EndDeadline.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/ServerQueues.h"
#include "queuewarden/core/ServerSettings.h"
#include "queuewarden/core/UnansweredRequest.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class HostCaller;
class QueueReader;
class Dialogs;
class RequestRun;
class ReplyWriter;
class SignonRefusalGate;
class WarmOffice;
struct RunOutcome;

// The data queue server without its window: the reader's lifecycle, the dispatch of each entry to a started
// program, its reply (ReplyWriter), the stale-"QUIT" accounting and the end. The registration with the host is a
// unit of its own (Registration), and so are the server under a refused sign-on (SignonRefusalGate) and the
// record of the request taken (UnansweredRequest). The window shows its log and state and commands it; every
// wait here has a bound and nothing here waits in a nested event loop for a request.
//
// One request at a time: while a program runs and while its reply is written, no reader exists; entries
// that arrive meanwhile wait in the host's queue. The server's settings (ServerSettings) are read once when a
// request is taken and hold for the whole request: an edit counts from the next request on.
class QueueServer : public QObject
{
    Q_OBJECT

public:
    // How long a stop waits for the reader to end before it leaves it behind (it owns only its connection).
    static constexpr int kReaderStopSeconds = 20;
    // A read that has not returned this long after its wait ran out is given up: the host stopped answering it.
    static constexpr int kReadMarginSeconds = 20;
    // How often the server looks for such a read.
    static constexpr int kReadWatchSeconds = 5;
    // On close, how long a running request may go on before it is ended (SIGTERM, then SIGKILL).
    static constexpr int kCloseRunGraceSeconds = 15;
    // On close, how long the reply of the request that ran may still be tried.
    static constexpr int kCloseReplySeconds = 5;
    // How long a stop waits for its "QUIT" to be written.
    static constexpr int kQuitWriteSeconds = 5;
    // Everything the server does to end (Exit, a signal) shares this deadline, from the close's request to the
    // last step; kEndMarginSeconds of it are left for the process itself to end.
    static constexpr int kEndSeconds = 30;
    static constexpr int kEndMarginSeconds = 2;
    // Of that deadline, what the steps after a running request's reply keep for themselves (the office and
    // what follows it), and what the office's end leaves of it for the steps after it.
    static constexpr int kEndStepsSeconds = 6;
    static constexpr int kEndQueueSeconds = 4;

    // settingsPath: the settings file (read afresh for every registration and every request). programDir: the
    // default allowed program's folder. dialogs: for what needs a person (registration failures).
    QueueServer(std::shared_ptr<ServerQueues> queues, QString settingsPath, QString programDir, Dialogs& dialogs,
                QObject* parent = nullptr);
    ~QueueServer() override;

    // Where the request taken and not yet answered is recorded (see RequestRecord); none when empty (then a
    // request taken when the server dies is lost with it). Set before the first registration.
    void setRequestRecordPath(const QString& path) { m_unanswered->setRecordPath(path); }

    // What the registration does when the settings are missing or wrong: the window's setup command.
    void setSetupCommand(std::function<void()> setup) { m_registration->setSetupCommand(std::move(setup)); }

    // Without a person at the screen (service mode): a refused sign-on ends the registration at once (no
    // second sign-on over FTP), and nothing asks for setup.
    void setUnattended(bool unattended)
    {
        m_unattended = unattended;
        m_registration->setUnattended(unattended);
    }

    // The registration: queue pair, FTP login with the two host command lines. Asks for setup (and may be
    // run again from inside it) when the settings are missing or the host refuses them. A host that cannot
    // be reached is not asked about: it is logged once and tried again by itself with growing pauses until
    // it answers. Never throws.
    void registerWithHost() { m_registration->run(); }
    bool registering() const { return m_registration->running(); }
    Registration::Outcome registration() const { return m_registration->outcome(); }
    // What is wrong with the connection settings for reading, and what to do; empty when nothing is.
    QString settingsProblem() const { return m_registration->settingsProblem(); }

    // Start and stop reading. A stop always ends within kReaderStopSeconds: a reader that still hangs is
    // left behind. A request the reader had already taken is answered "Process Error". Started while the host
    // is away, reading begins once the registration gets through; with unusable settings nothing starts and
    // the log says which setting to fix.
    void start();
    void stop();
    // Whether the server counts as started ("End Server" shown), whether a reader runs, whether a request
    // runs or its reply is being written.
    bool started() const { return m_started; }
    bool reading() const { return m_reader != nullptr; }
    bool requestRunning() const { return m_run != nullptr || m_replyPending; }

    // Starts the end's deadline (kEndSeconds) unless it runs: at the first request to end (a signal, Exit). A
    // registration under way is abandoned (its FTP job stopped before the host commands), none starts later.
    void beginEnd();
    // Ends the server for good: a running request may finish for kCloseRunGraceSeconds, then it is ended;
    // its reply is written; closeReady() follows. Without a request, closeReady()
    // comes at once (queued). Starts the end's deadline (kEndSeconds).
    void close();
    // Stops reading and ends the office; for the program's end. The queue pair stays on the host with what it
    // holds: entries written meanwhile are served after the next start, and a reply not yet read stays for the
    // host job. Every step shares the end's deadline and logs what it waited for and how long; nothing asks a
    // person.
    void shutDown();
    // Whether a thread of the server is still waiting on the host or the office after shutDown(): the process
    // must then end without running static destructors.
    static bool threadsLeftBehind();

    // The sign-on of the last registration, put back after a setup dialog was cancelled: what was typed
    // there and not saved is never used.
    void restoreSignOn() { m_registration->restoreSignOn(); }

    QString host() const { return m_registration->where().host; }
    QString library() const { return m_registration->where().library; }
    QString user() const { return m_registration->user(); }
    QString queueName() const { return m_registration->where().queue; }
    // The last statusChanged() text.
    const QString& status() const { return m_status; }
    // The office kept warm for the programs started (for the window and tests).
    WarmOffice& office() { return *m_office; }

signals:
    void logLine(const QString& line);
    // The server's state in a few words ("Waiting for host 10.1.1.1 ..."); empty when all is well.
    void statusChanged(const QString& status);
    // A registration got through (after a retry too).
    void registered();
    // The host refused the server's sign-on, or that of a program it started, with the stored user and password
    // (told once per refusal). Nothing signs on with them again until the stored user or password changes.
    void signonRefused(const QString& text);
    void logCleared();
    void captionChanged(const QString& caption);
    // started(), reading() or requestRunning() changed.
    void stateChanged();
    void closeReady();

private:
    void setStatus(const QString& status);
    void onRegistered();
    void startReader();
    void stopReader();
    void abandonReader(const QString& why);
    void watchRead();
    void onEntryRead(quint64 serial, const QString& text);
    // Whether the entry's sender may have it run ([Server] AllowedSenders); a refused request is neither run nor
    // answered (the reply queue belongs to the print job), a refused "QUIT" ignored, both logged with the
    // profile, and reading goes on.
    bool acceptSender(const QString& text, const QString& sender);
    void startRun(const QString& text);
    void onRunFinished(const RunOutcome& outcome);
    // A request taken and not run is answered "Process Error", so that the host job does not wait in vain.
    // recorded: the entry is the one in the request record, and its reply is written as that of a request that
    // ran (replyToRequest); otherwise reading goes on meanwhile.
    void refuseTakenRequest(const QString& entry, const QString& why, bool recorded = false);
    // The reply of the request that ran (or was taken): no reader exists until it is written, then
    // afterRequest() follows.
    void replyToRequest(const QString& reply);
    // Once per registration, before its first read: answers the request an earlier run took and did not answer,
    // without running it again. True when a reply is now being written (reading begins after it).
    bool answerRecordedRequest();
    void afterRequest();
    // While the sign-on is refused the reader cannot sign on again: requests are taken through the host calls.
    void answerRequestsWhileRefused();
    void log(const QString& line) { emit logLine(line); }

    const std::shared_ptr<ServerQueues> m_queues;
    HostCaller* m_calls;
    const QString m_settingsPath;
    const QString m_programDir;
    Registration* m_registration;
    UnansweredRequest* m_unanswered;
    ReplyWriter* m_replies;
    SignonRefusalGate* m_refusals;
    bool m_unattended = false;
    QString m_status;

    bool m_started = false;
    QueueReader* m_reader = nullptr;
    QSet<quint64> m_abandonedReaders;
    int m_staleQuits = 0;
    QTimer m_readWatch;

    WarmOffice* m_office;
    // The settings of the request taken, read once when it was taken.
    ServerSettings m_request;
    RequestRun* m_run = nullptr;
    bool m_replyPending = false;
    bool m_recordChecked = false;

    bool m_closing = false;
    bool m_shutDown = false;
    QTimer m_closeGrace;
    EndDeadline m_endBy;
};
