/*
 * Runs each data queue operation as one SQL statement on the host. target() checks both names,
 * builds the text that error messages open with and leases a connection; the operation then
 * prepares its statement, sets a time limit where one applies, binds and executes. Create, Delete,
 * Grant and Revoke compose a CL command for runCommand, while the others bind the names as SQL
 * parameters. The Target must outlive the query, because its lease holds the connection. A failed
 * prepare or execute becomes a UserError with the driver's text.
 */
#include "shared/host/DataQueue.h"

#include "shared/core/UserError.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"
#include "shared/host/OdbcText.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <optional>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

// The bound is inclusive: Create accepts 64512 and refuses 64513.
constexpr int kMaxEntryLength = 64512;

QString authorityValue(cwbdqAuthorityEnum authority)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // case. A value outside the enumeration ends up as *LIBCRTAUT.
    switch (authority) {
    case cwbdqAll:
        return QStringLiteral("*ALL");
    case cwbdqExclude:
        return QStringLiteral("*EXCLUDE");
    case cwbdqChange:
        return QStringLiteral("*CHANGE");
    case cwbdqUse:
        return QStringLiteral("*USE");
    case cwbdqLibCrtAut:
        break;
    }
    return QStringLiteral("*LIBCRTAUT");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("*YES") : QStringLiteral("*NO");
}

} // namespace

QString DataQueue::qualifiedName() const
{
    return m_library.trimmed().toUpper() + QLatin1Char('/') + m_queue.trimmed().toUpper();
}

namespace {

// What one operation needs from start to end. In every operation it is declared before the query,
// so the query is destroyed first and the lease is given back last.
struct Target
{
    QString library;
    QString queue;
    QString what; // "Data queue LIB/NAME on SYSTEM"
    std::optional<HostSystem::ConnectionLease> lease;
    // Valid only once target() has filled the lease; dereferencing an empty optional is undefined.
    const QSqlDatabase& db() const { return lease->database(); }
};

// The names are checked before the system is touched, so a bad name fails without taking a
// connection. Later code uses the checked names in the Target, not the members as set. The text
// grows in two steps because the system's name can be added only after the null check.
Target target(const std::shared_ptr<HostSystem>& system, const QString& library, const QString& queue)
{
    Target t;
    t.queue = checkedObjectName(queue, QStringLiteral("Data queue name"));
    t.library = checkedObjectName(library, QStringLiteral("Data queue library name"));
    t.what = QStringLiteral("Data queue %1/%2").arg(t.library, t.queue);
    if (!system)
        throw UserError(t.what + QStringLiteral(": no host system is bound to the queue object."));
    t.what += QStringLiteral(" on ") + system->SystemName();
    t.lease.emplace(system->useConnection());
    return t;
}

// Bounds a prepared queue call by kQueueCallTimeoutSeconds.
void boundCall(const Target& t, const QSqlQuery& query)
{
    // A refused limit is only logged; the call still goes ahead.
    if (!setQueryTimeout(query, kQueueCallTimeoutSeconds))
        qWarning("%s: the driver refused a query time-out; this call has no time limit of its own", qPrintable(t.what));
}

void runCommand(const Target& t, const QString& command, const QString& action)
{
    QSqlQuery query(t.db());
    if (!query.prepare(QStringLiteral("CALL QSYS2.QCMDEXC(?)")))
        throw UserError(QStringLiteral("%1: %2 failed: %3").arg(t.what, action, odbcErrorText(query)));
    // This comes after prepare because Qt's ODBC driver allocates the statement handle there; a
    // limit set on an earlier handle would be lost.
    boundCall(t, query);
    // Binding the command spares it any SQL quoting, but the host still parses it as CL. Names and
    // authorities must therefore be checked before they are put into the text.
    query.bindValue(0, command);
    if (!query.exec())
        throw UserError(QStringLiteral("%1: %2 failed: %3").arg(t.what, action, odbcErrorText(query)));
}

} // namespace

void DataQueue::Create(const DataQueueAttributes& attributes)
{
    const Target t = target(m_system, m_library, m_queue);
    if (attributes.MaxRecordLength < 1 || attributes.MaxRecordLength > kMaxEntryLength)
        throw UserError(QStringLiteral("%1: maximum entry length %2 is outside 1 to %3.")
                            .arg(t.what)
                            .arg(attributes.MaxRecordLength)
                            .arg(kMaxEntryLength));
    // With the default attributes, queue ORDERS in library MYLIB gives CRTDTAQ DTAQ(MYLIB/ORDERS)
    // MAXLEN(1000) FORCE(*NO) SENDERID(*NO) SEQ(*FIFO) AUT(*LIBCRTAUT). Each arg call fills the
    // lowest numbered places still open, so the order of the calls matters.
    const QString command =
        QStringLiteral("CRTDTAQ DTAQ(%1/%2) MAXLEN(%3) FORCE(%4) SENDERID(%5) SEQ(%6) AUT(%7)")
            .arg(t.library, t.queue)
            .arg(attributes.MaxRecordLength)
            .arg(yesNo(attributes.ForceWritesToStorage), yesNo(attributes.SenderInfoSaved),
                 attributes.RetrievalOrder == cwbdqSeqLifo ? QStringLiteral("*LIFO") : QStringLiteral("*FIFO"),
                 authorityValue(attributes.PublicAuthority));
    runCommand(t, command, QStringLiteral("create"));
}

