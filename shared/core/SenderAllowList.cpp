/*
 * Keeps the setting's profiles trimmed and in capitals and brings each sender to the same form
 * before comparing.
 */
#include "shared/core/SenderAllowList.h"

#include <QRegularExpression>

SenderAllowList SenderAllowList::fromSetting(const QString& value)
{
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    SenderAllowList list;
    for (const QString& part : value.split(separators, Qt::SkipEmptyParts)) {
        const QString profile = part.trimmed().toUpper();
        // Blank parts are dropped, so a setting of only separators leaves the list empty, which
        // allows anyone.
        if (!profile.isEmpty() && !list.m_profiles.contains(profile))
            list.m_profiles << profile;
    }
    return list;
}

bool SenderAllowList::allows(const QString& sender) const
{
    if (allowsAnyone())
        return true;
    const QString profile = sender.trimmed().toUpper();
    return !profile.isEmpty() && m_profiles.contains(profile);
}
