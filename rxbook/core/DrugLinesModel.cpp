/*
 * Presents the drug lines held in an InvoiceData as a read-only table and words the same pairing
 * for a status line. The model keeps no copy of the rows: counts, headings and cells are read from
 * m_data when a view asks, so the invoice data must outlive the model and refresh() must follow a
 * change to it. Whether a line belongs to the combined form is decided by isCombined() alone, and
 * the form text, the background and the summary all rest on it. Column 0 is computed, so detail
 * column n appears as model column n + 1.
 */
#include "rxbook/core/DrugLinesModel.h"

#include "rxbook/core/InvoiceData.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QSet>

namespace {

// The pairing is decided by the text of this column alone, which itemOf() reads by name, wherever
// it stands in the detail data.
const QString kItemColumn = QStringLiteral("DFITEM");

// Built at first use and then shared. The keys are upper case because heading() converts a name to
// upper case before it looks it up.
const QHash<QString, QString>& headings()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("DFCNO"), QStringLiteral("Customer")},
        {QStringLiteral("DFINV"), QStringLiteral("Invoice")},
        {QStringLiteral("DFLC"), QStringLiteral("Location")},
        {QStringLiteral("DFDATE"), QStringLiteral("Date")},
        {QStringLiteral("DFSPLT"), QStringLiteral("Split")},
        {QStringLiteral("DFSEQ"), QStringLiteral("Line")},
        {QStringLiteral("DFITEM"), QStringLiteral("Item")},
        {QStringLiteral("DFRITM"), QStringLiteral("Ration item")},
        {QStringLiteral("DFDESC"), QStringLiteral("Description")},
        {QStringLiteral("DFQTY"), QStringLiteral("Quantity")},
        {QStringLiteral("DFUM"), QStringLiteral("Unit")},
        {QStringLiteral("DFTQTY"), QStringLiteral("Total quantity")},
        {QStringLiteral("DFSIQU"), QStringLiteral("Shipped quantity")},
        {QStringLiteral("DFRTQU"), QStringLiteral("Returned quantity")},
        {QStringLiteral("DFUPR"), QStringLiteral("Unit price")},
        {QStringLiteral("DFCTUP"), QStringLiteral("Contract price")},
        {QStringLiteral("DFUCST"), QStringLiteral("Unit cost")},
        {QStringLiteral("DFAMT"), QStringLiteral("Amount")},
        {QStringLiteral("DFCODE"), QStringLiteral("Code")},
        {QStringLiteral("DFURAT"), QStringLiteral("Rate")},
        {QStringLiteral("DFCGCD"), QStringLiteral("Charge code")},
        {QStringLiteral("DFMXITM"), QStringLiteral("Mix item")},
        {QStringLiteral("DFLIC#"), QStringLiteral("VFD licence")},
        {QStringLiteral("DFCAT"), QStringLiteral("Category")},
        {QStringLiteral("DFRND"), QStringLiteral("Rounding")},
        {QStringLiteral("DFLOTCD"), QStringLiteral("Lot code")},
    };
    return table;
}

// The combined form's two lines stand out from the lines that have a form of their own.
const QColor kCombinedBackground(0xe3, 0xee, 0xfa);

} // namespace

DrugLinesModel::DrugLinesModel(const InvoiceData& data, QObject* parent) : QAbstractTableModel(parent), m_data(data) {}

void DrugLinesModel::refresh()
{
    // The pair encloses no change, because the data in m_data has changed already. The reset makes
    // attached views drop their indexes and read counts, headings and cells again.
    beginResetModel();
    endResetModel();
}

QString DrugLinesModel::heading(const QString& column)
{
    // The fallback is the name as it was passed, so an unknown "dfxyz" stays in lower case.
    return headings().value(column.toUpper(), column);
}

bool DrugLinesModel::hasCombination() const
{
    // A failed combination step may leave an earlier invoice's items behind; only a template path makes them count.
    return !m_data.templatePath.trimmed().isEmpty();
}

