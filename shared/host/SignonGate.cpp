/*
 * Checks each sign-on against recorded refusals before the connect and adds to them after a failed
 * one; both steps pass the same host, user and password to SignonRefusals.
 */
#include "shared/host/SignonGate.h"

#include "shared/core/SecretText.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/UserError.h"

namespace ibmi {

void checkSignonAllowed(const QString& host, const QString& user, const QString& password)
{
    // noteSignonFailure records nothing for an empty user, so there is nothing to look up.
    if (user.isEmpty())
        return;
    if (const auto refusal = SignonRefusals().find(host, user, password))
        throw SignonRefusedBefore(SignonRefusals::notSentText(*refusal));
}

SignonFailure::Kind noteSignonFailure(const QString& host, const QString& user, const QString& password,
                                      const QString& driverText)
{
    const SignonFailure::Kind kind = SignonFailure::classify(driverText);
    // Other failures leave no record, so they don't block a retry with the same password. The
    // driver's text is masked before it is recorded.
    if (SignonFailure::isRefusal(kind) && !user.isEmpty())
        SignonRefusals().record(host, user, password, SignonFailure::kindName(kind),
                                withSecretMasked(driverText, password).simplified());
    return kind;
}

QString signonRefusedText(const QString& message, SignonFailure::Kind kind, const QString& host, const QString& user)
{
    // The closing sentence is added whatever the kind, so pass only kinds that isRefusal accepts.
    return message + QLatin1Char(' ') + SignonFailure::advice(kind, host, user) +
           QStringLiteral(" The same password is not sent again, since each refused sign-on counts towards disabling "
                          "the user profile.");
}

} // namespace ibmi
