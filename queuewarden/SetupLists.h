#pragma once

#include <QString>

class Dialogs;
class QComboBox;

// What the setup dialog needs of the shared host-access units: the current host and library, and the
// lists of configured systems and of a host's data libraries.
namespace SetupLists {
QString currentHost();
void setCurrentHost(const QString& host);
QString currentLibrary();
void setCurrentLibrary(const QString& library);

// Fills the list with the configured systems, selects `wanted` and points the shared system object at the
// list's text. Throws HostError when the systems cannot be listed (the list then holds `wanted` alone).
void loadSysNames(QComboBox* list, const QString& wanted);
// Fills the list with the data libraries of the shared system object's host and selects `wanted`; never fails
// (problems of the listing are shown through `dialogs`).
void loadLibNames(QComboBox* list, const QString& wanted, Dialogs* dialogs);
// The host user and password the lists sign on with.
void signOn(const QString& user, const QString& password);
// Points the shared system object at `host`, unless a setup dialog already did. Throws HostError.
void useHost(const QString& host);
} // namespace SetupLists
