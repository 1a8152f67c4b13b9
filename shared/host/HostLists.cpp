/*
 * Fills the setup lists of host systems and data libraries. For the libraries, the host's list API
 * writes its result into a user space, which is retrieved as bytes, cut into entries, filtered by
 * name and then deleted. These steps share the program object and the user space flag in
 * hostState(). Listing and retrieving set only the program name and rely on QSYS having been set
 * on that same object by createListSpace or deleteListSpace. The host takes call parameters by
 * position, so the order of the appends matters and their names serve only this side.
 */
#include "shared/host/HostLists.h"
#include "shared/core/HostText.h"

#include "shared/core/Dialogs.h"
#include "shared/core/UserError.h"
#include "shared/host/Converters.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"
#include "shared/host/Program.h"
#include "shared/host/SystemNames.h"

#include <QtEndian>

#include <exception>

namespace {

// Generic header of a retrieved list: where the list starts, how many entries, how long each is
constexpr int kOffsetOfListField = 124;
// Each header field is a 4-byte big-endian integer at an offset counted from 0.
constexpr int kNumberOfEntriesField = 132;
constexpr int kSizeOfEntryField = 136;
// The end of the last field, 136 + 4; a shorter buffer cannot hold the whole header.
constexpr int kListHeaderEnd = 140;
// OBJL0100: object name (10), object library (10), object type (10)
constexpr int kObjl0100Length = 30;
// Within an entry the name takes bytes 0 to 9, the library 10 to 19 and the type 20 to 29.
constexpr int kEntryLibraryOffset = 10;
constexpr int kObjectNameLength = 10;
constexpr int kQualifiedNameLength = 20;
constexpr int kErrorCodeLength = 10;
constexpr int kDataLibraryNameLength = 7;

const QString kQsys = QStringLiteral("QSYS");

// Converts with the default code page and pads with EBCDIC blanks: "*FILE" at length 10 becomes
// five characters and five X'40'. Longer text is cut.
QByteArray hostText(const QString& text, int length)
{
    ibmi::StringConverter converter;
    converter.setLength(length);
    return converter.ToBytes(text);
}

QByteArray hostBinary(qint32 value)
{
    return ibmi::LongConverter().ToBytes(value);
}

// A qualified name is 20 bytes, the object first and its library second, each padded to 10.
QByteArray userSpaceName()
{
    return hostText(kUserSpaceName, kObjectNameLength) + hostText(kUserSpaceLibrary, kObjectNameLength);
}

// Bytes provided 0: the host reports an error as a failed call instead of filling the parameter
QByteArray errorCodeParameter()
{
    return hostBinary(0) + QByteArray(kErrorCodeLength - ibmi::LongConverter::kLength, '\0');
}

std::shared_ptr<ibmi::Program> currentProgram()
{
    auto program = hostState().program();
    if (!program)
        throw UserError(QStringLiteral("No host system is chosen: choose a system in the setup dialog."));
    return program;
}

void show(Dialogs* dialogs, const std::exception& e)
{
    if (dialogs)
        dialogs->showError(errorText(e));
}

// The parameter's length is taken from the value, so fixed-length fields must arrive already
// padded. The value is then set through a lookup by name, so names should not repeat within one
// call.
void appendInput(ibmi::ProgramParameters& parameters, const QString& name, const QByteArray& value)
{
    parameters.Append(name, ibmi::cwbrcInput, static_cast<int>(value.size()));
    parameters.Item(name).setValue(value);
}

} // namespace

