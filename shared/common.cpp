#include "common.h"

#include "Dialogs.h"
#include "HostError.h"

#include <QtEndian>

#include <exception>
#include <shared_mutex>
#include <type_traits>

QString SysName;
QString LibName;
std::shared_ptr<cwbx::AS400System> as400;
std::shared_ptr<cwbx::Program> pgm;
std::shared_ptr<cwbx::DataQueue> dq;
std::shared_ptr<cwbx::DataQueue> dqo;
bool ClientAccess = false;
bool as400created = false;
bool userspacecreated = false;

namespace {

// Generic header of a retrieved list: where the list starts, how many entries, how long each is
constexpr int kOffsetOfListField = 124;
constexpr int kNumberOfEntriesField = 132;
constexpr int kSizeOfEntryField = 136;
constexpr int kListHeaderEnd = 140;
// OBJL0100: object name (10), object library (10), object type (10)
constexpr int kObjl0100Length = 30;
constexpr int kEntryLibraryOffset = 10;
constexpr int kObjectNameLength = 10;
constexpr int kQualifiedNameLength = 20;
constexpr int kErrorCodeLength = 10;
constexpr int kDataLibraryNameLength = 7;

const QString kQsys = QStringLiteral("QSYS");

QByteArray hostText(const QString& text, int length)
{
    cwbx::StringConverter converter;
    converter.setLength(length);
    return converter.ToBytes(text);
}

QByteArray hostBinary(qint32 value)
{
    return cwbx::LongConverter().ToBytes(value);
}

QByteArray userSpaceName()
{
    return hostText(kUserSpaceName, kObjectNameLength) + hostText(kUserSpaceLibrary, kObjectNameLength);
}

// Bytes provided 0: the host reports an error as a failed call instead of filling the parameter
QByteArray errorCodeParameter()
{
    return hostBinary(0) + QByteArray(kErrorCodeLength - cwbx::LongConverter::kLength, '\0');
}

std::shared_ptr<cwbx::Program> currentProgram()
{
    std::lock_guard lock(hostObjectsMutex());
    if (!pgm)
        throw HostError(QStringLiteral("No host system is chosen: choose a system in the setup dialog."));
    return pgm;
}

void show(Dialogs* dialogs, const std::exception& e)
{
    if (dialogs)
        dialogs->showError(errorText(e));
}

void appendInput(cwbx::ProgramParameters& parameters, const QString& name, const QByteArray& value)
{
    parameters.Append(name, cwbx::cwbrcInput, static_cast<int>(value.size()));
    parameters.Item(name).setValue(value);
}

} // namespace

std::recursive_mutex& hostObjectsMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// ---- Lists for the setup dialogs -------------------------------------------------------------------------

void LoadSysNames(HostListBox& SysNames, const QString& cursys)
{
    ClientAccess = true;
    SysNames.clear();
    try {
        const cwbx::SystemNames names;
        auto system = std::make_shared<cwbx::AS400System>();
        auto program = std::make_shared<cwbx::Program>();
        {
            std::lock_guard lock(hostObjectsMutex());
            as400 = system;
            pgm = program;
        }
        int selected = -1;
        for (int i = 1; i <= names.Count(); ++i) {
            SysNames.addItem(names.Item(i));
            if (names.Item(i) == cursys)
                selected = SysNames.count() - 1;
        }
        SysNames.setCurrentIndex(selected);
        SysNames.setText(cursys.isEmpty() ? names.DefaultSystem() : SysName);
        if (!SysNames.text().isEmpty())
            system->Define(SysNames.text());
        program->setSystem(system);
    } catch (const HostError&) {
        SysNames.clear();
        SysNames.addItem(cursys);
        SysNames.setCurrentIndex(0);
        ClientAccess = false;
        SysNames.setText(cursys);
        throw;
    }
}

void LoadLibNames(HostListBox& LibNames, const QString& curlib, Dialogs* dialogs)
{
    try {
        if (RetrieveObjects(QStringLiteral("U4CONST"), QStringLiteral("*ALLUSR"), QStringLiteral("*FILE"), dialogs))
            PopulateList(LibNames, curlib, dialogs);
    } catch (const std::exception&) {
        // the libraries stay as they are; the setup dialog goes on
    }
    try {
        deleteUserSpace(dialogs);
    } catch (const std::exception&) {
    }
}

