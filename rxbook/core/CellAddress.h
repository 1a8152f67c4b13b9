#pragma once

#include <QString>

// Turns a cell reference as the workbook definition table stores it into an A1 reference: character 1 is
// the column letter, character 2 a separator of any kind, the rest the row number with blanks and leading
// zeros allowed ("B,007" and "B-  7" are both "B7"). A blank reference gives an empty result (the template
// has no such cell). Throws UserError when the row part is not a whole number.
QString cellAddress(const QString& storedRef);
