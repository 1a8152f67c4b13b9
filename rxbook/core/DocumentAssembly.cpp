/*
 * Works through one invoice in two passes over the same tables. The first walks the detail lines
 * and stores row positions, file name and second drug for each workbook; the second puts the table
 * cursors back on those rows and runs the owner's steps. Both passes move the cursors of the
 * shared InvoiceData, so row positions, not current rows, link them. Having the whole plan first
 * also gives the progress total and the next workbook to fetch ahead. A step that returns false
 * has its template's name noted, and the run goes on.
 */
#include "rxbook/core/DocumentAssembly.h"
#include "shared/core/HostText.h"

#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/InvoiceKey.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString text(const MemTable& table, const char* column)
{
    return table.field(QLatin1String(column)).toString();
}

double number(const MemTable& table, const char* column)
{
    // Reads the table's current row, so the caller positions it first; a value that is no number
    // counts as 0.
    return table.field(QLatin1String(column)).toDouble();
}

// The database client's conversion of a quantity to a whole number: the fraction is dropped.
int wholeNumber(double value)
{
    // The cast cuts towards zero and does not round: 2.9 becomes 2.
    return static_cast<int>(value);
}

// Items are compared without the blanks the host pads them with.
bool sameItem(const QString& a, const QString& b)
{
    return a.trimmed() == b.trimmed();
}

} // namespace

DocumentAssembly::DocumentAssembly(InvoiceData& data, Steps steps) : m_data(data), m_steps(std::move(steps)) {}

QString DocumentAssembly::interactivePrefix(const QVariant& customer, const QVariant& invoice, const QVariant& location,
                                            const QDate& date)
{
    // The parts are joined without separators: customer 12, invoice 345, location 6 and 5 March
    // 2024 give "12345620240305". An invalid date adds nothing.
    return hosttext::numberText(customer) + hosttext::numberText(invoice) + hosttext::numberText(location) +
           date.toString(QStringLiteral("yyyyMMdd"));
}

QString DocumentAssembly::outputPath(const QString& folder, const QString& prefix, const QString& sequence,
                                     const QString& definitionPath)
{
    // Only the lower-case spelling counts: a template named "FORM.XLSX" gets an .xls name.
    const QString extension =
        definitionPath.contains(QLatin1String(".xlsx")) ? QStringLiteral(".xlsx") : QStringLiteral(".xls");
    // The prefix comes from the command line and the sequence from the host's tables.
    return folder + QLatin1Char('/') + InvoiceKey::fileNamePart(prefix + sequence) + extension;
}

bool DocumentAssembly::drugLookup()
{
    // Uses the current detail line; on success callers read the drug from drugMaster's current
    // row.
    return m_data.findDrug(text(m_data.drugLines, "DFITEM"), text(m_data.drugLines, "DFURAT"));
}

void DocumentAssembly::printWorkbooks(const QString& fileNamePrefix, const QString& workbookFolder)
{
    m_secondDrug = SecondDrug();

    MemTable& header = m_data.header;
    header.first();
    m_prefix = fileNamePrefix;
    // A given prefix wins. With no header row either, the prefix stays empty and file names start
    // with the sequence.
    if (m_prefix.isEmpty() && !header.eof()) {
        m_prefix =
            interactivePrefix(header.field(QStringLiteral("HFCNO")), header.field(QStringLiteral("HFINV")),
                              header.field(QStringLiteral("HFLC")), header.field(QStringLiteral("HFDATE")).toDate());
    }
    m_workbookFolder = workbookFolder;
    m_unprintedTemplates.clear();
    // Planning builds the output paths from m_prefix and m_workbookFolder, so both must be set
    // before this.
    m_plan = planWorkbooks();
    for (qsizetype i = 0; i < m_plan.size(); ++i)
        produceWorkbook(i);
}

bool DocumentAssembly::findDefinitionOf(const QString& templatePath)
{
    MemTable& definitions = m_data.definitions;
    if (m_data.findDefinition(templatePath))
        return true;
    // The host's paths differ from the definitions' in padding and case now and then.
    const QString wanted = templatePath.trimmed().toUpper();
    // Stops at the first match and leaves the cursor there, because the caller takes the
    // definition's position and path from it.
    for (bool more = definitions.first(); more; more = definitions.next())
        if (text(definitions, "BBPATH").trimmed().toUpper() == wanted)
            return true;
    return false;
}

