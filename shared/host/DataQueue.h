#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace ibmi {

class HostSystem;

enum cwbdqRetrievalOrderEnum {
    cwbdqSeqLifo = 0,
    cwbdqSeqFifo = 1,
};

enum cwbdqAuthorityEnum {
    cwbdqAll = 0,
    cwbdqExclude = 1,
    cwbdqChange = 2,
    cwbdqUse = 3,
    cwbdqLibCrtAut = 4,
};

// The return code in the text of a read that waited in vain (cwbdqTimedOut).
constexpr int cwbdqTimedOut = 6017;

// How long a read may run past its wait before it counts as failed: time for the host to answer.
constexpr int kReadTimeLimitMarginSeconds = 10;
// The query time-out of a read that waits waitSeconds (not negative).
constexpr int readTimeLimitSeconds(int waitSeconds)
{
    return waitSeconds + kReadTimeLimitMarginSeconds;
}

// The query time-out of every other queue call (create, delete, exists, write). Set for a host that enforces
// it; IBM i compares it with the optimizer's estimate only and never ends a running call, so the callers'
// own bounds (the server's host calls) are what hold a call up at most.
constexpr int kQueueCallTimeoutSeconds = 20;

// Attributes of a queue about to be created.
struct DataQueueAttributes
{
    int MaxRecordLength = 1000;
    bool ForceWritesToStorage = false;
    bool SenderInfoSaved = false;
    cwbdqRetrievalOrderEnum RetrievalOrder = cwbdqSeqFifo;
    cwbdqAuthorityEnum PublicAuthority = cwbdqLibCrtAut;
};

// One row of a queue's authorities (DSPOBJAUT): a user profile or *PUBLIC and its authority as the host names
// it (*ALL, *CHANGE, *USE, *EXCLUDE or USER DEFINED).
struct DataQueuePrivilege
{
    QString profile;
    QString authority;
};

// A data queue on the host, through the IBM i SQL services:
//   Create  CALL QSYS2.QCMDEXC('CRTDTAQ DTAQ(LIB/NAME) MAXLEN(n) FORCE(..) SENDERID(..) SEQ(..) AUT(..)')
//   Delete  CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(LIB/NAME)')
//   Write   CALL QSYS2.SEND_DATA_QUEUE_BINARY(MESSAGE_DATA => ?, DATA_QUEUE => ?, DATA_QUEUE_LIBRARY => ?)
//   Read    SELECT MESSAGE_DATA_BINARY FROM TABLE(QSYS2.RECEIVE_DATA_QUEUE(DATA_QUEUE => ?, ...WAIT_TIME => ?))
//   Exists  SELECT OBJNAME FROM TABLE(QSYS2.OBJECT_STATISTICS(OBJECT_SCHEMA => ?, OBJTYPELIST => '*DTAQ', ...))
//   Privileges  SELECT ... FROM QSYS2.OBJECT_PRIVILEGES WHERE SYSTEM_OBJECT_SCHEMA = ? AND SYSTEM_OBJECT_NAME = ?
//   Grant   CALL QSYS2.QCMDEXC('GRTOBJAUT OBJ(LIB/NAME) OBJTYPE(*DTAQ) USER(..) AUT(..) REPLACE(*YES)')
//   Revoke  CALL QSYS2.QCMDEXC('RVKOBJAUT OBJ(LIB/NAME) OBJTYPE(*DTAQ) USER(..) AUT(*ALL)')
// QueueName and LibraryName read back as set; they are checked as IBM i names (at most 10 characters) when an
// operation runs, before anything reaches the host. Each operation runs on the calling thread's connection of
// the bound system, so a Write from one thread is returned at once by a Read waiting on another thread.
// Failures throw UserError with the host's text and the queue's name; a Read that waited in vain throws
// DataQueueTimeout (UserError.h), whose text contains "6017" (cwbdqTimedOut). The host's text need not say
// why a command failed (Db2 for i reports a failed CL command as SQLSTATE 38501, its message id only in
// second-level text): whoever needs to know whether the queue is there asks with Exists.
class DataQueue
{
public:
    std::shared_ptr<HostSystem> system_() const { return m_system; }
    void setSystem(std::shared_ptr<HostSystem> system) { m_system = std::move(system); }
    QString QueueName() const { return m_queue; }
    void setQueueName(const QString& name) { m_queue = name; }
    QString LibraryName() const { return m_library; }
    void setLibraryName(const QString& library) { m_library = library; }

    void Create(const DataQueueAttributes& attributes);
    void Delete();
    // Whether the host has the queue. Throws UserError when the host cannot tell (a library it does not
    // have included).
    bool Exists();
    // One entry's bytes, waiting up to waitSeconds (negative: without limit). senderInfo, when given,
    // receives the sender's job and user. Nothing arrived within the wait (the host answers with no row, or
    // with a row whose data is NULL): DataQueueTimeout. A read with a
    // wait asks for the time limit readTimeLimitSeconds(waitSeconds) as an ODBC query time-out, which IBM i
    // does not enforce on a running statement: a read the host holds past its wait (a lock, a frozen server
    // job) is given up by the caller's own watch (the server's overdue read), never by this limit.
    // senderUser, when given, receives the sending job's current user profile in capitals (empty when the
    // queue does not save sender information).
    QByteArray Read(int waitSeconds, QString* senderInfo = nullptr, QString* senderUser = nullptr);
    // `commit` is accepted for the automation interface's sake; every write is committed at once.
    void Write(const QByteArray& data, bool commit = false);

    // Who is authorized to the queue: its owner (in *owner) and the rows the host shows the signed-on profile
    // (all of them to the owner). Throws UserError when the host cannot tell.
    QList<DataQueuePrivilege> Privileges(QString* owner);
    // Gives the profile (an IBM i name, or *PUBLIC) exactly these authorities ("*USE", "*OBJOPR *ADD"...),
    // replacing what it had. Only the owner (or a profile with *OBJMGT) may. A profile name that is no IBM i name
    // is refused with UserError before anything reaches the host.
    void Grant(const QString& profile, const QString& authorities);
    // Takes the profile's private authority away; it then has the public one.
    void Revoke(const QString& profile);

private:
    QString qualifiedName() const;
    std::shared_ptr<HostSystem> m_system;
    QString m_queue;
    QString m_library;
};

} // namespace ibmi
