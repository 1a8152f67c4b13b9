#pragma once

#include "rxbook/core/SecondDrug.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class InvoiceData;

// Turns the invoice last read into workbooks: first plans them (which detail lines need a workbook, from which
// definition, under which file name, with which second-drug values), then works through that one plan: for each
// workbook it has the template fetched into its file and the file filled, saved and printed, one workbook done
// completely before the next. The fetch and the filling are steps given by the owner, so that this runs without
// a window.
class DocumentAssembly
{
public:
    struct Steps
    {
        // Copies the template (its definition's path, trimmed) to the workbook's file; true on success. Reports
        // its own failures.
        std::function<bool(const QString& templatePath, const QString& outputPath)> fetchTemplate;
        // Fills, saves and prints the workbook's file while the definition, header, detail and drug rows stay
        // current; true when it was printed. Reports its own failures; what it throws ends the whole run.
        std::function<bool(const QString& outputPath, const SecondDrug& secondDrug)> produceWorkbook;
        // Optional: starts fetching the next workbook's template (as fetchTemplate would copy it), called right
        // before the current workbook is produced, once the current one's template arrived. fetchTemplate is
        // still called for that workbook at its turn, in order, and decides its result.
        std::function<void(const QString& templatePath, const QString& outputPath)> fetchAhead;
        // Shows the workbook file's path (the window's path field).
        std::function<void(const QString& outputPath)> showPath;
        // Before each workbook: its number (from 1), how many the invoice needs, and its template's name.
        std::function<void(int number, int total, const QString& templateName)> progress;
    };

    DocumentAssembly(InvoiceData& data, Steps steps);

    // Produces every workbook of the invoice into `workbookFolder`. `fileNamePrefix` starts every workbook's file
    // name: an unattended run gives its invoice key; when empty, it is made from the invoice header
    // (interactivePrefix). Errors of tables that could not be read escape (UserError), as do errors the
    // filling step lets escape.
    void printWorkbooks(const QString& fileNamePrefix, const QString& workbookFolder);
    // The prefix the last printWorkbooks named its files with.
    const QString& fileNamePrefix() const { return m_prefix; }

    // The templates of the workbooks of the last printWorkbooks that were planned but not printed (the fetch or
    // the filling failed), in order. A line without a definition needs no workbook and is not counted.
    const QStringList& unprintedTemplates() const { return m_unprintedTemplates; }
    // Workbooks the last printWorkbooks set out to make (lines whose template has a definition).
    int plannedWorkbooks() const { return static_cast<int>(m_plan.size()); }

    // The second drug of the workbook produced last (or being produced).
    const SecondDrug& secondDrug() const { return m_secondDrug; }

    // A workbook's file: folder + "/" + prefix + DFSEQ + ".xlsx" when the definition's path holds ".xlsx" (this
    // spelling), else ".xls".
    // The prefix and the sequence go through InvoiceKey::fileNamePart, so that the file stays in the folder.
    static QString outputPath(const QString& folder, const QString& prefix, const QString& sequence,
                              const QString& definitionPath);
    // HFCNO, HFINV and HFLC as plain whole numbers followed by HFDATE as yyyymmdd.
    static QString interactivePrefix(const QVariant& customer, const QVariant& invoice, const QVariant& location,
                                     const QDate& date);

private:
    // A workbook the run will make: the rows its filling reads (detail line, drug, definition), its definition's
    // path (trimmed), its file and its second drug.
    struct PlannedWorkbook
    {
        int line = 0;
        int drug = 0;
        int definition = 0;
        QString definitionPath;
        QString outputPath;
        SecondDrug secondDrug;
    };

    bool drugLookup();
    // Positions the definitions on the one of templatePath (exact match first, then trimmed and without case);
    // false when there is none.
    bool findDefinitionOf(const QString& templatePath);
    // The second drug of a combined form: its line gives the quantity and description, its drug the grams.
    SecondDrug combinedSecondDrug();
    // The workbooks the lines need, in order: those whose template has a definition.
    QList<PlannedWorkbook> planWorkbooks();
    // Fetches, fills, saves and prints the plan's workbook `index` with its rows current.
    void produceWorkbook(qsizetype index);

    InvoiceData& m_data;
    Steps m_steps;
    SecondDrug m_secondDrug;
    QString m_prefix;
    QString m_workbookFolder;
    QStringList m_unprintedTemplates;
    QList<PlannedWorkbook> m_plan;
};
