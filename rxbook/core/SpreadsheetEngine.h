#pragma once

#include "shared/core/UserError.h"

#include <QDateTime>
#include <QString>

#include <variant>

// A value for one cell, of the kind the template's cell format is made for: text, whole number, double or
// date. The engine writes it as that kind and applies no format of its own.
using CellValue = std::variant<QString, qint64, double, QDateTime>;

// A workbook file the engine will not fill, for what the file itself is: open() throws it, and nothing was
// written, saved or printed. The text names the local file and the cause; detail says what was found.
class WorkbookRefused : public UserError
{
public:
    enum class Cause {
        Damaged,           // cut short or damaged: a part that cannot be read, a sheet that has no end
        NotAWorkbook,      // text, a web page or another program's document under a workbook's name
        PasswordProtected, // opens only with a password that nobody here can type
        RepairedByOffice   // the office could only open it by repairing it, and what it dropped would be lost
    };
    WorkbookRefused(Cause cause, const QString& localPath, const QString& detail)
        : UserError(QStringLiteral("The workbook %1 %2: %3.").arg(localPath, causeText(cause), detail)), m_cause(cause),
          m_detail(detail)
    {
    }

    Cause cause() const { return m_cause; }
    const QString& detail() const { return m_detail; }
    // The cause in plain words, after the file's name: "is damaged", "is not a workbook"...
    static QString causeText(Cause cause)
    {
        switch (cause) {
        case Cause::Damaged:
            return QStringLiteral("is damaged");
        case Cause::NotAWorkbook:
            return QStringLiteral("is not a workbook");
        case Cause::PasswordProtected:
            return QStringLiteral("is protected by a password");
        case Cause::RepairedByOffice:
            return QStringLiteral("is damaged and could only be opened repaired by the office");
        }
        return {};
    }

private:
    Cause m_cause;
    QString m_detail;
};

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
    // Opens the workbook at path (a local file) for writing; it becomes the workbook of the calls below. A
    // file that is damaged, no workbook, or locked by a password throws WorkbookRefused.
    virtual void open(const QString& path) = 0;
    // Writes value into the cell of the first worksheet named by an A1 reference such as "B7". A locked cell
    // of a protected sheet is refused (UserError), as the spreadsheet program refuses it to a user.
    virtual void write(const QString& cellReference, const CellValue& value) = 0;
    // Writes the workbook back to its path in the format it was opened in (.xls stays .xls), and checks that
    // what was written is a whole workbook of that format.
    virtual void save() = 0;
    // Prints the sheet that the workbook marks as active, once, on the default printer; throws, printing
    // nothing, when the office would print another.
    virtual void printActiveSheet() = 0;
    // Closes the workbook without saving it again. Never throws; harmless when nothing is open.
    virtual void quit() = 0;
};
