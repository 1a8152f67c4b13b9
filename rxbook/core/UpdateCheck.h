#pragma once

#include "shared/core/TransportSecurity.h"
#include "shared/ftp/FtpSession.h"

#include <QString>

class Dialogs;
class FtpSession;

// The update check's own settings: the maker's update host, its FTP user and password. They live in a
// settings file of their own beside the program (UPDATE.INI, section "Update", keys "Host", "User" and
// "PWD"), apart from the host settings, with the password encoded like the host password. The update host is
// another host than the IBM i: its TLS is its own setting ("TLS" and "TLSCAFile" of the same section, default
// off).
struct UpdateSettings
{
    static inline const QString kFileName = QStringLiteral("UPDATE.INI");
    static inline const QString kSection = QStringLiteral("Update");
    static inline const QString kDefaultUser = QStringLiteral("DODAZ");

    QString host;
    QString user = kDefaultUser;
    QString password;
    TransportSecurity security{};

    // The settings file beside the program.
    static QString fileName(const QString& programDir);
    // A missing file or key gives the default: no host, user "DODAZ", empty password, TLS off. Throws UserError
    // for a TLS setting that cannot be used.
    static UpdateSettings read(const QString& path);
    // Writes the three keys (the password encoded); the file is created owner-only. Throws UserError.
    void write(const QString& path) const;
    // The update host's FTP sign-on (host, user, password, TLS); folder and files are the caller's.
    FtpJob ftpJob() const;
};

// "Check for updates": compares the running program's file version with the version the maker publishes
// on the update host and, when that is newer and the user agrees, starts the update program beside the
// running one. The FTP conversation goes to the session's log.
class UpdateCheck
{
public:
    static inline const QString kUpdateDirectory = QStringLiteral("/QIBM/ProdData/HTTP/Public/HTTPSVR/HTML");
    static inline const QString kUpdateProgram = QStringLiteral("Refresher.exe");

    // programFile: the running program's file; settingsFile: the update settings (UpdateSettings).
    UpdateCheck(FtpSession& session, Dialogs& dialogs, const QString& programFile, const QString& settingsFile);

    // Where the version file is fetched to; defaultLocalFolder() unless set.
    void setLocalFolder(const QString& folder) { m_localFolder = folder; }
    const QString& localFolder() const { return m_localFolder; }

    // Runs the check. True when the update program was started (or its start was attempted): the caller
    // ends the program then. Reports through Dialogs; never throws.
    bool onCheckForUpdatesChosen();

    // The version file's name for a program file: the name cut after the point of its extension, followed
    // by "txt" (rxbook.exe: rxbook.txt). Our programs carry no extension: then the name, ".txt".
    static QString versionFileName(const QString& programFile);
    // The published version is newer only when its text sorts after the running version's text, code unit
    // by code unit (1.10.0.0 sorts before 1.9.0.0; a trailing blank makes a text greater).
    static bool isNewer(const QString& published, const QString& running);
    // A folder of the user's own (the user's cache folder), created owner-only when missing; empty when it
    // cannot be made.
    static QString defaultLocalFolder();

private:
    FtpSession& m_session;
    Dialogs& m_dialogs;
    QString m_programFile;
    QString m_settingsFile;
    QString m_localFolder;
};
