/*
 * Builds a readable message from a QSqlError: the database's text, or the driver's when that is
 * blank, stripped of wrapping and followed by the native code.
 */
#include "OdbcText.h"

#include <QRegularExpression>

namespace cwbx {

QString odbcErrorText(const QSqlError& error)
{
    static const QRegularExpression prefixes(QStringLiteral("^(\\[[^\\]]*\\])+\\s*"));
    // Dot matches line breaks too, so everything from the first marker to the end goes.
    static const QRegularExpression context(QStringLiteral("\\s*;?\\s*(CONTEXT|Error while executing the query).*$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    text.remove(prefixes);
    text.remove(context);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Works only once the prefixes are gone: "[x]ERROR: no table" becomes "no table".
    if (text.startsWith(QLatin1String("ERROR: ")))
        text = text.mid(7);
    const QString code = error.nativeErrorCode().trimmed();
    if (!code.isEmpty())
        text += QStringLiteral(" (SQLSTATE %1)").arg(code);
    return text.isEmpty() ? QStringLiteral("unknown ODBC error") : text;
}

} // namespace cwbx
