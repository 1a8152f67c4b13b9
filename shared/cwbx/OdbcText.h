#pragma once

#include <QSqlError>
#include <QString>

namespace cwbx {

// The host's text of a failed ODBC call: its message (the driver manager's bracketed prefixes removed)
// and the SQLSTATE / native code, e.g. "CPF9870: Object TMQX type *DTAQ already exists (SQLSTATE 38501)".
QString odbcErrorText(const QSqlError& error);

} // namespace cwbx