void DataQueue::Delete()
{
    const Target t = target(m_system, m_library, m_queue);
    runCommand(t, QStringLiteral("DLTDTAQ DTAQ(%1/%2)").arg(t.library, t.queue), QStringLiteral("delete"));
}

bool DataQueue::Exists()
{
    const Target t = target(m_system, m_library, m_queue);
    QSqlQuery query(t.db());
    query.setForwardOnly(true);
    const QString sql =
        QStringLiteral("SELECT OBJNAME FROM ") +
        tableFunctionReference(
            t.db(),
            QStringLiteral("QSYS2.OBJECT_STATISTICS(OBJECT_SCHEMA => ?, OBJTYPELIST => '*DTAQ', OBJECT_NAME => ?)"),
            QStringLiteral("S"));
    if (!query.prepare(sql))
        throw UserError(QStringLiteral("%1: looking for it failed: %2").arg(t.what, odbcErrorText(query)));
    boundCall(t, query);
    // Values go in by position, library first here; Read and Write bind the queue first.
    query.bindValue(0, t.library);
    query.bindValue(1, t.queue);
    if (!query.exec())
        throw UserError(QStringLiteral("%1: looking for it failed: %2").arg(t.what, odbcErrorText(query)));
    // The presence of a row is the answer; its content is not read. A failed lookup has thrown
    // above instead of passing for a missing queue.
    return query.next();
}

// Receiving takes the entry off the queue by the service's default, so the returned bytes may be
// the only copy. The two sender pointers are written only after an entry has arrived: a time-out
// or failure leaves the caller's strings untouched.
QByteArray DataQueue::Read(int waitSeconds, QString* senderInfo, QString* senderUser)
{
    const Target t = target(m_system, m_library, m_queue);
    QSqlQuery query(t.db());
    query.setForwardOnly(true);
    const QString sql =
        QStringLiteral("SELECT MESSAGE_DATA_BINARY, SENDER_JOB_NAME, SENDER_CURRENT_USER FROM ") +
        tableFunctionReference(
            t.db(),
            QStringLiteral("QSYS2.RECEIVE_DATA_QUEUE(DATA_QUEUE => ?, DATA_QUEUE_LIBRARY => ?, WAIT_TIME => ?)"),
            QStringLiteral("Q"));
    if (!query.prepare(sql))
        throw UserError(QStringLiteral("%1: read failed: %2").arg(t.what, odbcErrorText(query)));
    query.bindValue(0, t.queue);
    query.bindValue(1, t.library);
    // A wait of 30 seconds goes to the host as 30 while the query time-out below asks for 40. A
    // negative wait gets no query time-out, since the read may last indefinitely.
    query.bindValue(2, waitSeconds);
    // Asked for where a host enforces it; IBM i does not end a running read by it: the server's own watch of
    // overdue reads bounds the wait.
    if (waitSeconds >= 0 && !setQueryTimeout(query, readTimeLimitSeconds(waitSeconds)))
        qWarning("%s: the driver refused a query time-out; this read has no time limit of its own", qPrintable(t.what));
    if (!query.exec())
        throw UserError(QStringLiteral("%1: read failed: %2").arg(t.what, odbcErrorText(query)));
    // Hosts end a wait that ran out either way: without a row, or with one whose data is NULL.
    if (!query.next() || query.isNull(0))
        throw DataQueueTimeout(QStringLiteral("%1: no entry arrived within %2 seconds (cwbdqTimedOut, return code %3).")
                                   .arg(t.what)
                                   .arg(waitSeconds)
                                   .arg(cwbdqTimedOut));
    const QByteArray data = query.value(0).toByteArray();
    // Job and user are joined by one blank. If both columns are NULL, this gives a single blank,
    // not an empty string, whereas senderUser is then empty.
    if (senderInfo)
        *senderInfo = query.value(1).toString().trimmed() + QLatin1Char(' ') + query.value(2).toString().trimmed();
    if (senderUser)
        *senderUser = query.value(2).toString().trimmed().toUpper();
    return data;
}

