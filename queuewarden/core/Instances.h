#pragma once

#include <QString>

// How many running processes of the machine carry the file name of programPath: a process counts when
// the file name of its image (or of the name it was started under) equals that file name, or its full
// image path equals programPath, both without regard to case. The calling process counts itself.
// Processes of other users count too: their start name is readable even when their image is not.
int countInstances(const QString& programPath, const QString& procRoot = QStringLiteral("/proc"));