void DefineHostSystem(const QString& name)
{
    auto system = std::make_shared<cwbx::AS400System>();
    system->Define(name);
    std::lock_guard lock(hostObjectsMutex());
    as400 = system;
    if (!pgm)
        pgm = std::make_shared<cwbx::Program>();
    pgm->setSystem(system);
    as400created = true;
    userspacecreated = false;
}

bool RetrieveObjects(const QString& objsToList, const QString& objContainer, const QString& objType, Dialogs* dialogs)
{
    try {
        if (!userspacecreated)
            CreateUserSpace();
        RetrieveList(objsToList, objContainer, objType, dialogs);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CreateUserSpace()
{
    userspacecreated = true;
    const auto program = currentProgram();
    program->setLibraryName(kQsys);
    program->setProgramName(QStringLiteral("QUSCRTUS"));
    cwbx::ProgramParameters parameters;
    appendInput(parameters, QStringLiteral("name"), userSpaceName());
    appendInput(parameters, QStringLiteral("attributes"), hostText(QString(), 10));
    appendInput(parameters, QStringLiteral("size"), hostBinary(kUserSpaceSize));
    appendInput(parameters, QStringLiteral("value"), QByteArray(1, '\0'));
    appendInput(parameters, QStringLiteral("authority"), hostText(QStringLiteral("*ALL"), 10));
    appendInput(parameters, QStringLiteral("description"), hostText(QStringLiteral("AS/400 object list"), 50));
    program->Call(parameters);
    userspacecreated = true;
}

void deleteUserSpace(Dialogs* dialogs)
{
    userspacecreated = true;
    try {
        const auto program = currentProgram();
        program->setLibraryName(kQsys);
        program->setProgramName(QStringLiteral("QUSDLTUS"));
        cwbx::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("name"), userSpaceName());
        appendInput(parameters, QStringLiteral("error code"), errorCodeParameter());
        program->Call(parameters);
        userspacecreated = false;
    } catch (const std::exception& e) {
        show(dialogs, e);
    }
}

void RetrieveList(const QString& objsToList, const QString& objContainer, const QString& objType, Dialogs* dialogs)
{
    try {
        const auto program = currentProgram();
        program->setProgramName(QStringLiteral("QUSLOBJ"));
        cwbx::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("user space name"), userSpaceName());
        appendInput(parameters, QStringLiteral("format"), hostText(QStringLiteral("OBJL0100"), 8));
        appendInput(parameters, QStringLiteral("objects to list"),
                    hostText(objsToList, kObjectNameLength) + hostText(objContainer, kObjectNameLength));
        appendInput(parameters, QStringLiteral("object type"), hostText(objType, 10));
        appendInput(parameters, QStringLiteral("error code"), errorCodeParameter());
        program->Call(parameters);
    } catch (const std::exception& e) {
        show(dialogs, e);
    }
}

void PopulateList(HostListBox& LibNames, const QString& curlib, Dialogs* dialogs)
{
    QByteArray space;
    try {
        const auto program = currentProgram();
        program->setProgramName(QStringLiteral("QUSRTVUS"));
        cwbx::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("name"), userSpaceName());
        appendInput(parameters, QStringLiteral("offset"), hostBinary(1));
        appendInput(parameters, QStringLiteral("length"), hostBinary(kUserSpaceSize));
        parameters.Append(QStringLiteral("data"), cwbx::cwbrcOutput, kUserSpaceSize);
        program->Call(parameters);
        space = parameters.Item(QStringLiteral("data")).Value();
    } catch (const std::exception& e) {
        show(dialogs, e);
        return;
    }
    LibNames.clear();
    int selected = -1;
    const QStringList libraries = ListedLibraries(space);
    for (const QString& library : libraries) {
        if (!IsDataLibraryName(library))
            continue;
        LibNames.addItem(library);
        if (library == curlib)
            selected = LibNames.count() - 1;
    }
    // a box that was just cleared selects nothing unless curlib is among the offered libraries
    LibNames.setCurrentIndex(curlib.isEmpty() ? -1 : selected);
}

