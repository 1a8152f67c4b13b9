/*
 * Walks the drug lines of the loaded invoice and has a workbook made for each line that needs one.
 * printWorkbooks() resets the run's state, builds a plan, then walks the lines again and hands
 * each template to produceWorkbookOf(), which calls the owner's steps. The tables' current rows
 * are shared state: drug lookups and definition searches position them for the code that follows.
 * The plan only supplies the total for the progress display and the next template to fetch ahead;
 * the second walk decides afresh what is made.
 */
#include "rxbook/core/DocumentAssembly.h"
#include "shared/core/HostText.h"

#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/InvoiceKey.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QString text(const MemTable& table, const char* column)
{
    return table.field(QLatin1String(column)).toString();
}

double number(const MemTable& table, const char* column)
{
    return table.field(QLatin1String(column)).toDouble();
}

// The database client's conversion of a quantity to a whole number: the fraction is dropped.
int wholeNumber(double value)
{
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
    // The parts follow each other without a separator: customer 12, invoice 3456, location 7 and 5
    // March 2024 give "123456720240305".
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
    // Depends on the current drug line. The callers read drugMaster only after a true result.
    return m_data.findDrug(text(m_data.drugLines, "DFITEM"), text(m_data.drugLines, "DFURAT"));
}

void DocumentAssembly::printWorkbooks(const QString& fileNamePrefix, const QString& workbookFolder)
{
    // The values of an earlier invoice must not reach this one's workbooks.
    m_secondDrug = SecondDrug();

    MemTable& header = m_data.header;
    MemTable& lines = m_data.drugLines;
    header.first();
    m_prefix = fileNamePrefix;
    // With no prefix given and no header row, the prefix stays empty and the sequence alone names
    // the files.
    if (m_prefix.isEmpty() && !header.eof()) {
        m_prefix =
            interactivePrefix(header.field(QStringLiteral("HFCNO")), header.field(QStringLiteral("HFINV")),
                              header.field(QStringLiteral("HFLC")), header.field(QStringLiteral("HFDATE")).toDate());
    }
    m_outputFolder = workbookFolder;
    m_unprinted = 0;
    m_unprintedTemplates.clear();
    m_started = 0;
    // The plan holds complete output paths, so the prefix and the folder must be set before this
    // call. Planning moves the line and drug rows, which is why the loops below start again at
    // first().
    m_plan = planWorkbooks();
    m_planned = static_cast<int>(m_plan.size());

    const QString& templatePath = m_data.templatePath;
    // With a template path, the second drug's values are gathered once here and hold for the whole
    // run. Without one, the loop below sets them anew from each line and its drug.
    if (!templatePath.isEmpty()) {
        // The combination's second drug: its line gives the quantity and description, its drug the grams.
        m_secondDrug.grams = 0;
        for (bool more = lines.first(); more; more = lines.next()) {
            if (sameItem(text(lines, "DFITEM"), m_data.secondDrugItem)) {
                m_secondDrug.quantity = wholeNumber(number(lines, "DFTQTY"));
                m_secondDrug.description = text(lines, "DFDESC");
                // A drug that is not found gives 0 grams. When several lines carry the item, the
                // last of them decides all three values.
                m_secondDrug.grams = drugLookup() ? number(m_data.drugMaster, "DGLBS") : 0;
            }
        }
    }

    for (bool more = lines.first(); more; more = lines.next()) {
        if (!drugLookup())
            continue;
        const MemTable& drug = m_data.drugMaster;
        if (templatePath.isEmpty()) {
            m_secondDrug.grams = number(drug, "DGUNIT2");
            m_secondDrug.description = text(drug, "DGBK1");
            m_secondDrug.quantity = wholeNumber(number(lines, "DFTQTY"));
        }
        const QString item = text(lines, "DFITEM").trimmed();
        // With first drug A, second drug B and a template path, line A makes the combination's
        // workbook, line B makes none and line C makes one from its own DGDGTMP. Without a
        // template path, lines A and B both make none.
        if (item != m_data.firstDrugItem.trimmed() && item != m_data.secondDrugItem.trimmed())
            produceWorkbookOf(text(drug, "DGDGTMP"));
        else if (!templatePath.isEmpty() && item == m_data.firstDrugItem.trimmed())
            produceWorkbookOf(templatePath);
    }
}

