/*
 * Turns what the user picked or typed in a list into a number, and looks up invoices by it on the
 * host. The text passes through customerNumber and wholeNumber before a query sees it;
 * notANumberText words the refusal. Both queries go through runQuery, which throws when the
 * statement cannot be prepared or executed, so an empty result means that no row matched.
 */
#include "rxbook/core/InvoiceSelection.h"
#include "shared/core/HostText.h"

#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The returned query stands before its first row, so the caller must call next() before reading a
// value. It runs forward only and can be read through once.
QSqlQuery runQuery(const QString& connectionName, const QString& sql, const QVariantList& parameters)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.setForwardOnly(true);
    if (!ibmi::prepareStatement(query, sql))
        throw UserError(query.lastError().text().trimmed());
    for (qsizetype i = 0; i < parameters.size(); ++i)
        query.bindValue(static_cast<int>(i), parameters.at(i));
    if (!query.exec())
        throw UserError(query.lastError().text().trimmed());
    return query;
}

} // namespace

namespace InvoiceSelection {

QString customerNumber(const QString& item)
{
    // Text that starts with a dash gives an empty string, which wholeNumber then refuses.
    const qsizetype dash = item.indexOf(QLatin1Char('-'));
    return dash < 0 ? item : item.left(dash);
}

std::optional<qlonglong> wholeNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // toLongLong alone would accept a sign, so "+5" and "-5" are turned away here.
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // Only digits are left, so this conversion fails only on overflow, for example at
    // 9223372036854775808.
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

QString notANumberText(const QString& what, const QString& text)
{
    // The two-argument arg fills both places in one pass, so a "%1" typed by the user is shown as
    // typed.
    return QStringLiteral("The %1 number \"%2\" is not a whole number, so nothing was selected. Choose a %1 "
                          "from the list.")
        .arg(what, text);
}

QStringList medicatedInvoices(const QString& connectionName, const QString& library, qlonglong customer)
{
    // A library name cannot be bound as a parameter, so it goes into the text; the customer is
    // bound twice, once for each SELECT that filters on it.
    const QString sql = QStringLiteral("SELECT HFINV FROM %1.UFHFTRN WHERE HFCNO = ? and Hfinv in (SELECT DFINV "
                                       "FROM %1.UFDFTRN WHERE DFCNO = ? and DFITEM in (select DGITEM from "
                                       "%1.UFPDRUGS)) ORDER BY HFINV DESC")
                            .arg(library);
    QSqlQuery query = runQuery(connectionName, sql, {customer, customer});
    QStringList invoices;
    while (query.next())
        invoices << hosttext::numberText(query.value(0));
    return invoices;
}

InvoiceKeyRow invoiceKey(const QString& connectionName, const QString& library, qlonglong customer, qlonglong invoice)
{
    const QString sql =
        QStringLiteral("SELECT HFCNO,HFINV,HFDATE,HFLC FROM %1.UFHFTRN WHERE HFCNO = ? and HFINV = ?").arg(library);
    QSqlQuery query = runQuery(connectionName, sql, {customer, invoice});
    InvoiceKeyRow row;
    // No match is not an error: found stays false, the texts empty and the date null.
    if (!query.next())
        return row;
    row.found = true;
    row.customer = hosttext::numberText(query.value(0));
    row.invoice = hosttext::numberText(query.value(1));
    row.date = query.value(2).toDate();
    row.location = hosttext::numberText(query.value(3));
    return row;
}

} // namespace InvoiceSelection
