#pragma once

#include <QString>

// rxbook's answer to "--help": usage, the settings file it would use here, the environment it reads and the
// exit codes of an unattended run. programDir: the folder the program runs from. Looks only; creates nothing.
QString printerUsage(const QString& programDir);
