/*
 * Builds, from the host user, library and queue names, the texts the server presents to the host
 * and the operator; each function is a plain concatenation that checks none of its arguments.
 */
#include "queuewarden/core/Registration.h"

namespace {
const QLatin1String kQueuePrefix("TMQ");
constexpr qsizetype kQueueNameLength = 9;
} // namespace

QString queueNameFor(const QString& user)
{
    // Cutting comes after the prefix is added, so six characters of the user remain: "qsecofr"
    // gives "TMQQSECOFR", cut to "TMQQSECOF".
    return (kQueuePrefix + user.toUpper()).left(kQueueNameLength);
}

QString serverRegistrationLine(const QString& user, const QString& dataLib, const QString& queueName)
{
    return QLatin1String("RCMD SETRXBOOK USER(") + user + QLatin1String(") PCPATH(*SAME) VERSION(V2) DQNAME(") +
           dataLib + QLatin1Char('/') + queueName + QLatin1Char(')');
}

QString registrationCaption(const QString& queueName, const QString& dataLib)
{
    return QLatin1String("Data Queue Server - Queue ") + queueName + QLatin1String(" Library ") + dataLib;
}

QString invalidHostUserMessage(const QString& user)
{
    return QStringLiteral("The host user \"%1\" is not a valid IBM i user name (1 to 10 letters, digits or $ # @ _, "
                          "not starting with a digit). The server did not register with the host; "
                          "enter the user in Setup.")
        .arg(user);
}