bool DrugLinesModel::isCombined(const QString& item) const
{
    // Both sides are trimmed, so "100  " matches "100". A blank item is ruled out first, as it
    // would otherwise equal an unset item of the pair.
    const QString trimmed = item.trimmed();
    return hasCombination() && !trimmed.isEmpty() &&
           (trimmed == m_data.firstDrugItem.trimmed() || trimmed == m_data.secondDrugItem.trimmed());
}

QString DrugLinesModel::formText(const QString& item) const
{
    if (!isCombined(item))
        return QStringLiteral("own form");
    const QString first = m_data.firstDrugItem.trimmed();
    const QString second = m_data.secondDrugItem.trimmed();
    // With the pair 100 and 200, a line with item 200 differs from the first and therefore names
    // 100.
    const QString other = item.trimmed() == first ? second : first;
    return QStringLiteral("combined form with item %1").arg(other);
}

QString DrugLinesModel::itemOf(int row) const
{
    return m_data.drugLines.value(row, kItemColumn).toString();
}

QString DrugLinesModel::summary() const
{
    const int lines = rowCount();
    if (lines == 0)
        return {};
    // A set of items, not a count of lines: two lines with item 100 count once, so the pair is
    // only reported when both of its items are on the invoice.
    QSet<QString> combinedItems;
    for (int row = 0; row < lines; ++row)
        if (isCombined(itemOf(row)))
            combinedItems.insert(itemOf(row).trimmed());
    const QString lineText = lines == 1 ? QStringLiteral("1 drug line") : QStringLiteral("%1 drug lines").arg(lines);
    if (combinedItems.size() < 2)
        return QStringLiteral("%1, each on its own form").arg(lineText);
    // Both lines of the pair go on one workbook: one fewer than the lines.
    int combinedLines = 0;
    for (int row = 0; row < lines; ++row)
        combinedLines += isCombined(itemOf(row)) ? 1 : 0;
    // Four lines of which two are combined give 4 - 2 + 1 = 3 forms. At least two lines are
    // combined here, so the result lies between 1 and lines - 1.
    const int workbooks = lines - combinedLines + 1;
    return QStringLiteral("%1 on %2 %3: items %4 and %5 share the combined form %6")
        .arg(lineText)
        .arg(workbooks)
        .arg(workbooks == 1 ? QStringLiteral("form") : QStringLiteral("forms"), m_data.firstDrugItem.trimmed(),
             m_data.secondDrugItem.trimmed(), m_data.templatePath.trimmed());
}

int DrugLinesModel::rowCount(const QModelIndex& parent) const
{
    const MemTable& lines = m_data.drugLines;
    // A valid parent is a cell, and cells have no children. A table that is not open counts as
    // empty, which also makes summary() return an empty text.
    return parent.isValid() || !lines.isOpen() ? 0 : lines.rowCount();
}

int DrugLinesModel::columnCount(const QModelIndex& parent) const
{
    const MemTable& lines = m_data.drugLines;
    return parent.isValid() || !lines.isOpen() ? 0 : static_cast<int>(lines.columnNames().size()) + 1;
}

QVariant DrugLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_data.drugLines.isOpen())
        return {};
    const QString item = itemOf(index.row());
    // A line with its own form gets no brush and falls through to the empty value below, which
    // leaves the view's normal background.
    if (role == Qt::BackgroundRole && isCombined(item))
        return QBrush(kCombinedBackground);
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() == kFormColumn)
        return formText(item);
    // Model column 1 is detail column 0, because the form column comes first.
    const QVariant value = m_data.drugLines.value(index.row(), index.column() - 1);
    // Host text comes padded with blanks; they only widen the column.
    return value.typeId() == QMetaType::QString ? QVariant(value.toString().trimmed()) : value;
}

QVariant DrugLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || !m_data.drugLines.isOpen() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == kFormColumn)
        return role == Qt::DisplayRole ? QStringLiteral("Form") : QStringLiteral("The workbook the line is printed on");
    const QString column = m_data.drugLines.columnNames().value(section - 1);
    return role == Qt::DisplayRole ? heading(column) : column;
}
