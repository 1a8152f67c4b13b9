/*
 * Lets a test's child process meet real permission checks even when the test has root's rights.
 * With an effective uid of 0, command() wraps the program in setpriv and giveToChild() changes the
 * owner; with another uid the command stays as it is and makeReadOnlyForChild() works by mode bits
 * alone.
 */
#include "support/OtherUser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace otheruser {

namespace {

const char* const kNobody = "nobody";

// The entry lies in static storage that a later getpwnam() may overwrite, so use it at once.
const passwd* nobody()
{
    return ::getpwnam(kNobody);
}

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

bool childrenRunAsNobody()
{
    return ::geteuid() == 0;
}

QStringList command(const QString& program, const QStringList& arguments)
{
    if (!childrenRunAsNobody())
        return QStringList{program} + arguments;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(QLatin1String(kNobody)),
                       QStringLiteral("--regid=%1").arg(nobody() ? nobody()->pw_gid : 0),
                       QStringLiteral("--clear-groups"), program} +
           arguments;
}

bool giveToChild(const QString& path)
{
    if (!childrenRunAsNobody())
        return true;
    const passwd* pw = nobody();
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

bool makeReadOnlyForChild(const QString& folder)
{
    return setMode(folder, childrenRunAsNobody() ? 0755 : 0555);
}

bool openToChild(const QString& folder)
{
    return setMode(folder, 0755);
}

QString copyOfThisTest(const QString& folder)
{
    const QString copy = folder + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // QFile::copy does not overwrite: a second copy into the same folder yields an empty path.
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy))
        return {};
    setMode(copy, 0755);
    return copy;
}

} // namespace otheruser
