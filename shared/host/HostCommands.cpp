/*
 * Derives the company character from a data library name to build the library list command, and
 * tests a user name against the host's profile name form.
 */
#include "shared/host/HostCommands.h"

#include <QRegularExpression>

namespace {
// Counted from 0; a two-character name has nothing there.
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

bool isValidHostUserName(const QString& user)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z$#@_][A-Za-z0-9$#@_]{0,9}$"));
    return pattern.match(user).hasMatch();
}
