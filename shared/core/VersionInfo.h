#pragma once

#include <QByteArray>
#include <QString>

// The file version and description that our executables carry in an embedded version block.
struct VersionInfo
{
    QString fileVersion;
    QString fileDescription;
};

// Reads the version block of the executable at programFile into info. A file without a block, or one
// that cannot be read, leaves both fields unchanged; a value the block lacks leaves its field unchanged.
// Returns true whenever it returns; a damaged block throws UserError("AppInfo\n" + reason).
bool readVersionInfo(const QString& programFile, VersionInfo& info);

// The bytes of a version block as the build embeds them (for tools and tests that make such files).
QByteArray makeVersionBlock(const QString& fileVersion, const QString& fileDescription);
