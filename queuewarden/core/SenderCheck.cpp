#include "queuewarden/core/SenderCheck.h"

#include "queuewarden/core/RequestEntry.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"

namespace sendercheck {

QString refusal(const QString& entry, const QString& sender, const QString& serverUser, const QString& allowedSenders)
{
    const SenderAllowList allowed = SenderAllowList::fromSetting(allowedSenders);
    const bool ownQuit =
        isQuitEntry(entry) && !sender.isEmpty() && sender.compare(serverUser, Qt::CaseInsensitive) == 0;
    if (allowed.allows(sender) || ownQuit)
        return {};
    const QString who = sender.isEmpty() ? QStringLiteral("a sender the queue did not name")
                                         : QStringLiteral("host user %1").arg(sender);
    const QString setting = QStringLiteral("%1=%2 in section %3")
                                .arg(QLatin1String(SenderAllowList::kKey), allowed.profiles().join(QLatin1Char(',')),
                                     QLatin1String(kServerSection));
    if (isQuitEntry(entry))
        return QStringLiteral(
                   "\"QUIT\" from %1 was ignored: only the server itself and the profiles of %2 may send it.")
            .arg(who, setting);
    // Not answered: the reply queue is the print job's, which would take a reply to a stranger's entry for the
    // answer to its own request, and every answer after it for the one before.
    return QStringLiteral("Not run and not answered: the request came from %1, whom %2 does not allow.")
        .arg(who, setting);
}

} // namespace sendercheck
