#include "shared/core/Locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>

#ifndef TM_PROGRAM_FILES_DIR
#error "TM_PROGRAM_FILES_DIR comes from the build (CMakeLists.txt)"
#endif
#ifndef TM_VENDOR_SUBDIR
#error "TM_VENDOR_SUBDIR comes from the build (CMakeLists.txt)"
#endif

namespace locations {

namespace {

constexpr mode_t kUserFolderMode = 0700;
const QString kServerLogName = QStringLiteral("Queuewarden.log");

// A base folder of the user: the variable's value when it is an absolute path (relative ones are ignored,
// as the freedesktop.org base directory rules ask), otherwise the default below the home folder.
QString userBase(const char* variable, const QString& homeDefault)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + homeDefault;
}

} // namespace

QString programFilesDir()
{
    return QStringLiteral(TM_PROGRAM_FILES_DIR);
}

QString vendorSubdir()
{
    return QStringLiteral(TM_VENDOR_SUBDIR);
}

QString installDir()
{
    return programFilesDir() + QLatin1Char('/') + vendorSubdir();
}

QString userConfigDir()
{
    return userBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/') + vendorSubdir();
}

QString userStateDir()
{
    return userBase("XDG_STATE_HOME", QStringLiteral(".local/state")) + QLatin1Char('/') + vendorSubdir();
}

QString userDataDir()
{
    return userBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QLatin1Char('/') + vendorSubdir();
}

QString userCacheDir()
{
    return userBase("XDG_CACHE_HOME", QStringLiteral(".cache")) + QLatin1Char('/') + vendorSubdir();
}

QString serverLogFile()
{
    return userStateDir() + QLatin1Char('/') + kServerLogName;
}

bool makeUserFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeUserFolder(parent))
        return false;
    // Another program of the user may make the same folder at the same moment.
    if (::mkdir(QFile::encodeName(clean).constData(), kUserFolderMode) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

bool canCreateFilesIn(const QString& dir)
{
    const QString probeName = QStringLiteral(".VIZADOZ-probe-XXXXXX");
    QTemporaryFile probe(dir.endsWith(QLatin1Char('/')) ? dir + probeName : dir + QLatin1Char('/') + probeName);
    return probe.open();
}

} // namespace locations
