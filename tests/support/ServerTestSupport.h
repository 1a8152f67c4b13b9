#pragma once

#include "shared/core/IniFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QString>

// Writes a shell script into the server's program folder and adds it to the programs the server may run
// (AllowedPrograms in the folder's VIZADOZ.INI); returns its path.
inline QString writeAllowedScript(const QString& programDir, const QString& name, const QString& body)
{
    const QString path = writeShellScript(QDir(programDir).filePath(name), body);
    IniFile ini(QDir(programDir).filePath(QStringLiteral("VIZADOZ.INI")));
    const QString allowed = ini.readString(QStringLiteral("Server"), QStringLiteral("AllowedPrograms"), QString());
    ini.writeString(QStringLiteral("Server"), QStringLiteral("AllowedPrograms"),
                    allowed.isEmpty() ? path : allowed + QLatin1Char(';') + path);
    return path;
}
