#pragma once

#include "shared/ftp/FtpSession.h"

#include <QObject>
#include <QString>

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

    // "MaxTemplateMB" of section "Transfer": the largest template fetched, in MB; a missing, unreadable,
    // zero or negative value gives kDefaultMaxTemplateMegabytes.
    static int maxTemplateMegabytes(const IniFile& ini);

    // The data library of the last connection.
    const QString& dataLibrary() const { return m_dataLibrary; }

    FtpSession& session() { return m_session; }

    // The library's folder on the host (ibmi::libraryFolder).
    static QString libraryDirectory(const QString& library);
    // "RCMD SETRXBOOK USER(u) PCPATH('p') VERSION(V2)", single quotes inside the path doubled.
    static QString registrationLine(const QString& user, const QString& programPath);

signals:
    void logEntry(const QString& text);
    void logCleared();

private:
    QString m_iniPath;
    QString m_programFile;
    QString m_dataLibrary;
    Dialogs& m_dialogs;
    FtpSession m_session;
};