void loadSystemNames(HostListBox& systems, const QString& current, const TransportSecurity& security)
{
    // Assumed until shown otherwise; the handler below takes it back on a UserError.
    hostState().setDriverAnswered(true);
    systems.clear();
    try {
        const ibmi::SystemNames names;
        auto system = std::make_shared<ibmi::HostSystem>(security);
        auto program = std::make_shared<ibmi::Program>();
        hostState().useListingObjects(system, program);
        int selected = -1;
        // The names count from 1, the box from 0. If a name occurs twice, the last match is
        // selected; -1 stands for no match.
        for (int i = 1; i <= names.Count(); ++i) {
            systems.addItem(names.Item(i));
            if (names.Item(i) == current)
                selected = systems.count() - 1;
        }
        systems.setCurrentIndex(selected);
        // Without a current system the driver's default is offered. If that is empty too, the
        // system stays undefined but is still bound to the program below.
        systems.setText(current.isEmpty() ? names.DefaultSystem() : hostState().systemName());
        if (!systems.text().isEmpty())
            system->Define(systems.text());
        program->setSystem(system);
    } catch (const UserError&) {
        // Drops a half-filled list and leaves the current system as the only entry, so the setup
        // stays usable; the caller still gets the error.
        systems.clear();
        systems.addItem(current);
        systems.setCurrentIndex(0);
        hostState().setDriverAnswered(false);
        systems.setText(current);
        throw;
    }
}

void loadLibraryNames(HostListBox& libraries, const QString& current, Dialogs* dialogs)
{
    try {
        // Finds every user library that holds a file named U4CONST; the library names of the hits
        // are the candidates.
        if (listObjects(QStringLiteral("U4CONST"), QStringLiteral("*ALLUSR"), QStringLiteral("*FILE"), dialogs))
            populateLibraryList(libraries, current, dialogs);
    } catch (const std::exception&) {
        // the libraries stay as they are; the setup dialog goes on
    }
    try {
        // In a block of its own so that it runs even when listing or filling failed.
        deleteListSpace(dialogs);
    } catch (const std::exception&) {
        // Its own failure was shown already; the setup dialog goes on.
    }
}

void defineHostSystem(const QString& name, const TransportSecurity& security)
{
    auto system = std::make_shared<ibmi::HostSystem>(security);
    // Defined before it is handed over: if this throws, hostState() keeps the system it had.
    system->Define(name);
    hostState().defineChosenSystem(system);
}

void chooseHostSystem(const QString& name, const TransportSecurity& security)
{
    // The name alone decides; for the system already chosen, `security` is not looked at.
    if (!hostState().isChosenSystem(name))
        defineHostSystem(name, security);
}

// False reports that the space could not be set up. A failed list call is shown by
// listObjectsIntoSpace, which then returns normally, so the result is still true.
bool listObjects(const QString& objectsToList, const QString& library, const QString& objectType, Dialogs* dialogs)
{
    try {
        if (!hostState().userSpaceExists())
            createListSpace();
        listObjectsIntoSpace(objectsToList, library, objectType, dialogs);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void createListSpace()
{
    hostState().setUserSpaceExists(true);
    const auto program = currentProgram();
    program->setLibraryName(kQsys);
    program->setProgramName(QStringLiteral("QUSCRTUS"));
    ibmi::ProgramParameters parameters;
    appendInput(parameters, QStringLiteral("name"), userSpaceName());
    appendInput(parameters, QStringLiteral("attributes"), hostText(QString(), 10));
    appendInput(parameters, QStringLiteral("size"), hostBinary(kUserSpaceSize));
    appendInput(parameters, QStringLiteral("value"), QByteArray(1, '\0'));
    appendInput(parameters, QStringLiteral("authority"), hostText(QStringLiteral("*ALL"), 10));
    appendInput(parameters, QStringLiteral("description"), hostText(QStringLiteral("AS/400 object list"), 50));
    program->Call(parameters);
    hostState().setUserSpaceExists(true);
}

void deleteListSpace(Dialogs* dialogs)
{
    hostState().setUserSpaceExists(true);
    try {
        const auto program = currentProgram();
        program->setLibraryName(kQsys);
        program->setProgramName(QStringLiteral("QUSDLTUS"));
        ibmi::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("name"), userSpaceName());
        appendInput(parameters, QStringLiteral("error code"), errorCodeParameter());
        program->Call(parameters);
        // Cleared only after the call succeeded. After a failed delete the flag stays true, and
        // the next listObjects does not create a space.
        hostState().setUserSpaceExists(false);
    } catch (const std::exception& e) {
        show(dialogs, e);
    }
}

void listObjectsIntoSpace(const QString& objectsToList, const QString& library, const QString& objectType,
                          Dialogs* dialogs)
{
    try {
        const auto program = currentProgram();
        program->setProgramName(QStringLiteral("QUSLOBJ"));
        ibmi::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("user space name"), userSpaceName());
        appendInput(parameters, QStringLiteral("format"), hostText(QStringLiteral("OBJL0100"), 8));
        appendInput(parameters, QStringLiteral("objects to list"),
                    hostText(objectsToList, kObjectNameLength) + hostText(library, kObjectNameLength));
        appendInput(parameters, QStringLiteral("object type"), hostText(objectType, 10));
        appendInput(parameters, QStringLiteral("error code"), errorCodeParameter());
        program->Call(parameters);
    } catch (const std::exception& e) {
        show(dialogs, e);
    }
}

