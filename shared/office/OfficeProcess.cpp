#include "shared/office/OfficeProcess.h"

#include "shared/core/Locations.h"
#include "shared/core/UserError.h"
#include "shared/office/OfficeProfile.h"
#include "shared/process/ProcessSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKillWaitMilliseconds = 5000;
// The office's standard error, inside its profile.
constexpr char kErrorLogFile[] = "office-errors.log";
constexpr qint64 kErrorTailBytes = 4096;
constexpr int kErrorLinesShown = 5;

QString errorLogPath(const QString& profileFolder)
{
    return profileFolder + QLatin1Char('/') + QLatin1String(kErrorLogFile);
}

// Bootstrap folders the office would otherwise write outside its profile. The shared extension cache lies in
// /var/spool/libreoffice: an office run by root would create it under the office's umask (077), and every other
// user's office (ours and the desktop's) would then abort at its start.
QStringList privateBootstrapArguments(const QString& profileFolder)
{
    const QString profileUrl = QUrl::fromLocalFile(profileFolder).toString();
    return {QStringLiteral("-env:UserInstallation=") + profileUrl,
            QStringLiteral("-env:UNO_SHARED_PACKAGES_CACHE=") + profileUrl + QStringLiteral("/shared-extensions")};
}

// The version that the office compares with its profile; a profile that already names it skips the slow
// first-start work (about 0.6 s instead of 4 to 5 s).
QString officeSetupVersion()
{
    static const QString version = [] {
        QFile file(QLatin1String(OfficeProcess::kProgramFolder) + QStringLiteral("/../share/registry/main.xcd"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        static const QRegularExpression re(QStringLiteral(R"(oor:name="ooSetupVersion">\s*<value>([^<]+)</value>)"));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(file.readAll()));
        return m.hasMatch() ? m.captured(1) : QString();
    }();
    return version;
}

QString registryItem(const QString& path, const QString& name, const QString& value)
{
    return QStringLiteral(
               "<item oor:path=\"%1\"><prop oor:name=\"%2\" oor:op=\"fuse\"><value>%3</value></prop></item>\n")
        .arg(path, name, value);
}

// A profile that an office has set up once, copied into every new one: a new profile costs the office a
// start that it ends asking to be started again (some 0.4 s) otherwise. Per office version; made again when
// the office asks for a new start all the same.
QString profileSeedFolder()
{
    return locations::userCacheDir() + QStringLiteral("/office-profile-") + officeSetupVersion();
}

constexpr char kRegistryFile[] = "registrymodifications.xcu";

// Copies the folder tree from into to, leaving out the settings file (each profile writes its own) and
// temporary files. Returns false when anything could not be copied.
bool copyProfileTree(const QString& from, const QString& to)
{
    bool ok = QDir().mkpath(to);
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || entry.fileName() == QLatin1String(kRegistryFile))
            continue;
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            ok = copyProfileTree(entry.filePath(), target) && ok;
        else if (entry.isFile())
            ok = QFile::copy(entry.filePath(), target) && ok;
    }
    return ok;
}

void seedProfile(const QString& profileFolder)
{
    const QString seed = profileSeedFolder() + QStringLiteral("/user");
    if (QFileInfo(seed).isDir() && QFileInfo(seed).ownerId() == ::getuid())
        copyProfileTree(seed, profileFolder + QStringLiteral("/user"));
}

// Keeps the set-up profile as the seed for the next ones; replaced whole, never half-written.
void keepAsSeed(const QString& profileFolder)
{
    const QString seed = profileSeedFolder();
    if (!locations::makeUserFolder(QFileInfo(seed).path()))
        return;
    const QString building = seed + QStringLiteral(".new-%1").arg(::getpid());
    QDir(building).removeRecursively();
    if (!locations::makeUserFolder(building) ||
        !copyProfileTree(profileFolder + QStringLiteral("/user"), building + QStringLiteral("/user"))) {
        QDir(building).removeRecursively();
        return;
    }
    QDir(seed).removeRecursively();
    if (!QDir().rename(building, seed))
        QDir(building).removeRecursively();
}

