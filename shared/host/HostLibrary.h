#pragma once

#include <QString>

#include <optional>

class QSqlDatabase;

namespace ibmi {

// Whether the host has the library (QSYS2.SYSSCHEMAS lists every library as a schema), asked on an open
// connection: no sign-on of its own. Empty when the host could not tell; *error then says why.
std::optional<bool> libraryExists(const QSqlDatabase& db, const QString& library, QString* error = nullptr);

// The message for a DataLib the host does not have, naming the setting, its file and what to do.
QString libraryMissingText(const QString& library, const QString& host, const QString& settingsPath,
                           const QString& whatToDo);

} // namespace ibmi
