/*
 * Cuts the fixed-width invoice key into its fields, checks it, and turns it into text fit for a
 * file name. parse never reports an error: short input gives empty fields, and an unusable date
 * becomes a fixed substitute. Callers that need to know whether the key is good must therefore ask
 * problem, which looks at the raw text again.
 */
#include "rxbook/core/InvoiceKey.h"

#include <QList>
#include <QRegularExpression>

#include <utility>

namespace {
// A real date itself, so the date that parse stores is valid even when the input was not.
const QString kNoDate = QStringLiteral("01/01/1900");
const QString kFmtdateFormat = QStringLiteral("MM/dd/yyyy");
} // namespace

QString monthDayYear(const QString& yyyymmdd)
{
    if (yyyymmdd.size() != InvoiceKey::kDateLength)
        return kNoDate;
    // "20200105" is rearranged to "01/05/2020".
    const QString candidate =
        yyyymmdd.mid(4, 2) + QLatin1Char('/') + yyyymmdd.mid(6, 2) + QLatin1Char('/') + yyyymmdd.left(4);
    // Parsing the text again rejects impossible dates: "20200230" becomes "02/30/2020", which is
    // no date, so kNoDate is returned.
    return dateFromMonthDayYear(candidate).isValid() ? candidate : kNoDate;
}

QDate dateFromMonthDayYear(const QString& mmddyyyy)
{
    return QDate::fromString(mmddyyyy, kFmtdateFormat);
}

InvoiceKey InvoiceKey::parse(const QString& parameter)
{
    InvoiceKey key;
    int at = 0;
    // mid returns an empty string past the end, so a short parameter does not fail here.
    key.customer = parameter.mid(at, kCustomerLength).trimmed();
    at += kCustomerLength;
    key.invoice = parameter.mid(at, kInvoiceLength).trimmed();
    at += kInvoiceLength;
    key.location = parameter.mid(at, kLocationLength).trimmed();
    at += kLocationLength;
    key.dateText = monthDayYear(parameter.mid(at, kDateLength));
    key.date = dateFromMonthDayYear(key.dateText);
    return key;
}

QString InvoiceKey::problem(const QString& parameter)
{
    if (parameter.size() < kLength)
        return QStringLiteral("it has %1 characters, and an invoice key has %2: the customer (%3 digits), the "
                              "invoice (%4) and the location (%5), then the invoice date as YYYYMMDD")
            .arg(parameter.size())
            .arg(kLength)
            .arg(kCustomerLength)
            .arg(kInvoiceLength)
            .arg(kLocationLength);
    const InvoiceKey key = parse(parameter);
    // parse has already removed the padding, so "   1001" passes, while an all-blank field is
    // empty and fails on the "+".
    static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]+$"));
    const QList<std::pair<QString, QString>> numbers{{QStringLiteral("customer"), key.customer},
                                                     {QStringLiteral("invoice"), key.invoice},
                                                     {QStringLiteral("location"), key.location}};
    for (const auto& [name, value] : numbers)
        if (!wholeNumber.match(value).hasMatch())
            return QStringLiteral("its %1 number \"%2\" is no whole number").arg(name, value);
    // Taken from the parameter and not from the key, because parse has already replaced a bad date
    // with a valid one.
    const QString date = parameter.mid(kCustomerLength + kInvoiceLength + kLocationLength, kDateLength);
    if (!QDate::fromString(date, QStringLiteral("yyyyMMdd")).isValid())
        return QStringLiteral("its invoice date \"%1\" is no date of the form YYYYMMDD").arg(date);
    return {};
}

QString InvoiceKey::fileNamePart(const QString& text)
{
    QString part = text;
    for (QChar& c : part) {
        // isLetterOrNumber also accepts letters outside ASCII; the second test keeps those out.
        const bool plain = c.isLetterOrNumber() && c.unicode() < 0x80;
        if (!plain && c != QLatin1Char(' ') && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return part;
}

bool InvoiceKey::fitsFileNames(const QString& parameter)
{
    // After the replacement each character is one byte in UTF-8. With 8 bytes for the ending, 247
    // characters fit (255) and 248 do not.
    return fileNamePart(parameter).toUtf8().size() + kLongestNameEnding <= kMaxFileNameBytes;
}
