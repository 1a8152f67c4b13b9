#pragma once

#include "rxbook/core/SecondDrug.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class InvoiceData;

// Turns the invoice last read into workbooks: decides how many the invoice needs and from which templates,
// computes the second-drug values, and for each workbook finds its definition, names the output file, has
// the template fetched into it and has it filled, saved and printed. One workbook is done completely before
// the next detail line is looked at. The fetch and the filling are steps given by the owner, so that this
// runs without a window.
class DocumentAssembly
{
public:
    struct Steps
    {
        // Copies the template (its definition's path, trimmed) to the output path; true on success. Reports
        // its own failures.
        std::function<bool(const QString& templatePath, const QString& outputPath)> fetchTemplate;
        // Fills, saves and prints the output file while the definition, header, detail and drug rows stay
        // current; true when it was printed. Reports its own failures; what it throws ends the whole run.
        std::function<bool(const QString& outputPath, const SecondDrug& secondDrug)> produceWorkbook;
        // Optional: starts fetching the next workbook's template (as fetchTemplate would copy it), called right
        // before the current workbook is produced, once the current one's template arrived. fetchTemplate is
        // still called for that workbook at its turn, in order, and decides its result.
        std::function<void(const QString& templatePath, const QString& outputPath)> fetchAhead;
        // Shows the output file's path (the window's path field).
        std::function<void(const QString& outputPath)> showPath;
        // Before each workbook: its number (from 1), how many the invoice needs, and its template's name.
        std::function<void(int number, int total, const QString& templateName)> progress;
    };

    DocumentAssembly(InvoiceData& data, Steps steps);

    // Produces every workbook of the invoice into `workbookFolder`. `fileNamePrefix` starts every output file
    // name: an unattended run gives its invoice key; when empty, it is made from the invoice header
    // (interactivePrefix). Errors of tables that could not be read escape (UserError), as do errors the
    // filling step lets escape.
    void printWorkbooks(const QString& fileNamePrefix, const QString& workbookFolder);
    // The prefix the last printWorkbooks named its files with.
    const QString& fileNamePrefix() const { return m_prefix; }

    // One workbook for the current detail line from the definition of `templatePath` (exact match first,
    // then trimmed and without case). Nothing happens when there is no definition or the fetch failed.
    void produceWorkbookOf(const QString& templatePath);

    // Workbooks of the last printWorkbooks that had a definition but were not printed: the fetch or the
    // filling failed. A line without a definition needs no workbook and is not counted.
    int unprintedWorkbooks() const { return m_unprinted; }
    // The templates of those workbooks, in order.
    const QStringList& unprintedTemplates() const { return m_unprintedTemplates; }
    // Workbooks the last printWorkbooks set out to make (lines with a definition).
    int plannedWorkbooks() const { return m_planned; }

    // The second drug of the workbook produced last (or being produced).
    const SecondDrug& secondDrug() const { return m_secondDrug; }

    // folder + "/" + prefix + DFSEQ + ".xlsx" when the definition's path holds ".xlsx" (this spelling), else ".xls".
    // The prefix and the sequence go through InvoiceKey::fileNamePart, so that the file stays in the folder.
    static QString outputPath(const QString& folder, const QString& prefix, const QString& sequence,
                              const QString& definitionPath);
    // HFCNO, HFINV and HFLC as plain whole numbers followed by HFDATE as yyyymmdd.
    static QString interactivePrefix(const QVariant& customer, const QVariant& invoice, const QVariant& location,
                                     const QDate& date);

private:
    // A workbook the run will make: its definition's path (trimmed) and its output file.
    struct PlannedWorkbook
    {
        QString definitionPath;
        QString outputPath;
    };

    bool drugLookup();
    // Positions the definitions on the one of templatePath (exact match first, then trimmed and without case);
    // false when there is none.
    bool findDefinitionOf(const QString& templatePath);
    // The workbooks the lines need, in order: those whose template has a definition.
    QList<PlannedWorkbook> planWorkbooks();
    // The workbook of the current definition and detail line.
    PlannedWorkbook currentWorkbook() const;

    InvoiceData& m_data;
    Steps m_steps;
    SecondDrug m_secondDrug;
    QString m_prefix;
    QString m_outputFolder;
    int m_unprinted = 0;
    int m_planned = 0;
    int m_started = 0;
    QStringList m_unprintedTemplates;
    QList<PlannedWorkbook> m_plan;
};
