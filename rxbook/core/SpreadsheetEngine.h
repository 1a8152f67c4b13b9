#pragma once

#include <QDateTime>
#include <QString>

#include <variant>

// A value for one cell, of the kind the template's cell format is made for: text, whole number, double or
// date. The engine writes it as that kind and applies no format of its own.
using CellValue = std::variant<QString, qint64, double, QDateTime>;

// The spreadsheet program as the workbook printer drives it: start it, open one workbook, write values into
// the first worksheet, save in place, print the active sheet, close the workbook. Every failing call throws
// UserError with a text that says what failed.
class SpreadsheetEngine
{
public:
    virtual ~SpreadsheetEngine() = default;

    // Lets the spreadsheet program start in the background, so that it is ready when start() needs it. Never
    // throws; a program that cannot start is reported by start().
    virtual void prepare() {}
    // Makes sure the spreadsheet program runs and answers. Throws when it cannot be started; that error
    // ends a print run, so its text tells the user what to install or check.
    virtual void start() = 0;
    // Opens the workbook at path (a local file) for writing; it becomes the workbook of the calls below.
    virtual void open(const QString& path) = 0;
    // Writes value into the cell of the first worksheet named by an A1 reference such as "B7".
    virtual void write(const QString& cellReference, const CellValue& value) = 0;
    // Writes the workbook back to its path in the format it was opened in (.xls stays .xls).
    virtual void save() = 0;
    // Prints the sheet that the workbook marks as active, once, on the default printer.
    virtual void printActiveSheet() = 0;
    // Closes the workbook without saving it again. Never throws; harmless when nothing is open.
    virtual void quit() = 0;
};
