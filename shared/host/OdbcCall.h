#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <vector>

class QSqlDatabase;

namespace ibmi {

// A procedure call through the ODBC API itself, on an open QODBC connection, for parameters Qt cannot bind
// as the host declares them: Qt binds text as variable-length wide text whose declared size is 0, which a
// Db2 for i procedure's CHAR(n) parameter does not take as its own. Here text is bound as CHAR of its
// declared length, and an INOUT value comes back whole, trailing blanks included. The statement gets the
// connection's statement time-out (setStatementTimeout). Parameters are numbered from 0, in order.
class OdbcCall
{
public:
    enum class Direction { In, InOut };

    // Prepares `sql` ("CALL LIB.PROC(?,?)") on the connection; throws UserError when it cannot.
    OdbcCall(const QSqlDatabase& db, const QString& sql);
    ~OdbcCall();
    OdbcCall(const OdbcCall&) = delete;
    OdbcCall& operator=(const OdbcCall&) = delete;

    void bindInteger(qint32 value, Direction direction);
    // CHAR(length): the value blank-padded to the length; a longer value (blanks aside) is refused.
    void bindChar(const QString& value, int length, Direction direction);
    void bindDate(const QDate& value, Direction direction);

    // Runs the call; throws UserError with the host's message and SQLSTATE when it fails.
    void execute();

    qint32 integer(int index) const;
    QString text(int index) const;
    QDate date(int index) const; // invalid when the host returned NULL

private:
    struct Parameter;
    void bind(Parameter& parameter);
    [[noreturn]] void fail(const QString& what) const;

    void* m_statement = nullptr;
    QString m_sql;
    std::vector<std::unique_ptr<Parameter>> m_parameters;
};

} // namespace ibmi
