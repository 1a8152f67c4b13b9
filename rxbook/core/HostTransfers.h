#pragma once

#include "rxbook/core/PrinterSettings.h"
#include "shared/ftp/FtpSession.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Dialogs;
class IniFile;

// The printer's two FTP jobs, each on a connection of its own: the start-up login that sends the host
// its library-list and registration commands, and the fetch of a workbook template into the workbook
// folder. Both read the host connection from the settings file at the moment they start (the largest
// template comes from the start-up's PrinterSettings, setMaxTemplateMegabytes), show their own
// failures through Dialogs and never throw; settings the user must correct are reported to the caller,
// which decides what to do once its run has ended. The conversation goes out through logEntry.
class HostTransfers : public QObject
{
    Q_OBJECT

public:
    // `programFile` is the running program's path.
    HostTransfers(const QString& iniPath, const QString& programFile, Dialogs& dialogs, QObject* parent = nullptr);

    // Logs in to hostState().systemName(), changes to the data library and sends the two host command lines; their
    // replies are not examined. A failed login, directory change or QUIT shows the error's text, nothing more.
    void signOn();

    // What became of a template fetch.
    enum class Fetch {
        Arrived,     // the file arrived (also when the closing QUIT failed)
        Failed,      // it did not; the reason was shown
        SetupNeeded, // it did not, and the settings must be corrected (an empty host, a login the host rejected)
    };

    // Copies the template `fromPath` (relative to the data library unless it starts with "/") to
    // `toPath`, replacing a file there. An empty "Host" gives SetupNeeded without touching the network; a
    // login the host rejects shows the error and gives SetupNeeded. A template larger than the setting
    // "MaxTemplateMB" is not fetched.
    Fetch fetchTemplate(const QString& fromPath, const QString& toPath);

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
    Fetch finishFetch(std::unique_ptr<PendingFetch> pending);
    // Shorter than the job's limit, for tests of the abandoning.
    void setFetchAheadWait(std::optional<std::chrono::milliseconds> wait) { m_fetchAheadWait = wait; }

    // The largest template fetched, in MB (the printer settings' MaxTemplateMB, from the start-up).
    void setMaxTemplateMegabytes(int megabytes) { m_maxTemplateMegabytes = megabytes; }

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
        QString error;            // shown when there is no job
        bool setupNeeded = false; // no job, and nothing to show: the settings name no host
    };
    PreparedFetch prepareFetch(const QString& fromPath, const QString& toPath);
    // Shows a finished fetch's failures.
    Fetch reportFetch(const FtpResult& result);

    QString m_iniPath;
    QString m_programFile;
    QString m_dataLibrary;
    Dialogs& m_dialogs;
    FtpSession m_session;
    std::optional<std::chrono::milliseconds> m_fetchAheadWait;
    int m_maxTemplateMegabytes = PrinterSettings::kDefaultMaxTemplateMegabytes;
};
