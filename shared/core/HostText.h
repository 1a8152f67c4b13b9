#pragma once

#include <QString>
#include <QVariant>

// How the programs read the text and numbers the host hands over.
namespace hosttext {

// A number column as the user reads it: 501010, not 501010.0 (drivers hand DECIMAL over as text or as a
// double). Anything that is not a whole number comes back as its text, surrounding blanks removed.
QString numberText(const QVariant& value);

// The text without leading and trailing blanks and control characters (everything up to code 32): values of
// fixed-length host fields and parameters come padded.
QString trimmedOfControls(const QString& text);

// A value of an ODBC connection string in braces, closing braces doubled ("pa}ss" -> "{pa}}ss}"): the one
// form in which any text stays one value.
QString odbcBraced(const QString& value);

} // namespace hosttext
