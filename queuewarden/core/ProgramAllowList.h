#pragma once

#include "shared/core/Settings.h"

#include <QString>
#include <QStringList>

// The programs a request may start. A request comes from whoever can write to the request queue, so the
// server starts only what the site allows: by default the workbook printer installed beside the server.
// A "*" entry allows any program (the old behaviour, for sites that want it).
class ProgramAllowList
{
public:
    // Section and key of the setting in the server's settings file; entries are separated by ";".
    static constexpr const char* kSection = kServerSection;
    static constexpr const char* kKey = "AllowedPrograms";
    // The default entry: the printer's program file in the server's own folder.
    static constexpr const char* kDefaultProgram = "rxbook";

    ProgramAllowList() = default;
    // entries: program paths, relative ones counting from baseDir; "*" allows any program.
    ProgramAllowList(const QStringList& entries, const QString& baseDir);

    // From the setting's value; an empty value gives the default.
    static ProgramAllowList fromSetting(const QString& value, const QString& serverDir);

    bool allowsAny() const { return m_any; }
    // program: an absolute path of an existing file. Compared after links are resolved.
    bool allows(const QString& program) const;
    // The file to start for program: its path with every link resolved, the very file the check compared,
    // so that a link changed after the check cannot start another one. Empty when program is not allowed.
    QString allowedFile(const QString& program) const;
    QStringList entries() const { return m_entries; }

private:
    QStringList m_entries;   // absolute paths as configured
    QStringList m_canonical; // the same, links resolved, for the existing ones
    bool m_any = false;
};
