#pragma once

#include "cwbx/cwbx.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class Dialogs;

// Process-wide host state shared by both programs, from program start to program end.
extern QString SysName; // current host system (INI "Transfer"/"Host")
extern QString LibName; // current data library (INI "Transfer"/"DataLib")
// The host objects. The queue server's reader thread may replace as400, dq and dqo (EnsureDataQueues after a
// read error) while the window thread writes to dq: read or replace these variables only while holding
// hostObjectsMutex(), or use the functions below, which copy the pointers under the lock. An object, once
// copied, stays valid for its holder even after the variable was replaced.
extern std::shared_ptr<cwbx::AS400System> as400;
extern std::shared_ptr<cwbx::Program> pgm;
extern std::shared_ptr<cwbx::DataQueue> dq;  // request queue
extern std::shared_ptr<cwbx::DataQueue> dqo; // reply queue
extern bool ClientAccess;                    // the ODBC driver manager answered the last LoadSysNames
extern bool as400created;                    // a setup dialog created and defined as400 for its chosen host
extern bool userspacecreated;                // the user space OBJLIST in QTEMP is believed to exist

std::recursive_mutex& hostObjectsMutex();

// ---- Lists for the setup dialogs -------------------------------------------------------------------------
// What the list functions need of a drop-down list; shared/widgets/HostLists.h adapts a QComboBox.
class HostListBox
{
public:
    virtual ~HostListBox() = default;
    virtual void clear() = 0;
    virtual void addItem(const QString& text) = 0;
    virtual int count() const = 0;
    virtual int currentIndex() const = 0;
    virtual void setCurrentIndex(int index) = 0;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
};

// Fills SysNames with the configured host systems, selects cursys, and makes new as400 and pgm objects,
// as400 defined with the box's text. On failure the box holds cursys alone, selected; ClientAccess becomes
// false and the HostError is passed on.
void LoadSysNames(HostListBox& SysNames, const QString& cursys);
// Fills LibNames with the data libraries of the host pgm is bound to and selects curlib when it is offered.
// Never fails; errors of the list, retrieve and delete steps are shown through `dialogs` (when not null).
void LoadLibNames(HostListBox& LibNames, const QString& curlib, Dialogs* dialogs);
// What a setup dialog does when the user picks another host: a new as400 defined with `name`, pgm (a new
// one when there is none) bound to it, as400created set and userspacecreated cleared. Throws HostError for a
// name that cannot be a host system name; nothing is changed then.
void DefineHostSystem(const QString& name);
// Creates the user space unless userspacecreated, then lists the objects into it; false when a step threw.
bool RetrieveObjects(const QString& objsToList, const QString& objContainer, const QString& objType, Dialogs* dialogs);
void RetrieveList(const QString& objsToList, const QString& objContainer, const QString& objType, Dialogs* dialogs);
void CreateUserSpace();
void deleteUserSpace(Dialogs* dialogs);
void PopulateList(HostListBox& LibNames, const QString& curlib, Dialogs* dialogs);

// The user space as the host keeps it and the list layout read from it.
constexpr int kUserSpaceSize = 11264;
inline const QString kUserSpaceName = QStringLiteral("OBJLIST");
inline const QString kUserSpaceLibrary = QStringLiteral("QTEMP");
// The libraries of the OBJL0100 entries in a retrieved user space image. Only entries that lie wholly inside
// the image are read; an offset, count or entry size that points outside it (or is negative) yields what
// fits, and an entry size below 30 or a list offset inside the header yields nothing.
QStringList ListedLibraries(const QByteArray& space);
// The data-library naming rule: 7 characters (surrounding blanks and control characters aside), "CO"
// somewhere, "DATA" at position 3 or later.
bool IsDataLibraryName(const QString& library);

// ---- The queue server's request and reply queues ------------------------------------------------------
constexpr int kRequestQueueMaxLength = 8192;
constexpr int kReplyQueueMaxLength = 64512;
// The reply queue's name for a request queue name: trimmed, "O" appended; first nine characters plus "O"
// when that is longer than ten.
QString ReplyQueueName(const QString& queue);
// Replacing the pair (create, ensure, delete): the new objects are made and their host work runs without
// holding hostObjectsMutex(), so that a thread that only reads the pointers or writes never waits for a host
// that does not answer; only the exchange of the pointers happens under the lock, after the host work,
// whether it succeeded or not. The system object of the replaced pair is then retired: its idle connections
// are closed at once on every thread, and one that is busy (the reader's read) is closed by its own thread
// when that call returns (see AS400System::retire). A system object the program object (pgm) still uses is
// left open: its user space lives in its connections.
//
// Deletes (errors ignored) and re-creates the pair empty, with new as400, dq and dqo objects. Names that are
// not IBM i names are refused with HostError before anything reaches the host. Passes host errors on. Writes
// wait while a re-creation runs between its delete and its create, so none is lost in between.
void CreateDataQueues(const QString& sys, const QString& lib, const QString& queue);
// Makes sure the pair exists without touching what it holds: new as400, dq and dqo objects (so new
// connections), then each queue is created with its attributes only when the host does not have it (a
// queue that already exists is kept as it is, entries and all); nothing is deleted. True when the request
// queue had to be created. Passes host errors on; what has been done so far stays done. Writes on other
// threads go on meanwhile through the old objects.
bool EnsureDataQueues(const QString& sys, const QString& lib, const QString& queue);
// Deletes the pair; missing queues are no error. Replaces as400, dq and dqo like CreateDataQueues.
void deleteDataQueues(const QString& sys, const QString& lib, const QString& queue);
// Thread-safe use of the pair: the current objects (null before CreateDataQueues), a read and writes that
// hold no lock while they wait for the host, and writes that never land between the delete and the create of
// a re-creation. A read that waited in vain throws DataQueueTimeout. A write that fails drops the calling
// thread's connection, so the next write opens a new one; nothing here retries.
std::shared_ptr<cwbx::DataQueue> RequestQueue();
std::shared_ptr<cwbx::DataQueue> ReplyQueue();
QByteArray ReadRequestQueue(int waitSeconds);
void WriteRequestQueue(const QByteArray& bytes);
void WriteReplyQueue(const QByteArray& bytes);
