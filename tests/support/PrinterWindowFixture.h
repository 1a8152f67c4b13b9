#pragma once

#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "support/HostEnv.h"

#include <QString>

// A program folder's VIZADOZ.INI that points the printer at the simulated host (password in the current form).
inline void writeHostSettings(const QString& programDir, const HostEnv& env, const QString& library = QString())
{
    IniFile ini(printerSettingsPath(programDir));
    const QString transfer = QStringLiteral("Transfer");
    ini.writeString(transfer, QStringLiteral("Host"), env.address());
    ini.writeString(transfer, QStringLiteral("DataLib"), library.isEmpty() ? env.library() : library);
    ini.writeString(transfer, QStringLiteral("User"), env.user());
    writePassword(ini, env.password());
}
