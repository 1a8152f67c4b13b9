#pragma once

#include <QString>

namespace ibmi {

// IBM i object names (libraries, programs, queues): 1 to 10 characters, a letter or $ # @ first, then
// letters, digits, $ # @ _ or a period. Names are checked before anything reaches the host.
constexpr int kMaxObjectNameLength = 10;
bool isValidObjectName(const QString& name);
// The name in the host's form (upper case, surrounding blanks removed); throws UserError naming `what`
// ("Data queue name", "Library name", ...) when it is not a valid object name.
QString checkedObjectName(const QString& name, const QString& what);

// A library name that goes unquoted into SQL text and host command lines (the data library): an object
// name without the period, which would change what a qualified SQL name means. In the host's form;
// throws UserError naming `what` when it is not such a name.
QString checkedLibraryName(const QString& name, const QString& what);

// A host as the settings name it: an ODBC data source, an IBM i system name, a TCP/IP host name or
// address. 1 to 255 of A-Z a-z 0-9 . - _ $ # @, not starting with . or -; nothing that could add to a
// connection string, a URL or a command line. Returned trimmed; throws UserError naming `what` otherwise.
QString checkedSystemName(const QString& name, const QString& what);

} // namespace ibmi
