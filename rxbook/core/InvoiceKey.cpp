#include "rxbook/core/InvoiceKey.h"

namespace {
const QString kNoDate = QStringLiteral("01/01/1900");
const QString kFmtdateFormat = QStringLiteral("MM/dd/yyyy");
} // namespace

QString fmtdate(const QString& yyyymmdd)
{
    if (yyyymmdd.size() != InvoiceKey::kDateLength)
        return kNoDate;
    const QString candidate =
        yyyymmdd.mid(4, 2) + QLatin1Char('/') + yyyymmdd.mid(6, 2) + QLatin1Char('/') + yyyymmdd.left(4);
    return dateFromFmtdate(candidate).isValid() ? candidate : kNoDate;
}

QDate dateFromFmtdate(const QString& mmddyyyy)
{
    return QDate::fromString(mmddyyyy, kFmtdateFormat);
}

InvoiceKey InvoiceKey::parse(const QString& parameter)
{
    InvoiceKey key;
    int at = 0;
    key.customer = parameter.mid(at, kCustomerLength).trimmed();
    at += kCustomerLength;
    key.invoice = parameter.mid(at, kInvoiceLength).trimmed();
    at += kInvoiceLength;
    key.location = parameter.mid(at, kLocationLength).trimmed();
    at += kLocationLength;
    key.dateText = fmtdate(parameter.mid(at, kDateLength));
    key.date = dateFromFmtdate(key.dateText);
    return key;
}

QString InvoiceKey::fileNamePart(const QString& text)
{
    QString part = text;
    for (QChar& c : part) {
        const bool plain = c.isLetterOrNumber() && c.unicode() < 0x80;
        if (!plain && c != QLatin1Char(' ') && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return part;
}

bool InvoiceKey::fitsFileNames(const QString& parameter)
{
    return fileNamePart(parameter).toUtf8().size() + kLongestNameEnding <= kMaxFileNameBytes;
}