void DataQueue::Write(const QByteArray& data, bool /*commit*/)
{
    const Target t = target(m_system, m_library, m_queue);
    QSqlQuery query(t.db());
    if (!query.prepare(QStringLiteral("CALL QSYS2.SEND_DATA_QUEUE_BINARY(MESSAGE_DATA => ?, DATA_QUEUE => ?, "
                                      "DATA_QUEUE_LIBRARY => ?)")))
        throw UserError(QStringLiteral("%1: write failed: %2").arg(t.what, odbcErrorText(query)));
    boundCall(t, query);
    // Marked as binary so that the entry is passed as raw bytes and not as text in some code page.
    query.bindValue(0, data, QSql::In | QSql::Binary);
    query.bindValue(1, t.queue);
    query.bindValue(2, t.library);
    if (!query.exec())
        throw UserError(QStringLiteral("%1: write failed: %2").arg(t.what, odbcErrorText(query)));
}

namespace {

// A profile named in an authority command: an IBM i name or *PUBLIC, never anything that could change the command.
QString checkedProfile(const QString& profile)
{
    // Capitals come first, so that "*public" is recognized too. The special value has to return
    // before the object name check, which is meant for ordinary names.
    const QString name = profile.trimmed().toUpper();
    if (name == QLatin1String("*PUBLIC"))
        return name;
    return checkedObjectName(name, QStringLiteral("User profile name"));
}

// Specific or system-defined authorities as our own code names them: *WORD separated by blanks.
QString checkedAuthorities(const QString& authorities)
{
    // The text goes unquoted into AUT(...), so its shape is checked strictly. "*OBJOPR *ADD"
    // passes; "*use", "*USE)", two blanks between words and an empty text are refused. Whether the
    // host knows a word is left to the host.
    static const QRegularExpression words(QStringLiteral("^\\*[A-Z]+( \\*[A-Z]+)*$"));
    if (!words.match(authorities).hasMatch())
        throw UserError(QStringLiteral("Authorities \"%1\" are not a list of IBM i authorities.").arg(authorities));
    return authorities;
}

} // namespace

QList<DataQueuePrivilege> DataQueue::Privileges(QString* owner)
{
    const Target t = target(m_system, m_library, m_queue);
    QSqlQuery query(t.db());
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT AUTHORIZATION_NAME, OBJECT_AUTHORITY, OWNER FROM QSYS2.OBJECT_PRIVILEGES "
                           "WHERE SYSTEM_OBJECT_SCHEMA = ? AND SYSTEM_OBJECT_NAME = ? AND OBJECT_TYPE = '*DTAQ'")))
        throw UserError(QStringLiteral("%1: reading its authorities failed: %2").arg(t.what, odbcErrorText(query)));
    boundCall(t, query);
    query.bindValue(0, t.library);
    query.bindValue(1, t.queue);
    if (!query.exec())
        throw UserError(QStringLiteral("%1: reading its authorities failed: %2").arg(t.what, odbcErrorText(query)));
    // No matching row gives an empty list and leaves *owner as the caller set it. Otherwise each
    // row writes the owner again, which does no harm because all rows describe the same object.
    QList<DataQueuePrivilege> rows;
    while (query.next()) {
        rows.append({query.value(0).toString().trimmed().toUpper(), query.value(1).toString().trimmed().toUpper()});
        if (owner)
            *owner = query.value(2).toString().trimmed().toUpper();
    }
    return rows;
}

void DataQueue::Grant(const QString& profile, const QString& authorities)
{
    // Both arguments are checked before target(), so a refused one costs no connection. The
    // checked forms, not the arguments, go into the command and the error text.
    const QString user = checkedProfile(profile);
    const QString aut = checkedAuthorities(authorities);
    const Target t = target(m_system, m_library, m_queue);
    runCommand(t,
               QStringLiteral("GRTOBJAUT OBJ(%1/%2) OBJTYPE(*DTAQ) USER(%3) AUT(%4) REPLACE(*YES)")
                   .arg(t.library, t.queue, user, aut),
               QStringLiteral("granting %1 to %2").arg(aut, user));
}

void DataQueue::Revoke(const QString& profile)
{
    // The same check as in Grant, again ahead of the lease; here too *PUBLIC is accepted.
    const QString user = checkedProfile(profile);
    const Target t = target(m_system, m_library, m_queue);
    runCommand(t,
               QStringLiteral("RVKOBJAUT OBJ(%1/%2) OBJTYPE(*DTAQ) USER(%3) AUT(*ALL)").arg(t.library, t.queue, user),
               QStringLiteral("revoking the authority of %1").arg(user));
}

} // namespace ibmi
