#pragma once

#include "rxbook/core/SecondDrug.h"
#include "rxbook/core/SpreadsheetEngine.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class Dialogs;

// The stored cell references of one workbook definition (a row of UFBBDEF), as the table holds them
// ("B 7", "B,007", blank when the template has no such cell). std::nullopt when the table has no such
// column: filling stops at that cell with an error.
struct WorkbookDefinition
{
    // The template's path on the host as the definition spells it (BBPATH): what messages name.
    QString BBPATH;
    std::optional<QString> BBCSNM, BBFEDN, BBINV, BBDATE, BBTQTY, BBDLBS, BBDRUG, BBGRAM, BBVFDDT, BBDLBS2, BBDRUG2,
        BBGRAM2, BBMANF;
};

// The values of one workbook: the invoice header, the detail line being printed, its drug and the
// second-drug values of the document assembly. Texts as read, trailing blanks included.
struct WorkbookValues
{
    // header
    qint64 HFCNO = 0; // customer, for the VFD expiry lookup
    qint64 HFLC = 0;  // location, for the manufacturer lookup
    QString HFCSNM;
    QString HFFEDN;
    qint64 HFINV = 0;
    QDate HFDATE;
    double HFSCWT = 0;
    double HFLDSZ = 0;
    // detail line
    double DFTQTY = 0;
    QString DFLIC; // DFLIC#
    // drug
    QString DGANAM;
    double DGLBS = 0;
    SecondDrug secondDrug;
};

// The two host lookups, made by the caller (stored procedures VFDEXPIREDT and LOCNAME). Each throws when
// the host call fails; the filler then uses its fallback and shows nothing.
struct WorkbookLookups
{
    // VFD expiry date for customer HFCNO and the line's DFLIC# as read.
    std::function<QDateTime(qint64 customer, const QString& licence)> vfdExpiry;
    // Name of location HFLC as the host returns it (padding and control characters included).
    std::function<QString(qint64 location)> manufacturer;
};

// Fills one workbook: opens it, writes the values into the cells the definition names (first worksheet),
// saves it in place, prints its active sheet and closes it. Failures after the start of the spreadsheet
// program are shown as the cell's label followed by the error text (and, when the definition names its
// template, which template and copy it was and how far it got), the workbook is then opened for the user and
// neither saved nor printed; the call returns false. A template the engine refuses to open (damaged, not a
// workbook, locked by a password) is named with its path on the host, the cause and what to do about it. A spreadsheet
// program that cannot be started is not handled here: that UserError ends the print run.
class WorkbookFiller
{
public:
    using OpenForUser = std::function<void(const QString& path)>;

    // openForUser shows a failed workbook to the user; by default openInSpreadsheetProgram(path).
    WorkbookFiller(SpreadsheetEngine& engine, Dialogs* dialogs, OpenForUser openForUser = {});

    // True when the workbook was saved and printed.
    bool produceWorkbook(const QString& path, const WorkbookDefinition& definition, const WorkbookValues& values,
                         const WorkbookLookups& lookups);

    // What is written when LOCNAME fails.
    static QString manufacturerError() { return QStringLiteral("Error retrieving Manufacturer"); }

private:
    SpreadsheetEngine& m_engine;
    Dialogs* m_dialogs;
    OpenForUser m_openForUser;
};
