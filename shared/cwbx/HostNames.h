#pragma once

#include <QString>

namespace cwbx {

// IBM i object names (libraries, programs, queues): 1 to 10 characters, a letter or $ # @ first, then
// letters, digits, $ # @ _ or a period. Names are checked before anything reaches the host.
constexpr int kMaxObjectNameLength = 10;
bool isValidObjectName(const QString& name);
// The name in the host's form (upper case, surrounding blanks removed); throws HostError naming `what`
// ("Data queue name", "Library name", ...) when it is not a valid object name.
QString checkedObjectName(const QString& name, const QString& what);

} // namespace cwbx
