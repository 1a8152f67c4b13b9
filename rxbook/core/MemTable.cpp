/*
 * Holds a query result in memory as rows of variants, with one current row and an optional sorted
 * index, and shows it to Qt views through a model. load and assign replace the contents, sort the
 * rows by the index columns and go to the first row. The binary search behind findNearest and
 * findKey relies on that order, so sorting and searching share compareIndexValues. Reading rows or
 * moving through a closed table throws, which is why the model checks isOpen first.
 */
#include "rxbook/core/MemTable.h"

#include "shared/core/UserError.h"

#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace {

// Goes by the variant's type, not its content: a number that arrives as text does not count and is
// compared as text.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

// Negative, zero or positive as a sorts before, with or after b. Nulls come first and equal each
// other.
int compareIndexValues(const QVariant& a, const QVariant& b)
{
    const bool aNull = a.isNull();
    const bool bNull = b.isNull();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    // Comparing as double lets different numeric types match, such as an Int 5 in the key and a
    // Double 5.0 in the row.
    if (isNumeric(a) && isNumeric(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDate && b.typeId() == QMetaType::QDate) {
        const QDate x = a.toDate();
        const QDate y = b.toDate();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Any other pair is compared as text, where case and trailing blanks count: "A" comes before
    // "A ", and "10" before "9".
    return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
}

void MemTable::load(QSqlQuery& query)
{
    close();
    const QSqlRecord record = query.record();
    // Names are stored in upper case and columnIndex raises its argument too, so lookups ignore
    // case.
    for (int c = 0; c < record.count(); ++c)
        m_columns << record.fieldName(c).toUpper();
    // Starts with next(), so the query must be executed and still stand before its first row.
    while (query.next()) {
        QList<QVariant> row;
        row.reserve(record.count());
        for (int c = 0; c < record.count(); ++c)
            row << query.value(c);
        m_rows << row;
    }
    m_open = true;
    sortByIndex();
    m_current = 0;
}

void MemTable::assign(const QStringList& columns, const QList<QList<QVariant>>& rows)
{
    close();
    for (const QString& c : columns)
        m_columns << c.toUpper();
    m_rows = rows;
    m_open = true;
    sortByIndex();
    m_current = 0;
}

// The index names in m_index survive, so the next load sorts the same way. Only their column
// positions are dropped, since they belong to the old column list.
void MemTable::close()
{
    m_open = false;
    m_columns.clear();
    m_rows.clear();
    m_indexColumns.clear();
    m_current = 0;
}

void MemTable::setIndex(const QStringList& columns)
{
    m_index.clear();
    for (const QString& c : columns)
        m_index << c.toUpper();
    // On a closed table the names are just remembered; sorting waits for the next load or assign.
    if (m_open) {
        sortByIndex();
        m_current = 0;
    }
}

void MemTable::sortByIndex()
{
    m_indexColumns.clear();
    for (const QString& c : std::as_const(m_index)) {
        // Looked up again on each sort, because the same table can be loaded with a different
        // column list.
        const int i = m_columns.indexOf(c);
        if (i < 0)
            throw UserError(QStringLiteral("%1: Field '%2' not found").arg(m_name, c));
        m_indexColumns << i;
    }
    if (m_indexColumns.isEmpty())
        return;
    // The stable sort keeps rows with equal keys in the order they were loaded, so a search finds
    // the first loaded of them.
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](const QList<QVariant>& a, const QList<QVariant>& b) {
        for (int i : std::as_const(m_indexColumns)) {
            const int c = compareIndexValues(a.at(i), b.at(i));
            if (c != 0)
                return c < 0;
        }
        return false;
    });
}

void MemTable::requireOpen() const
{
    if (!m_open)
        throw UserError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_name));
}

int MemTable::rowCount() const
{
    requireOpen();
    return static_cast<int>(m_rows.size());
}

const QStringList& MemTable::columnNames() const
{
    return m_columns;
}

