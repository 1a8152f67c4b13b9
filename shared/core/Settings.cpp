#include "shared/core/Settings.h"

#include "shared/core/IniFile.h"
#include "shared/core/Locations.h"
#include "shared/core/Password.h"
#include "shared/core/UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

const QString kIniFileName = QStringLiteral("VIZADOZ.INI");

QString fileInFolder(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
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

SettingsFileChoice settingsForUser(const QString& settings, const QString& reason, UserCopy userCopy)
{
    const QString dir = QFileInfo(settings).path();
    // A folder that does not exist is nobody's to stand in for: writes there fail and say so.
    if (!QFileInfo(dir).isDir() || locations::canCreateFilesIn(dir))
        return {settings, reason};
    const QString copy = userSettingsPath();
    if (userCopy == UserCopy::Create)
        seedUserCopy(settings, copy);
    return {copy, QStringLiteral("this user's own copy of %1 (%2), since this user cannot write in %3")
                      .arg(QDir::toNativeSeparators(settings), reason, QDir::toNativeSeparators(dir))};
}

const QString kBesideTheProgram = QStringLiteral("the file beside the program");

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

SettingsFileChoice printerSettingsChoice(const QString& programDir, UserCopy userCopy)
{
    return settingsForUser(fileInFolder(programDir, kIniFileName), kBesideTheProgram, userCopy);
}

QString printerSettingsPath(const QString& programDir, UserCopy userCopy)
{
    return printerSettingsChoice(programDir, userCopy).path;
}

QString serverSettingsPath(const QString& programDir, UserCopy userCopy)
{
    return serverSettingsPath(programDir, locations::programFilesDir(), userCopy);
}

SettingsFileChoice serverSettingsChoice(const QString& programDir, UserCopy userCopy)
{
    return serverSettingsChoice(programDir, locations::programFilesDir(), userCopy);
}

SettingsFileChoice serverSettingsChoice(const QString& programDir, const QString& programFilesDir, UserCopy userCopy)
{
    const QString candidate = fileInFolder(programDir, kIniFileName);
    // A plain substring test, case-sensitive: a server anywhere under the program-files folder keeps its own file.
    if (!programFilesDir.isEmpty() && programDir.contains(programFilesDir))
        return settingsForUser(candidate, kBesideTheProgram, userCopy);
    const QString installed =
        fileWithoutCase(programFilesDir + QLatin1Char('/') + locations::vendorSubdir(), kIniFileName);
    if (installed.isEmpty())
        return settingsForUser(candidate, kBesideTheProgram, userCopy);
    return settingsForUser(installed,
                           QStringLiteral("the installed file, which a server started outside %1 uses when it exists; "
                                          "--settings FILE names another")
                               .arg(QDir::toNativeSeparators(programFilesDir)),
                           userCopy);
}

QString serverSettingsPath(const QString& programDir, const QString& programFilesDir, UserCopy userCopy)
{
    return serverSettingsChoice(programDir, programFilesDir, userCopy).path;
}

SettingsFileChoice namedSettingsChoice(const QString& path)
{
    return {QFileInfo(path).absoluteFilePath(), QStringLiteral("named by --settings")};
}

QString settingsFileLine(const SettingsFileChoice& choice)
{
    return QStringLiteral("Settings file: %1 (%2).").arg(QDir::toNativeSeparators(choice.path), choice.reason);
}

QString userSettingsPath()
{
    return fileInFolder(locations::userConfigDir(), kIniFileName);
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

QString readPassword(const IniFile& ini)
{
    return decryptPassword(ini.readString(kTransferSection, kPasswordKey, QString()));
}

void writePassword(IniFile& ini, const QString& password)
{
    ini.writeString(kTransferSection, kPasswordKey, encryptPassword(password));
    ini.writeBool(kEncryptSection, kVersion2Key, true);
    confirmPasswordConversion(ini);
}
