/*
 * Calls a host procedure through ODBC statements on a connection that Qt opened. The constructor
 * borrows the connection's handle and prepares the statement, the bind methods append parameters
 * in the order of the markers, execute runs the call, and the readers take values out of the same
 * buffers the driver used. Those buffers are the shared state: ODBC keeps their addresses after
 * binding, so they must not move while the statement lives. A failure to prepare, bind or run goes
 * through fail, which turns the driver's diagnostics into a UserError.
 */
#include "shared/host/OdbcCall.h"

#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"
#include "shared/host/OdbcText.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

// Lives on the heap behind a unique_ptr because the driver holds the addresses of the buffer's
// data and of the indicator: m_parameters may grow without moving either. The buffer must not be
// resized once bound.
struct OdbcCall::Parameter
{
    // The defaults describe an integer, so bindInteger leaves the types and the column size alone.
    SQLSMALLINT cType = SQL_C_SLONG;
    SQLSMALLINT sqlType = SQL_INTEGER;
    SQLULEN columnSize = 0;
    SQLSMALLINT inputOutput = SQL_PARAM_INPUT;
    std::vector<char> buffer;
    // Going in, the length of a text in bytes, or SQL_NULL_DATA for a null; for an INOUT parameter
    // the driver overwrites it during the call.
    SQLLEN indicator = 0;
};

namespace {

SQLSMALLINT odbcDirection(OdbcCall::Direction direction)
{
    return direction == OdbcCall::Direction::InOut ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
}

} // namespace

OdbcCall::OdbcCall(const QSqlDatabase& db, const QString& sql) : m_sql(sql)
{
    SQLHANDLE connection = odbcHandle(db.driver() ? db.driver()->handle() : QVariant());
    if (!connection || !db.isOpen())
        throw UserError(QStringLiteral("%1: the host connection is not open.").arg(sql));
    SQLHANDLE statement = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
        throw UserError(QStringLiteral("%1: no statement could be made on the host connection.").arg(sql));
    // Stored before preparing, because fail reads the diagnostics from m_statement.
    m_statement = statement;
    const std::u16string text = sql.toStdU16String();
    if (!SQL_SUCCEEDED(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                                   static_cast<SQLINTEGER>(text.size()))))
        fail(QStringLiteral("preparing"));
    const int seconds = statementTimeout(db);
    // Refused by a data source set up with QueryTimeout=0: the call runs without it (it bounds no running CALL).
    if (seconds > 0 && !SQL_SUCCEEDED(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0)))
        qWarning("%s: the database driver refused a query time-out of %d s; the call runs without it.",
                 qPrintable(m_sql), seconds);
}

OdbcCall::~OdbcCall()
{
    // Runs before the members are destroyed, so the statement is gone before the buffers it points
    // into.
    if (m_statement)
        SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
}

void OdbcCall::fail(const QString& what) const
{
    throw UserError(QStringLiteral("%1 (%2): %3").arg(m_sql, what, odbcDiagnostics(SQL_HANDLE_STMT, m_statement)));
}

void OdbcCall::bind(Parameter& parameter)
{
    // ODBC counts parameters from 1, so the caller must have appended the parameter already: with
    // the first one in the vector, size() gives 1. The readers' indexes start at 0.
    const auto number = static_cast<SQLUSMALLINT>(m_parameters.size());
    const SQLRETURN rc = SQLBindParameter(m_statement, number, parameter.inputOutput, parameter.cType,
                                          parameter.sqlType, parameter.columnSize, 0, parameter.buffer.data(),
                                          static_cast<SQLLEN>(parameter.buffer.size()), &parameter.indicator);
    if (!SQL_SUCCEEDED(rc))
        fail(QStringLiteral("binding parameter %1").arg(number));
}

void OdbcCall::bindInteger(qint32 value, Direction direction)
{
    auto p = std::make_unique<Parameter>();
    p->inputOutput = odbcDirection(direction);
    p->buffer.resize(sizeof(SQLINTEGER));
    const SQLINTEGER v = value;
    memcpy(p->buffer.data(), &v, sizeof v);
    p->indicator = 0;
    m_parameters.push_back(std::move(p));
    bind(*m_parameters.back());
}

