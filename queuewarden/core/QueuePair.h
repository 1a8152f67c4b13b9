#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The queue server's request and reply queues on the host, kept in hostState().

constexpr int kRequestQueueMaxLength = 8192;
constexpr int kReplyQueueMaxLength = 64512;
// The reply queue's name for a request queue name: trimmed, "O" appended; first nine characters plus "O"
// when that is longer than ten.
QString replyQueueName(const QString& queue);
// Replacing the pair (create, ensure, delete): the new objects are made and their host work runs without
// holding the host state's lock, so that a thread that only reads the pointers or writes never waits for a host
// that does not answer; only the exchange of the pointers happens under the lock, after the host work,
// whether it succeeded or not. The system object of the replaced pair is then retired: its idle connections
// are closed at once on every thread, and one that is busy (the reader's read) is closed by its own thread
// when that call returns (see HostSystem::retire). A system object the program object still uses is
// left open: its user space lives in its connections.
//
// Who may use the pair besides its owner, the profile the server signs on as (who creates it and so has *ALL):
// with no senders, any host profile (*PUBLIC *ALL, as installations before the setting had it); with senders, they
// alone (*PUBLIC *EXCLUDE), each with what a print job needs and no more: *OBJOPR and *ADD to the request queue
// (send, not read nor clear the other requests) and *USE to the reply queue (receive its replies).
extern const char* const kSenderRequestAuthority;
extern const char* const kSenderReplyAuthority;

// Deletes (errors ignored) and re-creates the pair empty, with new system and queue objects and the authorities
// for senders. Names that are not IBM i names are refused with UserError before anything reaches the host. Passes
// host errors on. Writes wait while a re-creation runs between its delete and its create, so none is lost in between.
void createQueuePair(const QString& sys, const QString& lib, const QString& queue, const QStringList& senders = {});
// Makes sure the pair exists without touching what it holds: new system and queue objects (so new connections), then
// each queue is created with its attributes only when the host does not have it (a queue that already exists is kept as
// it is, entries and all); nothing is deleted. The authorities of both queues are then brought in line with senders:
// *PUBLIC as above, each sender granted what it needs, every other private authority revoked. A kept queue that
// another profile owns is refused with UserError (its authorities cannot be set). True when the request queue had
// to be created. Passes host errors on; what has been done so far stays done. Writes on other threads go on
// meanwhile through the old objects.
bool ensureQueuePair(const QString& sys, const QString& lib, const QString& queue, const QStringList& senders = {});
// Deletes the pair; missing queues are no error. Replaces the objects like createQueuePair.
void deleteQueuePair(const QString& sys, const QString& lib, const QString& queue);
// Thread-safe use of the pair (the current objects are hostState().requestQueue() and replyQueue()): a read
// and writes that hold no lock while they wait for the host, and writes that never land between the delete
// and the create of a re-creation. A read that waited in vain throws DataQueueTimeout. A write that fails
// drops the calling thread's connection, so the next write opens a new one; nothing here retries.
// senderUser, when given, receives the entry's sender profile (empty when the queue does not say).
QByteArray readRequestQueue(int waitSeconds, QString* senderUser = nullptr);
void writeRequestQueue(const QByteArray& bytes);
void writeReplyQueue(const QByteArray& bytes);