bool writeProfileSettings(const QString& profileFolder)
{
    QDir(profileFolder).mkpath(QStringLiteral("user"));
    QFile registry(profileFolder + QStringLiteral("/user/") + QLatin1String(kRegistryFile));
    if (!registry.open(QIODevice::WriteOnly))
        return false;
    QString items;
    const QString version = officeSetupVersion();
    if (!version.isEmpty())
        items += registryItem(QStringLiteral("/org.openoffice.Setup/Product"), QStringLiteral("ooSetupLastVersion"),
                              version);
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("FirstRun"),
                          QStringLiteral("false"));
    // No lock files beside the workbooks: an office ended by force would leave them behind.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("UseLocking"),
                          QStringLiteral("false"));
    // No macro runs in this office, whatever a document or a load asks for.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Security/Scripting"),
                          QStringLiteral("DisableMacrosExecution"), QStringLiteral("true"));
    // No spelling checked as one types: nobody reads the view, and checking every text cell of a workbook
    // costs the office time beside its loading and printing.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Linguistic/SpellChecking"),
                          QStringLiteral("IsSpellAuto"), QStringLiteral("false"));
    // Printing prints the selected sheets, which the engine narrows to the active one.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Calc/Print/Other"), QStringLiteral("AllSheets"),
                          QStringLiteral("false"));
    registry.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                                  "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n%1</oor:items>\n")
                       .arg(items)
                       .toUtf8());
    return registry.flush();
}

} // namespace

QString OfficeProcess::program()
{
    const QString named = qEnvironmentVariable(kProgramVariable);
    return named.isEmpty() ? QString::fromLatin1(kInstalledProgram) : named;
}

OfficeProcess::OfficeProcess(QString sofficePath) : m_sofficePath(std::move(sofficePath)) {}

OfficeProcess::~OfficeProcess()
{
    end();
}

bool OfficeProcess::launched() const
{
    return m_process != nullptr;
}

QString OfficeProcess::profileFolder() const
{
    return m_profile ? m_profile->path() : QString();
}

void OfficeProcess::launch()
{
    if (m_process && running())
        return;
    if (m_process) {
        // Started again on the same profile, as it asked; the profile it set up is kept for the next ones.
        if (askedForRestart())
            keepAsSeed(m_profile->path());
        startProcess();
        return;
    }
    // What offices of killed runs left behind goes first: nothing else would ever remove it.
    officeprofile::removeStale(QDir::tempPath(), officeprofile::pipeFolders());
    m_profile = std::make_unique<QTemporaryDir>(officeprofile::folderTemplate(QDir::tempPath()));
    if (!m_profile->isValid()) {
        const QString error = m_profile->errorString();
        m_profile.reset();
        throw UserError(QStringLiteral("no private profile folder in %1 (%2)").arg(QDir::tempPath(), error));
    }
    seedProfile(m_profile->path());
    if (!writeProfileSettings(m_profile->path())) {
        m_profile.reset();
        throw UserError(QStringLiteral("cannot write the private profile in %1").arg(QDir::tempPath()));
    }

    // The office's own temporary files go into the profile too, so that they go with it; so do the caches of the
    // libraries it loads (dconf's would go into the home folder) and the configuration folder.
    // The folders exist before it starts: a configuration folder that does not is replaced by ~/.config.
    for (const QString& folder : {QStringLiteral("tmp"), QStringLiteral("cache"), QStringLiteral("config")})
        QDir(m_profile->path()).mkpath(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_profile->path() + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_profile->path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile->path() + QStringLiteral("/config"));

    m_pipeName = officeprofile::pipeName();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setProgram(m_sofficePath);
    m_process->setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--invisible"),
                                        QStringLiteral("--nologo"), QStringLiteral("--norestore"),
                                        QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck")}
                            << privateBootstrapArguments(m_profile->path())
                            << QStringLiteral("--accept=pipe,name=%1;urp;").arg(m_pipeName));
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Kept for the report of an office that dies before it answers.
    m_process->setStandardErrorFile(errorLogPath(m_profile->path()));
    // Its own process group, so that ending it by force ends everything it started; it ends with the thread
    // that started it even when the program ends without cleaning up (a crash, an abort); what it creates, its
    // pipe's socket file above all, is for this user only; and it holds none of this program's descriptors.
    m_process->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::umask(077);
        processsetup::restoreDefaultSignalsInChild();
        processsetup::closeInheritedDescriptorsInChild();
    });
    startProcess();
}