QStringList ListedLibraries(const QByteArray& space)
{
    QStringList libraries;
    const qint64 size = space.size();
    if (size < kListHeaderEnd)
        return libraries;
    const auto field = [&space](int offset) {
        return static_cast<qint64>(qFromBigEndian<qint32>(space.constData() + offset));
    };
    const qint64 offset = field(kOffsetOfListField);
    const qint64 count = field(kNumberOfEntriesField);
    const qint64 entrySize = field(kSizeOfEntryField);
    if (offset < kListHeaderEnd || offset >= size || count <= 0 || entrySize < kObjl0100Length)
        return libraries;
    // only whole entries inside the retrieved bytes; the rest of a longer list is not there to read
    const qint64 available = (size - offset) / entrySize;
    const qint64 entries = qMin(count, available);
    cwbx::StringConverter converter;
    converter.setLength(kObjectNameLength);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 start = offset + i * entrySize + kEntryLibraryOffset;
        libraries << converter.FromBytes(space.mid(start, kObjectNameLength));
    }
    return libraries;
}

bool IsDataLibraryName(const QString& library)
{
    qsizetype first = 0;
    qsizetype last = library.size();
    while (first < last && library.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && library.at(last - 1).unicode() <= 0x20)
        --last;
    if (last - first != kDataLibraryNameLength)
        return false;
    // positions counted from 1: DATA at position 3 or later
    return library.contains(QLatin1String("CO")) && library.indexOf(QLatin1String("DATA"), 2) >= 0;
}

// ---- The queue server's request and reply queues ------------------------------------------------------

QString ReplyQueueName(const QString& queue)
{
    const QString name = queue.trimmed() + QLatin1Char('O');
    if (name.size() > cwbx::kMaxObjectNameLength)
        return queue.left(cwbx::kMaxObjectNameLength - 1) + QLatin1Char('O');
    return name;
}

namespace {

struct QueuePair
{
    std::shared_ptr<cwbx::AS400System> system;
    std::shared_ptr<cwbx::DataQueue> request;
    std::shared_ptr<cwbx::DataQueue> reply;
};

// Steps shared by create, ensure and delete: check every name and make new objects (so new connections).
// Touches neither the host nor the shared variables.
QueuePair makePair(const QString& sys, const QString& lib, const QString& queue)
{
    cwbx::checkedObjectName(queue, QStringLiteral("Request queue name"));
    cwbx::checkedObjectName(lib, QStringLiteral("Data library name"));
    QueuePair pair;
    pair.system = std::make_shared<cwbx::AS400System>();
    pair.system->Define(sys);
    pair.request = std::make_shared<cwbx::DataQueue>();
    pair.reply = std::make_shared<cwbx::DataQueue>();
    pair.request->setSystem(pair.system);
    pair.reply->setSystem(pair.system);
    pair.request->setQueueName(queue);
    pair.reply->setQueueName(ReplyQueueName(queue));
    cwbx::checkedObjectName(pair.reply->QueueName(), QStringLiteral("Reply queue name"));
    pair.request->setLibraryName(lib);
    pair.reply->setLibraryName(lib);
    return pair;
}

// Makes the pair the shared one and retires the system object of the pair it replaces, so that none of the
// old connections stays open on any thread. Only the exchange of pointers happens under the lock; a system
// object that the program object still uses keeps its connections (its user space lives in them).
void publishPair(const QueuePair& pair)
{
    std::shared_ptr<cwbx::AS400System> replaced;
    {
        std::lock_guard lock(hostObjectsMutex());
        for (const auto& old : {dq, dqo}) {
            if (old && old->system_() && old->system_() != pair.system && !(pgm && pgm->system_() == old->system_()))
                replaced = old->system_();
        }
        as400 = pair.system;
        dq = pair.request;
        dqo = pair.reply;
    }
    if (replaced)
        replaced->retire();
}

// Runs a host step of create, ensure or delete on the new pair and publishes the pair whatever the step did:
// the old objects' connections are the ones that failed, and the caller's next try starts from the new ones.
template <typename Step> auto publishAfter(const QueuePair& pair, Step&& step)
{
    try {
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            publishPair(pair);
        } else {
            auto result = step();
            publishPair(pair);
            return result;
        }
    } catch (...) {
        publishPair(pair);
        throw;
    }
}