SecondDrug DocumentAssembly::combinedSecondDrug()
{
    MemTable& lines = m_data.drugLines;
    SecondDrug second;
    // There is no early exit, so when several lines carry the second item, the last one wins.
    for (bool more = lines.first(); more; more = lines.next()) {
        if (sameItem(text(lines, "DFITEM"), m_data.secondDrugItem)) {
            second.quantity = wholeNumber(number(lines, "DFTQTY"));
            second.description = text(lines, "DFDESC");
            second.grams = drugLookup() ? number(m_data.drugMaster, "DGLBS") : 0;
        }
    }
    return second;
}

QList<DocumentAssembly::PlannedWorkbook> DocumentAssembly::planWorkbooks()
{
    MemTable& lines = m_data.drugLines;
    const QString& templatePath = m_data.templatePath;
    const bool combined = !templatePath.isEmpty();
    // Done before the loop because it runs the detail cursor to the end; inside the loop it would
    // lose the current line.
    SecondDrug second = combined ? combinedSecondDrug() : SecondDrug();
    QList<PlannedWorkbook> plan;
    for (bool more = lines.first(); more; more = lines.next()) {
        if (!drugLookup())
            continue;
        const MemTable& drug = m_data.drugMaster;
        // Without a combined form each line's own drug names its second drug.
        if (!combined) {
            second.grams = number(drug, "DGUNIT2");
            second.description = text(drug, "DGBK1");
            second.quantity = wholeNumber(number(lines, "DFTQTY"));
        }
        // A line of the combined pair goes on the combined form (its first drug's line); any other on its own.
        const QString item = text(lines, "DFITEM").trimmed();
        // With first item A, second item B and a combined form, A's line gets the combined form,
        // B's line gets no workbook and adds only its second-drug values, and a line with item C
        // gets its own drug's template.
        QString wanted;
        if (item != m_data.firstDrugItem.trimmed() && item != m_data.secondDrugItem.trimmed())
            wanted = text(drug, "DGDGTMP");
        else if (combined && item == m_data.firstDrugItem.trimmed())
            wanted = templatePath;
        else
            continue;
        const int drugRow = drug.position();
        if (!findDefinitionOf(wanted))
            continue;
        PlannedWorkbook workbook;
        workbook.line = lines.position();
        workbook.drug = drugRow;
        workbook.definition = m_data.definitions.position();
        // The definition's own spelling is kept, not the wanted one, and it decides the file's
        // extension.
        workbook.definitionPath = text(m_data.definitions, "BBPATH").trimmed();
        workbook.outputPath =
            outputPath(m_workbookFolder, m_prefix, hosttext::numberText(lines.field(QStringLiteral("DFSEQ"))),
                       workbook.definitionPath);
        workbook.secondDrug = second;
        plan << workbook;
    }
    return plan;
}

void DocumentAssembly::produceWorkbook(qsizetype index)
{
    const PlannedWorkbook& workbook = m_plan.at(index);
    // Planning left the cursors elsewhere, and the filling step reads the current rows, so they
    // are restored before any step runs.
    m_data.drugLines.setPosition(workbook.line);
    m_data.drugMaster.setPosition(workbook.drug);
    m_data.definitions.setPosition(workbook.definition);
    m_secondDrug = workbook.secondDrug;
    const QString& definitionPath = workbook.definitionPath;
    const QString& output = workbook.outputPath;
    const int number = static_cast<int>(index) + 1;
    if (m_steps.progress)
        m_steps.progress(number, static_cast<int>(m_plan.size()), QFileInfo(definitionPath).fileName());
    // A missing fetch step counts as a failed fetch. The early return also skips fetching the next
    // template ahead.
    if (!m_steps.fetchTemplate || !m_steps.fetchTemplate(definitionPath, output)) {
        m_unprintedTemplates << QFileInfo(definitionPath).fileName();
        return;
    }
    if (m_steps.showPath)
        m_steps.showPath(QDir::toNativeSeparators(output));
    // The next workbook's template comes while this one is filled and printed.
    if (m_steps.fetchAhead && index + 1 < m_plan.size()) {
        const PlannedWorkbook& next = m_plan.at(index + 1);
        m_steps.fetchAhead(next.definitionPath, next.outputPath);
    }
    // Without this step the workbook is not listed as unprinted. An exception from it leaves the
    // loop, so later workbooks are neither made nor listed.
    if (m_steps.produceWorkbook && !m_steps.produceWorkbook(output, m_secondDrug)) {
        m_unprintedTemplates << QFileInfo(definitionPath).fileName();
    }
}
