#pragma once

// A program folder for rxbook as an installation has it: the program file and a VIZADOZ.INI that points at
// a host, written through the settings code (the password in its current encoded form). Every test that needs
// the printer's settings file writes it here.

#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "support/HostEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace programfolder {

struct Settings
{
    QString host;     // "Host": the host name, also the ODBC data source
    QString library;  // "DataLib"
    QString user;     // "User"
    QString password; // written encoded to "PWD"
};

// The running simulated host's settings: its address, library (or `library`), user and password.
inline Settings hostSettings(const HostEnv& env, const QString& library = QString())
{
    return {env.address(), library.isEmpty() ? env.library() : library, env.user(), env.password()};
}

// Writes the settings into the printer's settings file of `folder`; other keys there stay. Returns an empty
// text on success, otherwise what failed.
inline QString writeSettings(const QString& folder, const Settings& settings)
{
    IniFile ini(printerSettingsPath(folder));
    HostConnection{
        .host = settings.host, .library = settings.library, .user = settings.user, .password = settings.password}
        .writeSignon(ini);
    if (!QFileInfo::exists(printerSettingsPath(folder)))
        return QStringLiteral("cannot write %1").arg(printerSettingsPath(folder));
    return {};
}

// Copies the rxbook executable into `folder` (created when missing) and writes the settings. Returns an
// empty text on success, otherwise what failed.
inline QString prepare(const QString& folder, const QString& rxbookExecutable, const Settings& settings)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    const QString program = QDir(folder).filePath(QStringLiteral("rxbook"));
    QFile::remove(program);
    if (!QFile::copy(rxbookExecutable, program))
        return QStringLiteral("cannot copy %1 to %2").arg(rxbookExecutable, program);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return writeSettings(folder, settings);
}

} // namespace programfolder