void populateLibraryList(HostListBox& libraries, const QString& current, Dialogs* dialogs)
{
    QByteArray space;
    try {
        const auto program = currentProgram();
        program->setProgramName(QStringLiteral("QUSRTVUS"));
        ibmi::ProgramParameters parameters;
        appendInput(parameters, QStringLiteral("name"), userSpaceName());
        // The API counts start positions from 1, unlike the header offsets, so this asks for the
        // space from its first byte.
        appendInput(parameters, QStringLiteral("offset"), hostBinary(1));
        appendInput(parameters, QStringLiteral("length"), hostBinary(kUserSpaceSize));
        // As large as the length requested above; the host writes that many bytes into it.
        parameters.Append(QStringLiteral("data"), ibmi::cwbrcOutput, kUserSpaceSize);
        program->Call(parameters);
        space = parameters.Item(QStringLiteral("data")).Value();
    } catch (const std::exception& e) {
        show(dialogs, e);
        // Returns before the box is cleared, so a failed retrieval keeps the libraries shown so
        // far.
        return;
    }
    libraries.clear();
    int selected = -1;
    const QStringList listed = listedLibraries(space);
    for (const QString& library : listed) {
        if (!isDataLibraryName(library))
            continue;
        libraries.addItem(library);
        if (library == current)
            selected = libraries.count() - 1;
    }
    // a box that was just cleared selects nothing unless current is among the offered libraries
    libraries.setCurrentIndex(current.isEmpty() ? -1 : selected);
}

QStringList listedLibraries(const QByteArray& space)
{
    QStringList libraries;
    const qint64 size = space.size();
    if (size < kListHeaderEnd)
        return libraries;
    // Widened to 64 bits so that the sums and products below cannot overflow. The size check above
    // keeps all three reads inside the buffer.
    const auto field = [&space](int offset) {
        return static_cast<qint64>(qFromBigEndian<qint32>(space.constData() + offset));
    };
    const qint64 offset = field(kOffsetOfListField);
    const qint64 count = field(kNumberOfEntriesField);
    const qint64 entrySize = field(kSizeOfEntryField);
    // An entry size of at least 30 rules out division by zero and keeps the library name inside
    // its entry; the offset test keeps the available bytes positive.
    if (offset < kListHeaderEnd || offset >= size || count <= 0 || entrySize < kObjl0100Length)
        return libraries;
    // only whole entries inside the retrieved bytes; the rest of a longer list is not there to read
    const qint64 available = (size - offset) / entrySize;
    // With 1000 bytes, a list at 200, 50 entries and an entry size of 30, only 800 / 30 = 26 are
    // read. Their library names start at 210, 240 and so on.
    const qint64 entries = qMin(count, available);
    ibmi::StringConverter converter;
    converter.setLength(kObjectNameLength);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 start = offset + i * entrySize + kEntryLibraryOffset;
        libraries << converter.FromBytes(space.mid(start, kObjectNameLength));
    }
    return libraries;
}

bool isDataLibraryName(const QString& library)
{
    // The trimmed length must be exactly 7, and case counts below. CO8DATA passes, and so does
    // XCODATA, since CO may stand anywhere; DATACO8 fails because DATA comes too early.
    if (hosttext::trimmedOfControls(library).size() != kDataLibraryNameLength)
        return false;
    // positions counted from 1: DATA at position 3 or later
    return library.contains(QLatin1String("CO")) && library.indexOf(QLatin1String("DATA"), 2) >= 0;
}