int MemTable::columnIndex(const QString& column) const
{
    return static_cast<int>(m_columns.indexOf(column.toUpper()));
}

QVariant MemTable::value(int row, int column) const
{
    requireOpen();
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size())
        throw UserError(QStringLiteral("%1: no row %2, column %3").arg(m_name).arg(row).arg(column));
    return m_rows.at(row).at(column);
}

QVariant MemTable::value(int row, const QString& column) const
{
    requireOpen();
    const int c = columnIndex(column);
    if (c < 0)
        throw UserError(QStringLiteral("%1: Field '%2' not found").arg(m_name, column));
    return value(row, c);
}

bool MemTable::first()
{
    requireOpen();
    m_current = 0;
    return !m_rows.isEmpty();
}

bool MemTable::next()
{
    requireOpen();
    // The position may reach the row count, which means end of table, but goes no further. With
    // two rows, next() gives true at 1, then false at 2 and stays there.
    if (m_current < m_rows.size())
        ++m_current;
    return m_current < m_rows.size();
}

bool MemTable::eof() const
{
    requireOpen();
    return m_current >= m_rows.size();
}

void MemTable::setPosition(int row)
{
    requireOpen();
    // The upper limit is the row count, not the last row, so an end-of-table position can be set
    // as well.
    m_current = std::clamp(row, 0, static_cast<int>(m_rows.size()));
}

QVariant MemTable::field(const QString& column) const
{
    requireOpen();
    // Also true for an open table without rows, where the position is 0.
    if (m_current >= m_rows.size())
        throw UserError(QStringLiteral("%1: no current record").arg(m_name));
    return value(m_current, column);
}

int MemTable::compareRowToKey(int row, const QVariantList& key) const
{
    const auto& r = m_rows.at(row);
    // A key shorter than the index compares only the leading columns, so it matches every row that
    // agrees on those; surplus key values are ignored.
    for (qsizetype i = 0; i < key.size() && i < m_indexColumns.size(); ++i) {
        const int c = compareIndexValues(r.at(m_indexColumns.at(i)), key.at(i));
        if (c != 0)
            return c;
    }
    return 0;
}

int MemTable::findNearest(const QVariantList& key)
{
    requireOpen();
    if (m_indexColumns.isEmpty())
        throw UserError(QStringLiteral("%1: no index").arg(m_name));
    int lo = 0;
    int hi = static_cast<int>(m_rows.size());
    // Rows before lo are below the key, rows from hi on are at or above it. For rows 10, 20, 30
    // and key 20: mid 1 sets hi to 1, mid 0 sets lo to 1, and row 1 is the result. Among equal
    // keys this ends at the first.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (compareRowToKey(mid, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Every row is below the key, or there are none; the current row is left alone.
    if (lo >= m_rows.size())
        return -1;
    m_current = lo;
    return lo;
}

int MemTable::findKey(const QVariantList& key)
{
    requireOpen();
    // findNearest moves to the next higher row even when the key is absent, so the old position is
    // put back after a miss.
    const int saved = m_current;
    const int row = findNearest(key);
    if (row >= 0 && compareRowToKey(row, key) == 0)
        return row;
    m_current = saved;
    return -1;
}

// The table sends no notice of its changes. Call this after the table is loaded, closed or sorted
// again, so that views drop their old rows and columns.
void MemTableModel::refresh()
{
    beginResetModel();
    endResetModel();
}

int MemTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table has no rows below a cell, hence 0 for a valid parent. The isOpen test must come
    // first because rowCount() throws on a closed table.
    return parent.isValid() || !m_table.isOpen() ? 0 : m_table.rowCount();
}

int MemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_table.isOpen() ? 0 : static_cast<int>(m_table.columnNames().size());
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || !m_table.isOpen())
        return {};
    return m_table.value(index.row(), index.column());
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !m_table.isOpen())
        return QAbstractTableModel::headerData(section, orientation, role);
    // QStringList::value gives an empty string for a section outside the list, so a bad section
    // does not fail.
    return m_table.columnNames().value(section);
}
