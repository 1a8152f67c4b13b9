/*
 * Names, finds and removes what an office leaves on disk: its profile folder, its pipe's socket
 * file and a second socket. Profile and pipe names carry this program's process id, which
 * removeStale() reads back to pass over entries whose process still exists. The second socket's
 * name lacks that id, so ipcSocketOf() finds it through /proc while the office holds it,
 * noteIpcSocket() stores its path in the profile, and removeStale() hands that path to
 * removeIpcSocket() before deleting the profile.
 */
#include "shared/office/OfficeProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <climits>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace officeprofile {

namespace {

constexpr char kProfilePrefix[] = "rxbook-office-";
constexpr char kPipePrefix[] = "rxbook_";
constexpr char kIpcSocketInfix[] = "SingleOfficeIPC_";
// The file in a profile that names the office's second socket.
constexpr char kIpcSocketNote[] = "ipc-socket";

// Signal 0 delivers nothing and only tests for existence. The test for pid > 0 comes first because
// kill() takes 0 and negative numbers as process groups.
bool processRuns(qint64 pid)
{
    // EPERM: it runs, under another user.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool ownedByThisUser(const QFileInfo& info)
{
    return info.ownerId() == ::getuid();
}

QString pipeFilePrefix()
{
    return QStringLiteral("OSL_PIPE_%1_").arg(::getuid());
}

} // namespace

QString folderTemplate(const QString& tempFolder)
{
    return QStringLiteral("%1/%2%3-XXXXXX")
        .arg(tempFolder, QLatin1String(kProfilePrefix))
        .arg(QCoreApplication::applicationPid());
}

QString pipeName()
{
    // Id128 gives 32 hexadecimal digits without braces or hyphens, so the name passes
    // isValidPipeName(): process 4711 gets rxbook_4711_ plus 32 digits, 44 characters.
    return QStringLiteral("%1%2_%3")
        .arg(QLatin1String(kPipePrefix))
        .arg(QCoreApplication::applicationPid())
        .arg(QUuid::createUuid().toString(QUuid::Id128));
}

QStringList pipeFolders()
{
    return {QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
}

QString pipeFile(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + pipeFilePrefix() + name;
}

bool isValidPipeName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{1,100}$"));
    return pattern.match(name).hasMatch();
}

bool pipeBelongsToThisUser(const QString& pipeName)
{
    // The pipe library uses the first of its folders that it can write to.
    for (const QString& folder : pipeFolders()) {
        if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
            continue;
        struct stat info
        {
        };
        // The first writable folder decides: when the file is missing there, the next folder is
        // not tried. lstat() does not follow links, so a link to a socket fails the S_ISSOCK test.
        if (::lstat(QFile::encodeName(pipeFile(folder, pipeName)).constData(), &info) != 0)
            return false;
        return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
    }
    return false;
}

QString ipcSocketOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    // The inodes of the sockets the process holds ("socket:[1234]"), then their paths in the kernel's table.
    QSet<QByteArray> inodes;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    // The links of sockets point to no real path; QDir::System makes entryList() include such
    // broken links.
    for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const ssize_t length =
            ::readlink(QFile::encodeName(fdFolder + QLatin1Char('/') + fd).constData(), target, sizeof target);
        // readlink() adds no terminating zero, so its length bounds the name; a failure (-1) gives
        // an empty one. Cutting 8 characters in front and 1 behind turns socket:[1234] into 1234.
        const QByteArray name(target, length > 0 ? length : 0);
        if (name.startsWith("socket:[") && name.endsWith(']'))
            inodes.insert(name.mid(8).chopped(1));
    }
    if (inodes.isEmpty())
        return {};
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = QFile::encodeName(pipeFilePrefix() + QLatin1String(kIpcSocketInfix));
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Num RefCount Protocol Flags Type St Inode Path
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A socket without a path yields only 7 fields and is skipped.
        if (fields.size() < 8 || !inodes.contains(fields.at(6)))
            continue;
        const QString path = QFile::decodeName(fields.at(7));
        if (QFileInfo(path).fileName().startsWith(QFile::decodeName(wanted)))
            return path;
    }
    return {};
}

bool noteIpcSocket(const QString& profileFolder, const QString& socketPath)
{
    QFile note(profileFolder + QLatin1Char('/') + QLatin1String(kIpcSocketNote));
    // QFile buffers what is written, so a full disk may show only at the flush.
    return note.open(QIODevice::WriteOnly | QIODevice::Truncate) && note.write(QFile::encodeName(socketPath)) >= 0 &&
           note.flush();
}

bool removeIpcSocket(const QString& socketPath, const QStringList& folders)
{
    const QFileInfo info(socketPath);
    // The path can come from a note file, so folder, name, type and owner must all match before
    // anything is deleted.
    if (!folders.contains(info.path()) ||
        !info.fileName().startsWith(pipeFilePrefix() + QLatin1String(kIpcSocketInfix)))
        return false;
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
        status.st_uid != ::getuid())
        return false;
    return QFile::remove(socketPath);
}

int removeStale(const QString& tempFolder, const QStringList& folders)
{
    int removed = 0;
    static const QRegularExpression profileName(
        QStringLiteral("^%1(\\d+)-").arg(QRegularExpression::escape(QLatin1String(kProfilePrefix))));
    for (const QFileInfo& entry : QDir(tempFolder)
                                      .entryInfoList({QLatin1String(kProfilePrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QRegularExpressionMatch m = profileName.match(entry.fileName());
        // rxbook-office-4711-Ab12Cd yields 4711. If another process has that number by now, the
        // folder stays.
        if (!m.hasMatch() || entry.isSymLink() || !ownedByThisUser(entry) || processRuns(m.captured(1).toLongLong()))
            continue;
        QFile note(entry.absoluteFilePath() + QLatin1Char('/') + QLatin1String(kIpcSocketNote));
        // Read before the folder goes, since the note lies inside it. The socket does not add to
        // the count.
        if (note.open(QIODevice::ReadOnly))
            removeIpcSocket(QFile::decodeName(note.read(PATH_MAX).trimmed()), folders);
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }

    // For user 1000 this matches names that start with OSL_PIPE_1000_rxbook_4711_ and captures
    // 4711. Second sockets lack the rxbook_ part, so the loop below leaves them alone.
    const QRegularExpression pipeName(
        QStringLiteral("^%1%2(\\d+)_")
            .arg(QRegularExpression::escape(pipeFilePrefix()), QRegularExpression::escape(QLatin1String(kPipePrefix))));
    for (const QString& folder : folders) {
        for (const QFileInfo& entry : QDir(folder).entryInfoList({pipeFilePrefix() + QLatin1Char('*')},
                                                                 QDir::System | QDir::Files | QDir::Hidden)) {
            const QRegularExpressionMatch m = pipeName.match(entry.fileName());
            if (!m.hasMatch() || !ownedByThisUser(entry) || processRuns(m.captured(1).toLongLong()))
                continue;
            if (QFile::remove(entry.absoluteFilePath()))
                ++removed;
        }
    }
    return removed;
}

} // namespace officeprofile
