#pragma once

#include "shared/core/TransportSecurity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// One FTP job on a connection of its own: connect, log in, change to a directory, send raw command lines,
// optionally fetch one file, QUIT. Runs libcurl on a worker thread while the calling thread waits in a
// local event loop, so a window keeps painting during a transfer; the protocol log arrives as logEntry
// signals on the calling thread, every entry before run() returns.
struct FtpJob
{
    static constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
    static constexpr int kDefaultMaxFileMegabytes = 50;

    QString host;
    int port = 21;
    QString user;
    QString password;
    // Changed to right after the login (as one CWD); empty for none. A failure ends the job.
    QString directory;
    // Raw lines sent after the directory change; their replies are not examined.
    QStringList commands;
    // File to fetch (binary, active mode), relative to `directory` unless it starts with "/"; empty for none.
    QString remoteFile;
    // Where the fetched file goes. Written under a temporary name and renamed over this path only when
    // the whole file arrived, so a failed fetch leaves no half-written file and the old one intact.
    QString localFile;
    // A larger file is refused: before the transfer when the server announces the size, otherwise as soon
    // as more than this has arrived. Zero or less: no limit.
    qint64 maxFileBytes = kDefaultMaxFileMegabytes * kBytesPerMegabyte;
    // Explicit TLS (AUTH TLS on the same port, data connections protected with PROT P, the host's
    // certificate and name verified): off, where offered, or required; "offered" counts as "required" for a host
    // that showed TLS before (TransportSecurity::forHost). A setting that cannot be used ends the job before it
    // connects (failed at Login, its problem as the text). With TLS the data connections are passive (the
    // workstation connects to the host), otherwise active.
    TransportSecurity security{};
};

struct FtpResult
{
    // Where the job stopped.
    enum class Stage { None, Connect, Login, Directory, Command, Transfer, Quit };

    bool ok = false;          // the whole job ran
    bool transferred = false; // the file arrived and was stored at localFile
    bool tooLarge = false;    // the file was refused for being larger than the job's maxFileBytes
    Stage failedStage = Stage::None;
    // The server's last reply when it refused something ("530 Logon attempt by user X rejected."),
    // otherwise the client's own description (connection refused, time-out, local file error). Never
    // holds the job's password, in any spelling.
    QString errorText;
    // The server's reply to each of the job's raw command lines that went out, in order.
    QStringList commandReplies;
    // The control connection was encrypted with TLS and the host's certificate and name verified (known only
    // once a command went out over it). Such a session records that the host showed TLS (tlshistory).
    bool encrypted = false;
    // The data connections were protected: the host answered PROT P itself with 2xx.
    bool dataProtected = false;
    // The host refused the sign-on, now or earlier with this user and password (then nothing was sent: the
    // workstation's record of refused sign-ons had it). Never tried again on its own.
    bool signonRefused = false;
    // The host answered PROT P with a refusal: file transfers of the session would cross in clear.
    bool dataProtectionRefused = false;
};

// A job started with FtpSession::start: libcurl runs it on a thread of its own while the caller goes on, and no
// event loop runs for it anywhere. Its log entries and its file are held back until FtpSession::finish takes
// the result on the caller's thread; a job abandoned (or destroyed unfinished) never stores its file.
class FtpBackgroundJob
{
public:
    struct State;
    explicit FtpBackgroundJob(std::shared_ptr<State> state);
    // Abandons a job that was not finished, waiting for its end at most kAbandonWait.
    ~FtpBackgroundJob();
    FtpBackgroundJob(const FtpBackgroundJob&) = delete;
    FtpBackgroundJob& operator=(const FtpBackgroundJob&) = delete;

    // How long a stopped job is given to end: libcurl looks at the stop request at least once a second.
    static constexpr std::chrono::milliseconds kAbandonWait{3000};

    // The longest the job can run: libcurl ends it by then.
    std::chrono::seconds limit() const;
    bool ended() const;
    // Asks the job to stop and waits at most `bound` for its end; its result and file are dropped. True when it
    // ended within the bound; otherwise its thread is left to end on its own (it holds what it uses).
    bool abandon(std::chrono::milliseconds bound = kAbandonWait);

private:
    friend class FtpSession;
    bool waitEnded(std::chrono::milliseconds bound) const;

    std::shared_ptr<State> m_state;
    bool m_taken = false;
};

class FtpSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultResponseTimeoutSeconds = 60;
    static constexpr int kDefaultConnectTimeoutSeconds = 30;
    static constexpr int kDefaultStallSeconds = 60;

    explicit FtpSession(QObject* parent = nullptr);

    // A reply that does not arrive within this time fails the step that waits for it.
    void setResponseTimeout(int seconds) { m_responseTimeoutSeconds = seconds; }
    // A host that does not take the connection and greet within this time fails the job.
    void setConnectTimeout(int seconds) { m_connectTimeoutSeconds = seconds; }
    // A file transfer during which nothing arrives for this long fails.
    void setStallTimeout(int seconds) { m_stallSeconds = seconds; }

    // Runs the job; a user and password that the host refused before (the record of refused sign-ons) are not
    // sent: the result then fails at Login with signonRefused and says why. A refused login is recorded.
    FtpResult run(const FtpJob& job);
    // Asks the job that run() is running to stop where it is (libcurl looks at least once a second); run()
    // then returns a failed result. Does nothing when none runs.
    void stopRunningJob() { m_runStop = true; }

    // Starts the job in the background and returns at once. Besides the session's bounds the whole job is
    // bounded by wholeJobLimit(job). Throws UserError where run() does.
    std::unique_ptr<FtpBackgroundJob> start(const FtpJob& job);
    // Waits at most `bound` for a started job's end; then emits its held-back log entries and stores its file
    // as run() does, and returns its result. Nothing when it has not ended by then (the job goes on).
    std::optional<FtpResult> finish(FtpBackgroundJob& job, std::chrono::milliseconds bound);
    // What the session's bounds allow one job at most: the connection, a reply for every step of a fetch
    // and for each raw command line, and a stalled transfer.
    std::chrono::seconds wholeJobLimit(const FtpJob& job) const;

    // The most jobs of this process that were on the network at the same time (jobs never overlap).
    static int mostJobsAtOnce();

    bool isBusy() const { return m_busy; }

    // The text logged for a chunk sent to the server: a chunk that holds "PASS " anywhere becomes
    // "PASS ******" as a whole.
    static QString maskedOutgoing(const QString& chunk);

signals:
    // The control connection as it passed, line ends kept: each command sent is one entry, each reply one
    // entry (all lines of a multi-line reply together). File contents and the password never appear.
    void logEntry(const QString& text);

private:
    // The job after its checks: the worker, the wait, and the file's fate.
    FtpResult transfer(const FtpJob& job);

    int m_responseTimeoutSeconds = kDefaultResponseTimeoutSeconds;
    int m_connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    int m_stallSeconds = kDefaultStallSeconds;
    bool m_busy = false;
    std::atomic<bool> m_runStop{false};
};
