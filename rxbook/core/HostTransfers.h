#pragma once

#include "shared/ftp/FtpSession.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Dialogs;
class IniFile;

// The printer's two FTP jobs, each on a connection of its own: the start-up login that sends the host
// its library-list and registration commands, and the fetch of a workbook template into the output
// folder. Both read their settings from the settings file at the moment they start, report their own
// failures through Dialogs and never throw. The conversation goes out through logEntry.
class HostTransfers : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultMaxTemplateMegabytes = FtpJob::kDefaultMaxFileMegabytes;

    // `programFile` is the running program's path. Settings the user must correct open the setup dialog
    // through `dialogs`.
    HostTransfers(const QString& iniPath, const QString& programFile, Dialogs& dialogs, QObject* parent = nullptr);

    void setIniPath(const QString& path) { m_iniPath = path; }
    void setProgramFile(const QString& path) { m_programFile = path; }

    // Logs in to hostState().systemName(), changes to the data library and sends the two host command lines; their
    // replies are not examined. A failed login, directory change or QUIT shows the error's text, nothing more.
    void signOn();

    // Copies the template `fromPath` (relative to the data library unless it starts with "/") to
    // `toPath`, replacing a file there. True when the file arrived (also when the closing QUIT failed).
    // An empty "Host" opens the setup dialog without touching the network; a login the host rejects
    // shows the error and then opens the setup dialog. A template larger than the setting "MaxTemplateMB"
    // is not fetched.
    bool fetchTemplate(const QString& fromPath, const QString& toPath);

    // A template fetch started ahead of its turn (startFetch).
    struct PendingFetch
    {
        QString fromPath;
        QString toPath;
        std::unique_ptr<FtpBackgroundJob> job;
    };
    // How much longer than the job's own limit the turn waits for it: the thread's end and its hand-over.
    static constexpr std::chrono::seconds kFetchAheadMargin{5};

    // Starts fetching a template in the background, shows nothing and returns at once; the file is stored and
    // the result reported only by finishFetch. Nothing when the settings do not allow a fetch: the fetch at the
    // template's turn reports why.
    std::unique_ptr<PendingFetch> startFetch(const QString& fromPath, const QString& toPath);
    // The template's turn: takes the started fetch's result, waiting at most its limit plus kFetchAheadMargin,
    // and reports it as fetchTemplate does. A fetch that has not ended by then (or that ran into its limit) is
    // abandoned, noted in the log, and the template fetched now as fetchTemplate does.
    bool finishFetch(std::unique_ptr<PendingFetch> pending);
    // Shorter than the job's limit, for tests of the abandoning.
    void setFetchAheadWait(std::optional<std::chrono::milliseconds> wait) { m_fetchAheadWait = wait; }

    // "MaxTemplateMB" of section "Transfer": the largest template fetched, in MB; a missing, unreadable,
    // zero or negative value gives kDefaultMaxTemplateMegabytes.
    static int maxTemplateMegabytes(const IniFile& ini);

    // The data library of the last connection.
    const QString& dataLibrary() const { return m_dataLibrary; }

    FtpSession& session() { return m_session; }

    // "RCMD SETRXBOOK USER(u) PCPATH('p') VERSION(V2)", single quotes inside the path doubled (setRxbookLine).
    static QString registrationLine(const QString& user, const QString& programPath);

signals:
    void logEntry(const QString& text);
    void logCleared();

private:
    // The settings of a fetch, read on the calling thread: a job, or what to show instead.
    struct PreparedFetch
    {
        std::optional<FtpJob> job;
        QString error;          // shown when there is no job
        bool openSetup = false; // the setup dialog opened when there is no job
    };
    PreparedFetch prepareFetch(const QString& fromPath, const QString& toPath);
    // Shows a finished fetch's failures; true when the file arrived.
    bool reportFetch(const FtpResult& result);

    QString m_iniPath;
    QString m_programFile;
    QString m_dataLibrary;
    Dialogs& m_dialogs;
    FtpSession m_session;
    std::optional<std::chrono::milliseconds> m_fetchAheadWait;
};
