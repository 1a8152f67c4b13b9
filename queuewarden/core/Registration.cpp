#include "queuewarden/core/Registration.h"

#include "shared/host/HostCommands.h"

namespace {
const QLatin1String kQueuePrefix("TMQ");
constexpr qsizetype kQueueNameLength = 9;
} // namespace

QString queueNameFor(const QString& user)
{
    return (kQueuePrefix + user.toUpper()).left(kQueueNameLength);
}

QString serverRegistrationLine(const QString& user, const QString& dataLib, const QString& queueName)
{
    return setRxbookLine(user, std::nullopt, dataLib + QLatin1Char('/') + queueName);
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
