#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The sheet a workbook file marks as active, read from the file itself. The office loads a workbook hidden
// (without a view, a third faster) and then knows no active sheet of its own: the engine selects this one.
// An .xlsx (a zip package) names it in activeTab of <workbookView> in xl/workbook.xml; an .xls (a compound
// file) in the workbook stream's window record (itabCur of WINDOW1, 0x003D). Both count every sheet, hidden
// ones too, in the order the office shows them.
namespace activesheet {

// The zero-based index of the active sheet the workbook's bytes mark; nothing when the file marks none,
// marks a sheet it does not have, hides the mark (an encrypted workbook) or cannot be read or understood.
std::optional<int> markedIn(const QByteArray& workbook);
// The same for the workbook at path.
std::optional<int> markedInFile(const QString& path);

// The zero-based index of the active sheet of the workbook at path. 0 (the first sheet) when the file marks
// none, marks a sheet it does not have, or cannot be read or understood: a doubtful answer never stops a
// print. Never throws; reads the file once.
int indexInFile(const QString& path);

// The same for a workbook's bytes (.xls or .xlsx, told apart by their first bytes).
int indexIn(const QByteArray& workbook);

} // namespace activesheet
