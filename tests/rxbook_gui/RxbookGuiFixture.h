#pragma once

#include "Config.h"
#include "HostEnv.h"
#include "IniFile.h"

#include <QString>

// A program folder's VIZADOZ.INI that points the printer at the simulated host (password in the current form).
inline void writeHostSettings(const QString& programDir, const HostEnv& env, const QString& library = QString())
{
    IniFile ini(iniName(programDir));
    const QString transfer = QStringLiteral("Transfer");
    ini.WriteString(transfer, QStringLiteral("Host"), env.address());
    ini.WriteString(transfer, QStringLiteral("DataLib"), library.isEmpty() ? env.library() : library);
    ini.WriteString(transfer, QStringLiteral("User"), env.user());
    writePassword(ini, env.password());
}
