#pragma once

#include <QString>
#include <QStringList>

// Starts a program with these arguments without waiting for it and without a shell. Returns "Process
// terminated" when the start succeeded (it does not wait for the end), "Error starting Process!" when it failed.
// Never throws.
QString startProgram(const QString& program, const QStringList& arguments);
// Opens the file (its whole path, blanks included) in the desktop's spreadsheet program, the default program
// for it; the same answers as startProgram.
QString openInSpreadsheetProgram(const QString& file);
