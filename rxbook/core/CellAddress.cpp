/*
 * Reads a stored cell reference by character position, so the separator is skipped without being
 * looked at.
 */
#include "rxbook/core/CellAddress.h"

#include "shared/core/UserError.h"

#include <algorithm>

QString cellAddress(const QString& storedRef)
{
    if (storedRef.trimmed().isEmpty())
        return {};
    // The column is a single letter: "AB12" is read as column A, separator B and row 12, giving
    // "A12".
    const QString rowText = storedRef.mid(2).trimmed();
    bool ok = false;
    const qlonglong row = rowText.toLongLong(&ok);
    // A row must be a positive decimal number; QString::toLongLong would also take a sign.
    const bool digitsOnly = !rowText.isEmpty() && std::all_of(rowText.cbegin(), rowText.cend(),
                                                              [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Digits alone do not suffice: ok is false for a number too large for 64 bits.
    if (!ok || !digitsOnly)
        throw UserError(QStringLiteral("'%1' is not a valid row number in the stored cell reference '%2'; correct "
                                       "the workbook definition.")
                            .arg(rowText, storedRef));
    return storedRef.left(1) + QString::number(row);
}
