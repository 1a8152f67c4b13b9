/*
 * Stateless helpers that turn host values into clean text and quote ODBC values.
 */
#include "shared/core/HostText.h"

namespace hosttext {

QString numberText(const QVariant& value)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    // 12.5 truncates to 12, which differs, so it keeps its text.
    if (ok && d == static_cast<double>(static_cast<qlonglong>(d)))
        return QString::number(static_cast<qlonglong>(d));
    return value.toString().trimmed();
}

QString trimmedOfControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    // In all-blank text first has already reached last, giving an empty result.
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

QString odbcBraced(const QString& value)
{
    QString inner = value;
    // Doubling after wrapping would also double the outer closing brace.
    inner.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

} // namespace hosttext
