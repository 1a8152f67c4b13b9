#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The two queries behind choosing a customer and then one of its medicated invoices. The numbers come
// from editable combo boxes, so they are checked as whole numbers and bound as parameters, never spliced
// into the statement.
namespace InvoiceSelection {

// The customer number of a customer-list item ("1001-HILLCREST"): the text up to the first "-", all of it
// when there is none.
QString customerNumber(const QString& item);

// A whole number as the user sees it in a list: surrounding blanks allowed, nothing else.
std::optional<qlonglong> wholeNumber(const QString& text);

// The message for a list text that is not a whole number; `what` is "customer" or "invoice".
QString notANumberText(const QString& what, const QString& text);

// The invoice numbers of the customer's medicated invoices (at least one detail line whose item the
// drug master lists), highest first, one entry per header row. Throws UserError with the driver's text.
QStringList medicatedInvoices(const QString& connectionName, const QString& library, qlonglong customer);

// The key of an invoice as the header table holds it; the first row the database returns.
struct InvoiceKeyRow
{
    bool found = false;
    QString customer;
    QString invoice;
    QDate date;
    QString location;
};

// Throws UserError with the driver's text.
InvoiceKeyRow invoiceKey(const QString& connectionName, const QString& library, qlonglong customer, qlonglong invoice);

} // namespace InvoiceSelection
