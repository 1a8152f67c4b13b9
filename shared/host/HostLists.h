#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TransportSecurity;

class Dialogs;

// The lists of the setup dialogs: the host systems configured on the workstation and the data libraries of
// a host, read through a user space the host's list API fills. They work on hostState().

// What the list functions need of a drop-down list; widgets/HostListBoxes.h adapts a QComboBox.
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

// Fills `systems` with the configured host systems, selects `current`, and makes new system and program
// objects, the system defined with the box's text. On failure the box holds `current` alone, selected; the
// driver counts as not answering and the UserError is passed on. The system object connects under `security`.
void loadSystemNames(HostListBox& systems, const QString& current, const TransportSecurity& security);
// Fills `libraries` with the data libraries of the host the program object is bound to and selects `current`
// when it is offered. Never fails; errors of the list, retrieve and delete steps are shown through `dialogs`
// (when not null).
void loadLibraryNames(HostListBox& libraries, const QString& current, Dialogs* dialogs);
// What a setup dialog does when the user picks another host: a new system object defined with `name`, the
// program object (a new one when there is none) bound to it, the user space believed gone. Throws UserError
// for a name that cannot be a host system name; nothing is changed then. The system object connects under
// `security`.
void defineHostSystem(const QString& name, const TransportSecurity& security);
// The same, unless a setup dialog already defined the system object for `name` (then it is kept with its
// connections and user space).
void chooseHostSystem(const QString& name, const TransportSecurity& security);
// Creates the user space unless it is believed to exist, then lists the objects into it; false when a step
// threw.
bool listObjects(const QString& objectsToList, const QString& library, const QString& objectType, Dialogs* dialogs);
void listObjectsIntoSpace(const QString& objectsToList, const QString& library, const QString& objectType,
                          Dialogs* dialogs);
void createListSpace();
void deleteListSpace(Dialogs* dialogs);
void populateLibraryList(HostListBox& libraries, const QString& current, Dialogs* dialogs);

// The user space as the host keeps it and the list layout read from it.
constexpr int kUserSpaceSize = 11264;
inline const QString kUserSpaceName = QStringLiteral("OBJLIST");
inline const QString kUserSpaceLibrary = QStringLiteral("QTEMP");
// The libraries of the OBJL0100 entries in a retrieved user space image. Only entries that lie wholly inside
// the image are read; an offset, count or entry size that points outside it (or is negative) yields what
// fits, and an entry size below 30 or a list offset inside the header yields nothing.
QStringList listedLibraries(const QByteArray& space);
// The data-library naming rule: 7 characters (surrounding blanks and control characters aside), "CO"
// somewhere, "DATA" at position 3 or later.
bool isDataLibraryName(const QString& library);
