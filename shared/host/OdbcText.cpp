/*
 * Turns ODBC failures into one line of text with their codes. Errors that Qt reports come in
 * through messageOf, those of direct ODBC calls through SQLGetDiagRecW, and both pass through
 * cleaned. The diagnostics belong to the handle and are replaced by its next ODBC call, so they
 * have to be read right after the failure.
 */
#include "shared/host/OdbcText.h"

#include "shared/host/OdbcConnection.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

// The steps build on each other: "[A][B]ERROR: no row;\nError while executing the query" loses its
// prefixes, then everything from the semicolon on, then the seven characters of "ERROR: ", and "no
// row" remains.
QString cleaned(QString text)
{
    static const QRegularExpression prefixes(QStringLiteral("^(\\[[^\\]]*\\])+\\s*"));
    // The dot matches line breaks too, so a context of several lines goes to the end. The words
    // match in this case only, anywhere in the text.
    static const QRegularExpression context(QStringLiteral("\\s*;?\\s*(CONTEXT|Error while executing the query).*$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    text = text.trimmed();
    text.remove(prefixes);
    text.remove(context);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.startsWith(QLatin1String("ERROR: ")))
        text = text.mid(7);
    return text.isEmpty() ? QStringLiteral("unknown ODBC error") : text;
}

QString messageOf(const QSqlError& error)
{
    // The database's text comes first; the driver's text stands in when that is blank.
    const QString text = error.databaseText().trimmed();
    return cleaned(text.isEmpty() ? error.driverText() : text);
}

} // namespace

QString odbcDiagnostics(short handleType, void* handle)
{
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLSMALLINT length = 0;
    if (!handle ||
        !SQL_SUCCEEDED(SQLGetDiagRecW(handleType, handle, 1, state, &native, message, SQL_MAX_MESSAGE_LENGTH, &length)))
        return QStringLiteral("unknown ODBC error");
    const auto* chars = reinterpret_cast<const char16_t*>(message);
    // ODBC reports the full length even when it had to cut the message, so the length is limited
    // to what the buffer holds before its terminator.
    const QString text = cleaned(QString::fromUtf16(chars, std::min<qsizetype>(length, SQL_MAX_MESSAGE_LENGTH - 1)));
    return QStringLiteral("%1 (SQLSTATE %2)").arg(text, QString::fromUtf16(reinterpret_cast<const char16_t*>(state)));
}

QString odbcErrorText(const QSqlError& error)
{
    QString text = messageOf(error);
    const QString code = error.nativeErrorCode().trimmed();
    if (!code.isEmpty())
        text += QStringLiteral(" (native error %1)").arg(code);
    return text;
}

QString odbcErrorText(const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    QString text = messageOf(error);
    // Qt keeps only the native code; the SQLSTATE is still in the statement's diagnostics
    QString state;
    {
        SQLHANDLE stmt = odbcHandle(query.result() ? query.result()->handle() : QVariant());
        SQLCHAR sqlState[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        // Only the state is wanted. A message cut to this small buffer returns success with info,
        // which SQL_SUCCEEDED accepts.
        SQLCHAR message[8] = {};
        SQLSMALLINT length = 0;
        if (stmt &&
            SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlState, &native, message, sizeof message, &length)))
            state = QString::fromLatin1(reinterpret_cast<const char*>(sqlState));
    }
    QStringList codes;
    if (!state.isEmpty())
        codes << QStringLiteral("SQLSTATE ") + state;
    if (!error.nativeErrorCode().trimmed().isEmpty())
        codes << QStringLiteral("native error ") + error.nativeErrorCode().trimmed();
    // With both codes the text ends like "(SQLSTATE 42704, native error 7)"; a missing code is
    // left out, and without either there are no parentheses.
    if (!codes.isEmpty())
        text += QStringLiteral(" (%1)").arg(codes.join(QStringLiteral(", ")));
    return text;
}

} // namespace ibmi
