#pragma once

#include "rxbook/core/MemTable.h"

#include <QDate>
#include <QString>

class Dialogs;

// Everything the workbook step needs for one invoice, read from the host into in-memory tables:
//   definitions  - all of UFBBDEF (workbook definitions), indexed by BBPATH (exact lookup: findDefinition)
//   header  - the invoice's header row of UFHFTRN
//   drugLines  - the invoice's drug lines of UFDFTRN, database order (only drugs that have a template)
//   drugMaster - UFPDRUGS rows with a template, indexed by DGITEM then DGRATE (findDrug)
//   combinations - all of UFBBCMB; read once, kept for later invoices
// and the host's combination of two of the invoice's drugs: firstDrugItem, secondDrugItem (14 characters at most)
// (both kept with their trailing blanks) and templatePath (the combined template path, without the blanks that pad
// it to the parameter's length; empty: no combination).
class InvoiceData
{
public:
    // The procedure's text parameters, at their declared sizes.
    static constexpr int kItemParameterLength = 28;
    static constexpr int kPathParameterLength = 256;
    static constexpr int kItemLength = 14;

    // `connectionName` names a QSqlDatabase connection; `library` qualifies every table and procedure.
    InvoiceData(const QString& connectionName, Dialogs& dialogs);

    void setLibrary(const QString& library) { m_library = library; }
    const QString& library() const { return m_library; }

    // Reads one invoice. customer, invoice and location are whole numbers as text (blanks around them
    // allowed); a value that is not one fails the header query. Failures are silent: the tables read
    // before the failure stay open, the later ones stay closed, and the combination fields keep the
    // previous invoice's values. Only a failing combination step shows "Multidrug Stored Procedure " and
    // the error's text; the rest of the invoice is not affected by it.
    void readInvoice(const QString& customer, const QString& invoice, const QDate& date, const QString& location);

    // Reads the drug master alone (start-up of the interactive mode); throws UserError on failure.
    void readDrugMaster();

    // Closes the definition, header, detail and drug tables (window close, end of an unattended run).
    void closeTables();

    // drugMaster positioned on the first row at or after (item, rate) in index order; true when that row's
    // DGITEM equals `item` exactly, trailing blanks included. Throws when the table is closed.
    bool findDrug(const QString& item, const QString& rate);
    // definitions positioned on the row whose BBPATH equals `path` exactly; false when none.
    bool findDefinition(const QString& path);

    // How often MULTIDRUGX was executed by this object (a call that failed on the host counts).
    int multidrugCalls() const { return m_multidrugCalls; }

    // Named as their errors show them to the user: what they hold, and the host's file.
    MemTable definitions{QStringLiteral("Workbook definitions (UFBBDEF)")};
    MemTable header{QStringLiteral("Invoice header (UFHFTRN)")};
    MemTable drugLines{QStringLiteral("Drug lines (UFDFTRN)")};
    MemTable drugMaster{QStringLiteral("Drug master (UFPDRUGS)")};
    MemTable combinations{QStringLiteral("Drug combinations (UFBBCMB)")};

    QString firstDrugItem;
    QString secondDrugItem;
    QString templatePath;

private:
    void openQuery(MemTable& table, const QString& sql, const QVariantList& parameters = {});
    void readCombination();
    QString qualified(const QString& name) const { return m_library + QLatin1Char('.') + name; }

    QString m_connectionName;
    Dialogs& m_dialogs;
    QString m_library;
    int m_multidrugCalls = 0;
};
