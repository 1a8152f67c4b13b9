#include "core/Settings.h"

#include "core/IniFile.h"
#include "core/Locations.h"
#include "core/Password.h"
#include "core/UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

const QString kIniFileName = QStringLiteral("VIZADOZ.INI");

const QString kPwd = QStringLiteral("PWD");
const QString kEncrypt = QStringLiteral("Encrypt");
const QString kVersion2 = QStringLiteral("Version2");

QString fileInFolder(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Tried rather than judged from the mode bits: root, access lists and read-only mounts all decide
// otherwise than the bits say.
bool canCreateFilesIn(const QString& dir)
{
    QTemporaryFile probe(fileInFolder(dir, QStringLiteral(".VIZADOZ-probe-XXXXXX")));
    return probe.open();
}

// Makes the user's copy from source when there is no copy yet. Nothing here fails loudly: a copy that
// could not be made starts empty, and its first write names the file and the reason.
void seedUserCopy(const QString& source, const QString& copy)
{
    if (QFileInfo::exists(copy) || !locations::makeUserFolder(QFileInfo(copy).path()))
        return;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = in.readAll();
    // Owner-only like every settings file (it may hold the host password), and whole before it appears.
    QTemporaryFile temp(copy + QStringLiteral(".XXXXXX"));
    if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush())
        return;
    // link() never replaces: a copy another program of the user made meanwhile is kept.
    [[maybe_unused]] const int linked =
        ::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(copy).constData());
}

QString settingsForUser(const QString& settings, UserCopy userCopy)
{
    const QString dir = QFileInfo(settings).path();
    // A folder that does not exist is nobody's to stand in for: writes there fail and say so.
    if (!QFileInfo(dir).isDir() || canCreateFilesIn(dir))
        return settings;
    const QString copy = userSettingsPath();
    if (userCopy == UserCopy::Create)
        seedUserCopy(settings, copy);
    return copy;
}

} // namespace

namespace {

// The file in folder named `name` in any letter case (the name spelled as given first): the settings file came
// from a platform whose file names have no case, and installations spell it either way.
QString fileWithoutCase(const QString& folder, const QString& name)
{
    if (const QString exact = folder + QLatin1Char('/') + name; QFileInfo(exact).isFile())
        return exact;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.filePath();
    return {};
}

} // namespace

QString printerSettingsPath(const QString& programDir, UserCopy userCopy)
{
    return settingsForUser(fileInFolder(programDir, kIniFileName), userCopy);
}

QString workbookFolder(const QString& programDir)
{
    const QString own = fileInFolder(programDir, QStringLiteral("Documents"));
    if (QDir().mkpath(own) && canCreateFilesIn(own))
        return own;
    const QString users = locations::userDataDir() + QStringLiteral("/Documents");
    locations::makeUserFolder(users);
    return users;
}

QString serverSettingsPath(const QString& programDir, UserCopy userCopy)
{
    return serverSettingsPath(programDir, locations::programFilesDir(), userCopy);
}

QString serverSettingsPath(const QString& programDir, const QString& programFilesDir, UserCopy userCopy)
{
    const QString candidate = fileInFolder(programDir, kIniFileName);
    // A plain substring test, case-sensitive: a server anywhere under the program-files folder keeps its own file.
    if (!programFilesDir.isEmpty() && programDir.contains(programFilesDir))
        return settingsForUser(candidate, userCopy);
    const QString installed =
        fileWithoutCase(programFilesDir + QLatin1Char('/') + locations::vendorSubdir(), kIniFileName);
    return settingsForUser(installed.isEmpty() ? candidate : installed, userCopy);
}

QString userSettingsPath()
{
    return fileInFolder(locations::userConfigDir(), kIniFileName);
}

int oldFormOffset(const IniFile& ini)
{
    constexpr int kLargestOffset = 0xFFFF;
    const int offset = ini.readInteger(kEncrypt, kOldFormOffsetKey, kOldFormOffset);
    return offset >= 0 && offset <= kLargestOffset ? offset : kOldFormOffset;
}

bool passwordConversionPending(const IniFile& ini)
{
    return !ini.readString(kTransferSection, kOldPasswordKey, QString()).isEmpty();
}

void confirmPasswordConversion(IniFile& ini)
{
    if (passwordConversionPending(ini))
        ini.writeString(kTransferSection, kOldPasswordKey, QString());
}

QString readPrinterPassword(IniFile& ini)
{
    // An old form not yet confirmed by a sign-on is converted afresh, so that a corrected offset takes effect.
    // The current form follows, so that it holds the conversion a sign-on then confirms.
    if (const QString kept = ini.readString(kTransferSection, kOldPasswordKey, QString()); !kept.isEmpty()) {
        const QString password = decryptOldFormPassword(kept, static_cast<char16_t>(oldFormOffset(ini)));
        if (const QString current = encryptPassword(password);
            ini.readString(kTransferSection, kPwd, QString()) != current)
            ini.writeString(kTransferSection, kPwd, current);
        return password;
    }
    if (ini.readBool(kEncrypt, kVersion2, false))
        return decryptPassword(ini.readString(kTransferSection, kPwd, QString()));
    // The old form is converted at once, even when the connection that needs it fails later, and kept.
    const QString old = ini.readString(kTransferSection, kPwd, QString());
    const QString password = decryptOldFormPassword(old, static_cast<char16_t>(oldFormOffset(ini)));
    ini.writeString(kTransferSection, kPwd, encryptPassword(password));
    if (!old.isEmpty())
        ini.writeString(kTransferSection, kOldPasswordKey, old);
    ini.writeBool(kEncrypt, kVersion2, true);
    return password;
}

QString readPassword(const IniFile& ini)
{
    return decryptPassword(ini.readString(kTransferSection, kPwd, QString()));
}

void writePassword(IniFile& ini, const QString& password)
{
    ini.writeString(kTransferSection, kPwd, encryptPassword(password));
    ini.writeBool(kEncrypt, kVersion2, true);
    confirmPasswordConversion(ini);
}

HostSettings readHostSettings(const IniFile& ini)
{
    return {ini.readString(kTransferSection, kHostKey, QString()),
            ini.readString(kTransferSection, kDataLibraryKey, QString()),
            ini.readString(kTransferSection, kUserKey, QString())};
}

void writeHostSettings(IniFile& ini, const HostSettings& settings)
{
    ini.writeString(kTransferSection, kHostKey, settings.host);
    ini.writeString(kTransferSection, kDataLibraryKey, settings.library);
    ini.writeString(kTransferSection, kUserKey, settings.user);
}