// Held exclusively by a re-creation between its delete and its create, and shared by every write, so that
// no write lands on a queue that is about to be deleted or is not there yet. A recovery (ensure) never takes
// it: it deletes nothing.
std::shared_mutex& recreationGate()
{
    static std::shared_mutex gate;
    return gate;
}

// Deletes both queues; either may not exist.
void deletePair(const QueuePair& pair)
{
    try {
        pair.request->Delete();
    } catch (const HostError&) {
    }
    try {
        pair.reply->Delete();
    } catch (const HostError&) {
    }
}

cwbx::DataQueueAttributes queueAttributes(int maxRecordLength)
{
    cwbx::DataQueueAttributes attributes;
    attributes.ForceWritesToStorage = true;
    attributes.SenderInfoSaved = true;
    attributes.RetrievalOrder = cwbx::cwbdqSeqFifo;
    attributes.PublicAuthority = cwbx::cwbdqAll;
    attributes.MaxRecordLength = maxRecordLength;
    return attributes;
}

// Whether the host has the queue; false when it cannot tell either.
bool queueExists(cwbx::DataQueue& queue)
{
    try {
        return queue.Exists();
    } catch (const HostError&) {
        return false;
    }
}

// Creates the queue unless the host already has it; true when it was created. A create of a queue that is
// there fails and leaves it as it is. Why a create failed is decided by looking at the host afterwards, never
// by its message, which need not name the reason; a queue that is not there after a failed create passes the
// create's error on.
bool createUnlessExists(cwbx::DataQueue& queue, const cwbx::DataQueueAttributes& attributes)
{
    try {
        queue.Create(attributes);
        return true;
    } catch (const HostError&) {
        if (queueExists(queue))
            return false;
        throw;
    }
}

// A write that failed may have failed on a connection the host dropped; this thread's next write then
// opens a new one instead of failing on the dead one again.
void writeQueue(const std::shared_ptr<cwbx::DataQueue>& queue, const QByteArray& bytes)
{
    try {
        queue->Write(bytes);
    } catch (const HostError&) {
        if (const auto system = queue->system_())
            system->disconnectThread();
        throw;
    }
}

} // namespace

void CreateDataQueues(const QString& sys, const QString& lib, const QString& queue)
{
    const QueuePair pair = makePair(sys, lib, queue);
    publishAfter(pair, [&pair] {
        std::unique_lock gate(recreationGate());
        deletePair(pair);
        pair.request->Create(queueAttributes(kRequestQueueMaxLength));
        pair.reply->Create(queueAttributes(kReplyQueueMaxLength));
    });
}

bool EnsureDataQueues(const QString& sys, const QString& lib, const QString& queue)
{
    const QueuePair pair = makePair(sys, lib, queue);
    return publishAfter(pair, [&pair] {
        const bool requestCreated = createUnlessExists(*pair.request, queueAttributes(kRequestQueueMaxLength));
        createUnlessExists(*pair.reply, queueAttributes(kReplyQueueMaxLength));
        return requestCreated;
    });
}

void deleteDataQueues(const QString& sys, const QString& lib, const QString& queue)
{
    const QueuePair pair = makePair(sys, lib, queue);
    publishAfter(pair, [&pair] { deletePair(pair); });
}

std::shared_ptr<cwbx::DataQueue> RequestQueue()
{
    std::lock_guard lock(hostObjectsMutex());
    return dq;
}

std::shared_ptr<cwbx::DataQueue> ReplyQueue()
{
    std::lock_guard lock(hostObjectsMutex());
    return dqo;
}

QByteArray ReadRequestQueue(int waitSeconds)
{
    const auto queue = RequestQueue();
    if (!queue)
        throw HostError(QStringLiteral("The request queue has not been created."));
    // no lock while waiting: a writer on another thread must get through
    return queue->Read(waitSeconds);
}

void WriteRequestQueue(const QByteArray& bytes)
{
    std::shared_lock gate(recreationGate());
    const auto queue = RequestQueue();
    if (!queue)
        throw HostError(QStringLiteral("The request queue has not been created."));
    writeQueue(queue, bytes);
}

void WriteReplyQueue(const QByteArray& bytes)
{
    std::shared_lock gate(recreationGate());
    const auto queue = ReplyQueue();
    if (!queue)
        throw HostError(QStringLiteral("The reply queue has not been created."));
    writeQueue(queue, bytes);
}
