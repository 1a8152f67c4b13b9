/*
 * Composes command lines for the host and tests user names; nothing is sent here. setRxbookLine
 * inserts the user unchecked, so isValidHostUserName has to be asked beforehand.
 */
#include "shared/host/HostCommands.h"

#include <QRegularExpression>

namespace {
// Counted from 0, so a name needs at least three characters.
constexpr qsizetype kCompanyPosition = 2;
} // namespace

QString companyOf(const QString& dataLibrary)
{
    return dataLibrary.size() > kCompanyPosition ? dataLibrary.mid(kCompanyPosition, 1) : QString();
}

QString libraryListLine(const QString& dataLibrary)
{
    return QStringLiteral("RCMD UASETLIBL COMPANY(%1)").arg(companyOf(dataLibrary));
}

QString setRxbookLine(const QString& user, const std::optional<QString>& programPath, const QString& dataQueue)
{
    QString path = QStringLiteral("*SAME");
    if (programPath) {
        path = *programPath;
        // Inner apostrophes are doubled before the outer ones are added, which must stay single:
        // D:\It's becomes 'D:\It''s'.
        path.replace(QLatin1Char('\''), QStringLiteral("''"));
        path = QLatin1Char('\'') + path + QLatin1Char('\'');
    }
    QString line = QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH(%2) VERSION(V2)").arg(user, path);
    if (!dataQueue.isEmpty())
        line += QStringLiteral(" DQNAME(%1)").arg(dataQueue);
    return line;
}

bool isValidHostUserName(const QString& user)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z$#@_][A-Za-z0-9$#@_]{0,9}$"));
    return pattern.match(user).hasMatch();
}
