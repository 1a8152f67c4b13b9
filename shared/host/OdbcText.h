#pragma once

#include <QSqlError>
#include <QString>

class QSqlQuery;

namespace ibmi {

// The host's text of a failed ODBC call: its message (the driver manager's bracketed prefixes removed) and
// its codes, e.g. "SQL0443: Trigger program or external routine detected an error. (SQLSTATE 38501)" for a
// CL command that failed: for the user and the log, never for deciding what happened.
QString odbcErrorText(const QSqlError& error);
// The same for a failed statement, with the SQLSTATE read from the statement's diagnostics.
QString odbcErrorText(const QSqlQuery& query);

// The diagnostics of a failed ODBC API call on `handle` (of type SQL_HANDLE_STMT, SQL_HANDLE_DBC, ...): the
// first message, cleaned as above, and its SQLSTATE.
QString odbcDiagnostics(short handleType, void* handle);

} // namespace ibmi
