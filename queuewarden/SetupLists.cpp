#include "SetupLists.h"

#include "HostError.h"

#include <QComboBox>

namespace {
QString g_host;
QString g_library;
} // namespace

namespace SetupLists {
QString currentHost() { return g_host; }
void setCurrentHost(const QString& host) { g_host = host; }
QString currentLibrary() { return g_library; }
void setCurrentLibrary(const QString& library) { g_library = library; }

void loadSysNames(QComboBox* list, const QString& wanted)
{
    list->clear();
    list->addItem(wanted);
    list->setCurrentIndex(0);
    throw HostError(QStringLiteral("The host access layer is not available."));
}

void loadLibNames(QComboBox*, const QString&, Dialogs*) {}

void signOn(const QString&, const QString&) {}

void useHost(const QString&)
{
    throw HostError(QStringLiteral("The host access layer is not available."));
}
} // namespace SetupLists