void OfficeProcess::startProcess()
{
    m_process->start();
    if (!m_process->waitForStarted()) {
        const QString error = m_process->errorString();
        end();
        throw UserError(QStringLiteral("%1 did not run (%2)").arg(m_sofficePath, error));
    }
    m_pid = m_process->processId();
}

bool OfficeProcess::running()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return false;
    m_process->waitForFinished(0); // lets QProcess notice an office that ended meanwhile
    return m_process->state() != QProcess::NotRunning;
}

bool OfficeProcess::isAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state follows the command name in parentheses; Z and X have ended.
    const qsizetype close = text.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 'X';
    return state != 'Z' && state != 'X';
}

bool OfficeProcess::askedForRestart()
{
    return m_process && !running() && m_process->exitStatus() == QProcess::NormalExit &&
           m_process->exitCode() == kRestartExitCode;
}

int OfficeProcess::exitCode() const
{
    return m_process ? m_process->exitCode() : 0;
}

QString OfficeProcess::howItEnded()
{
    if (!m_process || running())
        return {};
    QString how;
    if (m_process->exitStatus() == QProcess::CrashExit) {
        const int signal = m_process->exitCode();
        const char* name = ::sigabbrev_np(signal);
        how = name ? QStringLiteral("it was ended by signal %1 (SIG%2)").arg(signal).arg(QLatin1String(name))
                   : QStringLiteral("it was ended by signal %1").arg(signal);
    } else {
        how = QStringLiteral("it ended with exit code %1").arg(m_process->exitCode());
    }
    const QStringList lines = lastErrorLines(kErrorLinesShown);
    if (!lines.isEmpty())
        how += QStringLiteral("; its last lines on standard error: \"%1\"").arg(lines.join(QStringLiteral(" | ")));
    return how;
}

QStringList OfficeProcess::lastErrorLines(int count) const
{
    if (!m_profile)
        return {};
    QFile log(errorLogPath(m_profile->path()));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const bool cut = log.size() > kErrorTailBytes;
    if (cut)
        log.seek(log.size() - kErrorTailBytes);
    QStringList lines;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QString::fromLocal8Bit(line.trimmed());
    if (cut && !lines.isEmpty())
        lines.removeFirst(); // begins inside a line
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

void OfficeProcess::noteIpcSocket()
{
    m_ipcSocket = officeprofile::ipcSocketOf(m_pid.load());
    if (!m_ipcSocket.isEmpty() && m_profile)
        officeprofile::noteIpcSocket(m_profile->path(), m_ipcSocket);
}

qint64 OfficeProcess::residentKiB() const
{
    if (m_pid <= 0)
        return 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid.load()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void OfficeProcess::kill()
{
    if (const qint64 group = m_pid.load(); group > 0)
        ::kill(-static_cast<pid_t>(group), SIGKILL);
}

void OfficeProcess::end(int waitMs)
{
    const qint64 officePid = m_pid.load();
    // Looked up while the office still holds it; once killed, only the name tells.
    if (m_ipcSocket.isEmpty() && m_process)
        m_ipcSocket = officeprofile::ipcSocketOf(officePid);
    if (m_process) {
        if (!m_process->waitForFinished(waitMs) && m_process->state() != QProcess::NotRunning) {
            kill();
            m_process->waitForFinished(kKillWaitMilliseconds);
        } else {
            // The office has ended; make sure nothing it started stays behind in its group.
            kill();
        }
        m_process.reset();
        // The office names its temporary files "lu<its process id>...tmp".
        for (const QString& folder : std::as_const(m_documentFolders))
            for (const QFileInfo& left :
                 QDir(folder).entryInfoList({QStringLiteral("lu%1*.tmp").arg(officePid)}, QDir::Files | QDir::Hidden))
                QFile::remove(left.absoluteFilePath());
    }
    m_documentFolders.clear();
    m_pid = 0;
    m_profile.reset();
    // An office ended by force leaves both its socket files behind.
    if (!m_ipcSocket.isEmpty()) {
        officeprofile::removeIpcSocket(m_ipcSocket, officeprofile::pipeFolders());
        m_ipcSocket.clear();
    }
    if (!m_pipeName.isEmpty()) {
        for (const QString& folder : officeprofile::pipeFolders())
            QFile::remove(officeprofile::pipeFile(folder, m_pipeName));
        m_pipeName.clear();
    }
}
