#include "core/SecretText.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

QString withSecretMasked(const QString& text, const QString& secret)
{
    if (secret.isEmpty())
        return text;
    QString braced = secret;
    braced.replace(QLatin1Char('}'), QStringLiteral("}}"));
    QStringList spellings{QLatin1Char('{') + braced + QLatin1Char('}'), braced, secret,
                          QString::fromLatin1(QUrl::toPercentEncoding(secret))};
    // The longest first, so that a braced spelling goes as a whole and leaves no brace behind.
    std::stable_sort(spellings.begin(), spellings.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString masked = text;
    for (const QString& spelling : std::as_const(spellings))
        masked.replace(spelling, kSecretMask, Qt::CaseInsensitive);
    return masked;
}