void OdbcCall::bindChar(const QString& text, int length, Direction direction)
{
    // Blanks past the length are padding of a wider column, not part of the value.
    QString value = text;
    // Stops as soon as the value fits: with length 3, "AB" and three blanks become "AB" and one
    // blank.
    while (value.size() > length && value.endsWith(QLatin1Char(' ')))
        value.chop(1);
    if (value.size() > length)
        throw UserError(QStringLiteral("%1: the value \"%2\" is longer than its parameter (%3 characters).")
                            .arg(m_sql, value)
                            .arg(length));
    auto p = std::make_unique<Parameter>();
    p->inputOutput = odbcDirection(direction);
    p->cType = SQL_C_WCHAR;
    p->sqlType = SQL_CHAR;
    p->columnSize = static_cast<SQLULEN>(length);
    // Room for every character of the declared length and the terminator, on the way back too.
    p->buffer.assign(static_cast<size_t>(length + 1) * sizeof(SQLWCHAR), 0);
    // For "AB" and length 5 the text is padded to 5 characters: 10 bytes of data and indicator, in
    // a buffer of 12 bytes.
    const std::u16string padded = value.leftJustified(length, QLatin1Char(' ')).toStdU16String();
    memcpy(p->buffer.data(), padded.data(), padded.size() * sizeof(char16_t));
    p->indicator = static_cast<SQLLEN>(padded.size() * sizeof(char16_t));
    m_parameters.push_back(std::move(p));
    bind(*m_parameters.back());
}

void OdbcCall::bindDate(const QDate& value, Direction direction)
{
    auto p = std::make_unique<Parameter>();
    p->inputOutput = odbcDirection(direction);
    p->cType = SQL_C_TYPE_DATE;
    p->sqlType = SQL_TYPE_DATE;
    p->columnSize = 10;
    p->buffer.resize(sizeof(SQL_DATE_STRUCT));
    SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(value.year()), static_cast<SQLUSMALLINT>(value.month()),
                      static_cast<SQLUSMALLINT>(value.day())};
    memcpy(p->buffer.data(), &d, sizeof d);
    // An invalid date goes to the host as NULL; the struct's contents then do not count.
    p->indicator = value.isValid() ? 0 : SQL_NULL_DATA;
    m_parameters.push_back(std::move(p));
    bind(*m_parameters.back());
}

void OdbcCall::execute()
{
    const SQLRETURN rc = SQLExecute(m_statement);
    // SQL_NO_DATA is no failure: ODBC returns it when a statement ran but touched no rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail(QStringLiteral("running"));
    // Output parameters are final once every result the call produced has been passed.
    while (SQL_SUCCEEDED(SQLMoreResults(m_statement))) {
    }
}

qint32 OdbcCall::integer(int index) const
{
    // The bytes are read as they lie, so the index must be that of a parameter bound with
    // bindInteger; an index out of range makes at() throw.
    const Parameter& p = *m_parameters.at(static_cast<size_t>(index));
    SQLINTEGER v = 0;
    memcpy(&v, p.buffer.data(), sizeof v);
    return v;
}

QString OdbcCall::text(int index) const
{
    const Parameter& p = *m_parameters.at(static_cast<size_t>(index));
    if (p.indicator == SQL_NULL_DATA)
        return QString();
    // The last unit of the buffer is the terminator's, so a CHAR(10) yields at most 10 characters.
    const auto available = static_cast<qsizetype>(p.buffer.size() / sizeof(char16_t)) - 1;
    qsizetype count =
        p.indicator >= 0 ? static_cast<qsizetype>(p.indicator / static_cast<SQLLEN>(sizeof(char16_t))) : available;
    // The indicator can report more than the buffer holds when the driver cut the text, so the
    // count is capped at the buffer.
    count = std::min(count, available);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(p.buffer.data()), count);
}

QDate OdbcCall::date(int index) const
{
    const Parameter& p = *m_parameters.at(static_cast<size_t>(index));
    if (p.indicator == SQL_NULL_DATA)
        return QDate();
    SQL_DATE_STRUCT d{};
    memcpy(&d, p.buffer.data(), sizeof d);
    return QDate(d.year, d.month, d.day);
}

} // namespace ibmi
