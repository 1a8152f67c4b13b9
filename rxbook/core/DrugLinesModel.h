#pragma once

#include <QAbstractTableModel>
#include <QString>

class InvoiceData;

// The clerk's grid of an invoice's drug lines: a first column "Form" that says which workbook each line goes
// on (the two lines of the host's combination share one combined form), then every column of the detail
// data under a heading a clerk reads (the host's column name in the heading's tooltip). Read-only; call
// refresh() after the invoice was read again or closed.
class DrugLinesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kFormColumn = 0;

    explicit DrugLinesModel(const InvoiceData& data, QObject* parent = nullptr);

    void refresh();

    // The heading of a detail column ("DFDESC" -> "Description"); an unknown column keeps its name.
    static QString heading(const QString& column);
    // What the "Form" column says of a line with drug `item` (trailing blanks ignored).
    QString formText(const QString& item) const;
    // One line for the status bar about the invoice's forms, such as "3 drug lines on 2 workbooks: items 100
    // and 200 share the combined form AUREO_TYLAN.xlsx"; empty without lines.
    QString summary() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool hasCombination() const;
    bool isCombined(const QString& item) const;
    QString itemOf(int row) const;

    const InvoiceData& m_data;
};
