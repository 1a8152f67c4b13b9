#pragma once

#include <QString>

// Queuewarden's answer to "--help": usage, the settings file it would use here, its log file, the
// environment it reads, the signals that end it and its exit codes. programDir: the folder the program runs
// from. Looks only; creates nothing.
QString serverUsage(const QString& programDir);