bool DocumentAssembly::findDefinitionOf(const QString& templatePath)
{
    MemTable& definitions = m_data.definitions;
    if (m_data.findDefinition(templatePath))
        return true;
    // The host's paths differ from the definitions' in padding and case now and then.
    const QString wanted = templatePath.trimmed().toUpper();
    // Returning at the match leaves that definition current, which currentWorkbook() relies on.
    for (bool more = definitions.first(); more; more = definitions.next())
        if (text(definitions, "BBPATH").trimmed().toUpper() == wanted)
            return true;
    return false;
}

DocumentAssembly::PlannedWorkbook DocumentAssembly::currentWorkbook() const
{
    // The path comes from the definition and not from the request, since the two may differ in
    // case and padding.
    const QString definitionPath = text(m_data.definitions, "BBPATH").trimmed();
    return {definitionPath,
            outputPath(m_outputFolder, m_prefix, hosttext::numberText(m_data.drugLines.field(QStringLiteral("DFSEQ"))),
                       definitionPath)};
}

QList<DocumentAssembly::PlannedWorkbook> DocumentAssembly::planWorkbooks()
{
    // The same decisions as the run's own loop, without fetching or producing anything.
    MemTable& lines = m_data.drugLines;
    const QString& templatePath = m_data.templatePath;
    QList<PlannedWorkbook> plan;
    const auto add = [this, &plan](const QString& path) {
        if (findDefinitionOf(path))
            plan << currentWorkbook();
    };
    // These conditions must stay the same as those in printWorkbooks(); otherwise the total shown
    // is wrong and the run leaves its plan, which stops the fetching ahead.
    for (bool more = lines.first(); more; more = lines.next()) {
        if (!drugLookup())
            continue;
        const QString item = text(lines, "DFITEM").trimmed();
        if (item != m_data.firstDrugItem.trimmed() && item != m_data.secondDrugItem.trimmed())
            add(text(m_data.drugMaster, "DGDGTMP"));
        else if (!templatePath.isEmpty() && item == m_data.firstDrugItem.trimmed())
            add(templatePath);
    }
    return plan;
}

void DocumentAssembly::produceWorkbookOf(const QString& templatePath)
{
    if (!findDefinitionOf(templatePath))
        return;

    const PlannedWorkbook workbook = currentWorkbook();
    const QString& definitionPath = workbook.definitionPath;
    const QString& output = workbook.outputPath;
    ++m_started;
    // std::max keeps the total from falling below the number: a direct call before any planned run
    // shows 1 of 1 and not 1 of 0.
    if (m_steps.progress)
        m_steps.progress(m_started, std::max(m_started, m_planned), QFileInfo(definitionPath).fileName());
    // A fetch step that was not given counts as a failed fetch, while a missing produceWorkbook
    // step below is not counted as a failure.
    if (!m_steps.fetchTemplate || !m_steps.fetchTemplate(definitionPath, output)) {
        ++m_unprinted;
        m_unprintedTemplates << QFileInfo(definitionPath).fileName();
        return;
    }
    if (m_steps.showPath)
        m_steps.showPath(QDir::toNativeSeparators(output));
    // The next workbook's template comes while this one is filled and printed; only while the run follows its
    // plan, so that nothing is fetched for a workbook the run will not make.
    const bool onPlan = m_started <= m_plan.size() && m_plan.at(m_started - 1).outputPath == output &&
                        m_plan.at(m_started - 1).definitionPath == definitionPath;
    // m_started counts from 1 and the plan from 0, so at(m_started - 1) is the current workbook
    // and at(m_started) the next. With 3 planned, the second workbook fetches entry 2 ahead and
    // the third fetches nothing.
    if (m_steps.fetchAhead && onPlan && m_started < m_plan.size()) {
        const PlannedWorkbook& next = m_plan.at(m_started);
        m_steps.fetchAhead(next.definitionPath, next.outputPath);
    }
    if (m_steps.produceWorkbook && !m_steps.produceWorkbook(output, m_secondDrug)) {
        ++m_unprinted;
        m_unprintedTemplates << QFileInfo(definitionPath).fileName();
    }
}
