/*
 * Fetches a small version file over FTP, compares its first line as text with the running
 * program's file version and, when the user agrees, starts a separate update program. The settings
 * are read from their INI file again on each check and supply the sign-on half of an FTP job; the
 * check adds the folder and the file names. The local folder is the state kept from one check to
 * the next. The old local copy must go before the fetch, so that the text compared afterwards
 * comes from this fetch.
 */
#include "rxbook/core/UpdateCheck.h"

#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/ProgramStart.h"
#include "rxbook/core/WorkbookCleanup.h"
#include "shared/core/Dialogs.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/UserError.h"
#include "shared/core/VersionInfo.h"
#include "shared/ftp/FtpSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {
const QString kHost = QStringLiteral("Host");
const QString kUser = QStringLiteral("User");
const QString kPassword = QStringLiteral("PWD");
const QString kCacheSubfolder = QStringLiteral("update");
} // namespace

QString UpdateSettings::fileName(const QString& programDir)
{
    return QDir(programDir).filePath(kFileName);
}

UpdateSettings UpdateSettings::read(const QString& path)
{
    const IniFile ini(path);
    UpdateSettings s;
    s.host = ini.readString(kSection, kHost, QString()).trimmed();
    s.user = ini.readString(kSection, kUser, kDefaultUser).trimmed();
    // Host and user are trimmed, the password is not: blanks in its decoded text stay part of it.
    s.password = decryptPassword(ini.readString(kSection, kPassword, QString()));
    s.security = TransportSecurity::read(ini, path, kSection);
    return s;
}

void UpdateSettings::write(const QString& path) const
{
    // The TLS setting is not among the keys written: a changed `security` lasts only as long as
    // this object, and read() takes it from the file again.
    IniFile ini(path);
    ini.writeString(kSection, kHost, host);
    ini.writeString(kSection, kUser, user);
    ini.writeString(kSection, kPassword, encryptPassword(password));
}

FtpJob UpdateSettings::ftpJob() const
{
    // directory, remoteFile and localFile are left unset here; the caller fills them in before the
    // job is run.
    FtpJob job;
    job.host = host;
    job.user = user;
    job.password = password;
    job.security = security;
    return job;
}

UpdateCheck::UpdateCheck(FtpSession& session, Dialogs& dialogs, const QString& programFile, const QString& settingsFile)
    : m_session(session), m_dialogs(dialogs), m_programFile(programFile), m_settingsFile(settingsFile)
{
}

QString UpdateCheck::versionFileName(const QString& programFile)
{
    const QString name = QFileInfo(programFile).fileName();
    const qsizetype lastPoint = name.lastIndexOf(QLatin1Char('.'));
    if (lastPoint < 0)
        return name + QStringLiteral(".txt");
    // The first place where the extension occurs, as the name is read from the left.
    const qsizetype first = name.indexOf(name.mid(lastPoint));
    // first + 1 keeps the point itself. In "my.exe.exe" the last point is at 6, but its extension
    // ".exe" first occurs at 2, so the result is "my.txt" and not "my.exe.txt".
    return name.left(first + 1) + QStringLiteral("txt");
}

bool UpdateCheck::isNewer(const QString& published, const QString& running)
{
    // Equal texts compare as 0, so the same version counts as not newer.
    return QString::compare(published, running, Qt::CaseSensitive) > 0;
}

QString UpdateCheck::defaultLocalFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return QString();
    const QString folder = QDir(base).filePath(kCacheSubfolder);
    // mkpath also succeeds for a folder that is already there, so the permissions below are set
    // again on every call and narrow an existing folder too.
    if (!QDir().mkpath(folder))
        return QString();
    // Only this user reads what lands here.
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString();
    return folder;
}

bool UpdateCheck::onCheckForUpdatesChosen()
{
    try {
        VersionInfo info;
        readVersionInfo(m_programFile, info);
        const QString running = info.fileVersion;

        // A folder set by the caller or found by an earlier check is kept; after a failed attempt
        // the member stays empty, so the next check tries again.
        if (m_localFolder.isEmpty())
            m_localFolder = defaultLocalFolder();
        if (m_localFolder.isEmpty()) {
            m_dialogs.showError(QStringLiteral("The update check could not create its folder in your cache folder "
                                               "(%1). Check that your home folder is writable.")
                                    .arg(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
            return false;
        }
        const QString fileName = versionFileName(m_programFile);
        const QString localPath = QDir(m_localFolder).filePath(fileName);
        // An earlier check's file must never stand in for a fetch that fails now.
        if (!removeTemporaryFile(localPath)) {
            m_dialogs.showError(
                QStringLiteral("The old version file %1 could not be deleted. Delete it, then check again.")
                    .arg(localPath));
            return false;
        }

        const UpdateSettings settings = UpdateSettings::read(m_settingsFile);
        // read() has trimmed the host, so one made of blanks counts as unset too, and the check
        // ends before any connection is tried.
        if (settings.host.isEmpty()) {
            m_dialogs.showMessage(QStringLiteral("No update host is set. Enter it as \"Host\" in section \"Update\" "
                                                 "of %1 (with \"User\" and \"PWD\"), then check again.")
                                      .arg(QDir::toNativeSeparators(m_settingsFile)));
            return false;
        }

        FtpJob job = settings.ftpJob();
        job.directory = kUpdateDirectory;
        job.remoteFile = fileName;
        job.localFile = localPath;
        const FtpResult result = m_session.run(job);
        // Not reaching the host is reported; a missing folder or file means nothing was published.
        if (!result.ok &&
            (result.failedStage == FtpResult::Stage::Connect || result.failedStage == FtpResult::Stage::Login)) {
            m_dialogs.showError(result.errorText);
            return false;
        }
        // Failures after the login arrive here as well and end the check without a message.
        if (!result.transferred)
            return false;

        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&file);
        // Only the first line counts. readLine drops the line end but keeps trailing blanks, which
        // then take part in the comparison. An empty file gives a null text, which sorts after
        // nothing, so the running version is reported as current.
        const QString published = in.readLine();
        file.close();

        if (!isNewer(published, running)) {
            m_dialogs.showMessage(QStringLiteral("The application version ") + running +
                                  QStringLiteral(" is the current version"));
            return false;
        }
        if (!m_dialogs.askYesNo(QStringLiteral("Newer version is available.  Exit program and download now?")))
            return false;

        QString folder = QFileInfo(m_programFile).absolutePath();
        // absolutePath() ends with a slash only for the root folder; without this test a program
        // there would get "//" in its paths.
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // The update program is started whether or not it is there; the program ends either way.
        startProgram(folder + kUpdateProgram, QStringList{folder + QFileInfo(m_programFile).fileName(), running});
        return true;
    } catch (const std::exception& e) {
        // The settings are read inside the try too, so a TLS setting that read() refuses becomes a
        // message here and the program goes on.
        m_dialogs.showError(errorText(e));
        return false;
    }
}
