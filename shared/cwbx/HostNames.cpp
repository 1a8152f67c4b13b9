/*
 * Checks IBM i object names with one pattern, after trimming and upper-casing, so lower-case input
 * passes; the throwing variant returns that normalized form and words empty, overlong and
 * malformed names differently.
 */
#include "HostNames.h"

#include "HostError.h"

#include <QRegularExpression>

namespace cwbx {

bool isValidObjectName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z$#@][A-Z0-9$#@_.]{0,9}$"));
    return pattern.match(name.trimmed().toUpper()).hasMatch();
}

QString checkedObjectName(const QString& name, const QString& what)
{
    const QString upper = name.trimmed().toUpper();
    if (upper.isEmpty())
        throw HostError(QStringLiteral("%1 is empty.").arg(what));
    if (upper.size() > kMaxObjectNameLength)
        throw HostError(QStringLiteral("%1 \"%2\" is longer than %3 characters.")
                            .arg(what, name.trimmed())
                            .arg(kMaxObjectNameLength));
    // The pattern also refuses empty and overlong names, but those have thrown above, so this
    // message covers wrong characters, as in "1ABC".
    if (!isValidObjectName(upper))
        throw HostError(QStringLiteral("%1 \"%2\" is not a valid IBM i name (a letter or $ # @ first, then letters, "
                                       "digits, $ # @ _ or .).")
                            .arg(what, name.trimmed()));
    return upper;
}

} // namespace cwbx
