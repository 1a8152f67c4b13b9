#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One FTP job on a connection of its own: connect, log in, change to a directory, send raw command lines,
// optionally fetch one file, QUIT. Runs libcurl on a worker thread while the calling thread waits in a
// local event loop, so a window keeps painting during a transfer; the protocol log arrives as logEntry
// signals on the calling thread, every entry before run() returns.
struct FtpJob
{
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
};

struct FtpResult
{
    // Where the job stopped.
    enum class Stage { None, Connect, Login, Directory, Command, Transfer, Quit };

    bool ok = false;          // the whole job ran
    bool transferred = false; // the file arrived and was stored at localFile
    Stage failedStage = Stage::None;
    // The server's last reply when it refused something ("530 Logon attempt by user X rejected."),
    // otherwise the client's own description (connection refused, time-out, local file error).
    QString errorText;
};

class FtpSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultResponseTimeoutSeconds = 60;

    explicit FtpSession(QObject* parent = nullptr);

    // A reply that does not arrive within this time fails the step that waits for it.
    void setResponseTimeout(int seconds) { m_responseTimeoutSeconds = seconds; }

    FtpResult run(const FtpJob& job);

    bool isBusy() const { return m_busy; }

    // The text logged for a chunk sent to the server: a chunk that holds "PASS " anywhere becomes
    // "PASS ******" as a whole.
    static QString maskedOutgoing(const QString& chunk);

signals:
    // One chunk of the control connection as it passed (line ends kept); file contents never appear.
    void logEntry(const QString& text);

private:
    int m_responseTimeoutSeconds = kDefaultResponseTimeoutSeconds;
    bool m_busy = false;
};
