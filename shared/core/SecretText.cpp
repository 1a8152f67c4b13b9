#include "shared/core/SecretText.h"

#include "shared/core/HostText.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

QString withSecretMasked(const QString& text, const QString& secret)
{
    if (secret.isEmpty())
        return text;
    const QString braced = hosttext::odbcBraced(secret);
    QStringList spellings{braced, braced.mid(1, braced.size() - 2), secret,
                          QString::fromLatin1(QUrl::toPercentEncoding(secret))};
    // The longest first, so that a braced spelling goes as a whole and leaves no brace behind.
    std::stable_sort(spellings.begin(), spellings.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString masked = text;
    for (const QString& spelling : std::as_const(spellings))
        masked.replace(spelling, kSecretMask, Qt::CaseInsensitive);
    return masked;
}
