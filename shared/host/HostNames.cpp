#include "shared/host/HostNames.h"

#include "shared/core/UserError.h"

#include <QRegularExpression>

namespace ibmi {

bool isValidObjectName(const QString& name)
{
    // One first character plus up to nine more gives the limit of 10.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z$#@][A-Z0-9$#@_.]{0,9}$"));
    return pattern.match(name.trimmed().toUpper()).hasMatch();
}

QString checkedObjectName(const QString& name, const QString& what)
{
    const QString upper = name.trimmed().toUpper();
    if (upper.isEmpty())
        throw UserError(QStringLiteral("%1 is empty.").arg(what));
    // Tested before the pattern, which would also reject a long name but with a less exact
    // message.
    if (upper.size() > kMaxObjectNameLength)
        throw UserError(QStringLiteral("%1 \"%2\" is longer than %3 characters.")
                            .arg(what, name.trimmed())
                            .arg(kMaxObjectNameLength));
    if (!isValidObjectName(upper))
        throw UserError(QStringLiteral("%1 \"%2\" is not a valid IBM i name (a letter or $ # @ first, then letters, "
                                       "digits, $ # @ _ or .).")
                            .arg(what, name.trimmed()));
    return upper;
}

QString checkedLibraryName(const QString& name, const QString& what)
{
    const QString upper = checkedObjectName(name, what);
    if (upper.contains(QLatin1Char('.')))
        throw UserError(QStringLiteral("%1 \"%2\" may not contain a period.").arg(what, name.trimmed()));
    return upper;
}

// Case is kept, unlike in object names.
QString checkedSystemName(const QString& name, const QString& what)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_$#@][A-Za-z0-9._$#@-]{0,254}$"));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw UserError(QStringLiteral("%1 is empty.").arg(what));
    if (!pattern.match(trimmed).hasMatch())
        throw UserError(QStringLiteral("%1 \"%2\" is not a valid host name (letters, digits and . - _ $ # @, at "
                                       "most 255 characters).")
                            .arg(what, trimmed.left(255)));
    return trimmed;
}

} // namespace ibmi
