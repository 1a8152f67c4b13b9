#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlQuery;

// An in-memory copy of a query result: every row and column as read (text keeps its trailing blanks),
// an optional index that orders the rows, and a current row. Columns are found by name without regard
// to case, since hosts differ in the case they report. Any access to a closed table throws UserError,
// the way a data-access layer reports a closed data set.
class MemTable
{
public:
    explicit MemTable(const QString& name) : m_name(name) {}

    const QString& name() const { return m_name; }

    // Copies the whole (already executed) query, then applies the index and moves to the first row.
    void load(QSqlQuery& query);
    // The same from rows already in memory.
    void assign(const QStringList& columns, const QList<QList<QVariant>>& rows);
    void close();
    bool isOpen() const { return m_open; }

    // Columns that order the rows; lookups compare in this order. An empty list keeps the database order.
    void setIndex(const QStringList& columns);
    const QStringList& indexColumns() const { return m_index; }

    int rowCount() const;
    const QStringList& columnNames() const;
    int columnIndex(const QString& column) const; // -1 when absent
    QVariant value(int row, const QString& column) const;
    QVariant value(int row, int column) const;

    // Cursor.
    bool first(); // false when empty
    bool next();  // false when moved past the last row
    bool eof() const;
    int position() const { return m_current; }
    void setPosition(int row);
    // The current row's value; throws when the table is closed, at its end, or has no such column.
    QVariant field(const QString& column) const;

    // The first row, in index order, whose key is at or after `key` (one value per index column, compared
    // as the index does); -1 when every row lies before it. Moves the cursor there when found.
    int findNearest(const QVariantList& key);
    // A row whose key equals `key` exactly; -1 when none. Moves the cursor there when found.
    int findKey(const QVariantList& key);

private:
    void requireOpen() const;
    int compareRowToKey(int row, const QVariantList& key) const;
    void sortByIndex();

    QString m_name;
    bool m_open = false;
    QStringList m_columns;
    QList<QList<QVariant>> m_rows;
    QStringList m_index;
    QList<int> m_indexColumns;
    int m_current = 0;
};

// Index comparison of two values: numbers as numbers, dates as dates, text by code unit (case counts,
// trailing blanks count), nulls first.
int compareIndexValues(const QVariant& a, const QVariant& b);

// A read-only grid over a MemTable; call refresh() after the table was reloaded or closed.
class MemTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit MemTableModel(const MemTable& table, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_table(table)
    {
    }

    void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const MemTable& m_table;
};
