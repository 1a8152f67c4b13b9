/*
 * Names the private profile folders and pipes of an office after the process that makes them, and
 * deletes the leftovers of processes that are gone. folderTemplate() and pipeName() put the
 * process id into the name; removeStale() reads it back and keeps whatever belongs to a running
 * process. The prefixes tie the two sides together, so a changed prefix leaves older leftovers
 * unrecognised.
 */
#include "rxbook/office/OfficeProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace officeprofile {

namespace {

constexpr char kProfilePrefix[] = "rxbook-office-";
constexpr char kPipePrefix[] = "rxbook_";

// Signal 0 delivers nothing and only tests whether the process exists. The test for a positive id
// comes first because kill() takes 0 and negative numbers as process groups.
bool processRuns(qint64 pid)
{
    // EPERM: it runs, under another user.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool ownedByThisUser(const QFileInfo& info)
{
    return info.ownerId() == ::getuid();
}

// For user id 1000 this gives OSL_PIPE_1000_; the closing underscore keeps user 100 from matching
// the files of user 1000.
QString pipeFilePrefix()
{
    return QStringLiteral("OSL_PIPE_%1_").arg(::getuid());
}

} // namespace

// With /tmp and process 4711 this gives /tmp/rxbook-office-4711-XXXXXX. removeStale() finds the
// process id between the prefix and the next dash.
QString folderTemplate(const QString& tempFolder)
{
    return QStringLiteral("%1/%2%3-XXXXXX")
        .arg(tempFolder, QLatin1String(kProfilePrefix))
        .arg(QCoreApplication::applicationPid());
}

// Process 4711 gets rxbook_4711_ and 32 hexadecimal digits. Id128 writes the UUID without braces
// and dashes, which isValidPipeName() would refuse.
QString pipeName()
{
    return QStringLiteral("%1%2_%3")
        .arg(QLatin1String(kPipePrefix))
        .arg(QCoreApplication::applicationPid())
        .arg(QUuid::createUuid().toString(QUuid::Id128));
}

// The order counts: pipeBelongsToThisUser() decides on the first writable folder and does not look
// further.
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
        // lstat() does not follow a symbolic link, so a link to a socket fails the S_ISSOCK test
        // below. A missing file answers false without a look into the next folder.
        if (::lstat(QFile::encodeName(pipeFile(folder, pipeName)).constData(), &info) != 0)
            return false;
        return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
    }
    return false;
}

// Returns how many profile folders and pipe files were deleted; one that cannot be deleted is left
// and not counted.
int removeStale(const QString& tempFolder, const QStringList& folders)
{
    int removed = 0;
    static const QRegularExpression profileName(
        QStringLiteral("^%1(\\d+)-").arg(QRegularExpression::escape(QLatin1String(kProfilePrefix))));
    for (const QFileInfo& entry : QDir(tempFolder)
                                      .entryInfoList({QLatin1String(kProfilePrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QRegularExpressionMatch m = profileName.match(entry.fileName());
        // The tests run from left to right, so the captured process id is used only after a match.
        if (!m.hasMatch() || entry.isSymLink() || !ownedByThisUser(entry) || processRuns(m.captured(1).toLongLong()))
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }

    const QRegularExpression pipeName(
        QStringLiteral("^%1%2(\\d+)_")
            .arg(QRegularExpression::escape(pipeFilePrefix()), QRegularExpression::escape(QLatin1String(kPipePrefix))));
    for (const QString& folder : folders) {
        // QDir lists sockets only with the System filter.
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
