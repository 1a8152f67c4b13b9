/*
 * Turns the text of a failed host sign-on into a kind of failure, and the kind into a yes/no on
 * refusal, a short name or advice for the user. Classification is a chain of substring tests in
 * which the first match wins, so the order of the tests is part of the logic. The kind it gives
 * feeds the other functions, which look only at that value and their arguments. One constant table
 * serves the names in both directions. Text or names that match nothing end as a wrong password,
 * which counts as a refusal.
 */
#include "shared/core/SignonFailure.h"

#include <QStringList>

namespace {

// Plain substring search without regard to case, so a mark also matches inside a longer word or
// code; an empty list gives false.
bool containsAny(const QString& text, const QStringList& marks)
{
    for (const QString& mark : marks)
        if (text.contains(mark, Qt::CaseInsensitive))
            return true;
    return false;
}

struct KindName
{
    SignonFailure::Kind kind;
    const char* name;
};
// Searched by kind and by name, so both must stay unique. The first row is also kindName's
// fallback. Rewording a name makes kindFromName read the old wording as WrongPassword.
constexpr KindName kKindNames[] = {
    {SignonFailure::Kind::WrongPassword, "wrong password"},
    {SignonFailure::Kind::PasswordExpired, "password expired"},
    {SignonFailure::Kind::ProfileDisabled, "profile disabled"},
    {SignonFailure::Kind::UnknownUser, "unknown user"},
    {SignonFailure::Kind::HostAway, "host not reached"},
    {SignonFailure::Kind::Certificate, "certificate not trusted"},
    {SignonFailure::Kind::Configuration, "workstation setup"},
};

} // namespace

SignonFailure::Kind SignonFailure::classify(const QString& text)
{
    // A certificate first: its texts may also say "expired" or "failed", and it is never a refusal.
    if (containsAny(text, {QStringLiteral("CWBCO1050"), QStringLiteral("certificate is not trusted"),
                           QStringLiteral("certificate verify failed")}))
        return Kind::Certificate;
    // The profile's state: what the host says about the profile decides over a generic refusal code.
    if (containsAny(text, {QStringLiteral("CWBSY0011"), QStringLiteral("CPF22E3"),
                           QStringLiteral("not permitted to log in"), QStringLiteral("profile is disabled"),
                           QStringLiteral("has been disabled"), QStringLiteral("has been set to disabled")}))
        return Kind::ProfileDisabled;
    // Must come before the wrong password test, whose bare "password" and "CWBSY" marks would take
    // these texts too: "CWBSY0003" contains "CWBSY", but stops here as PasswordExpired.
    if (containsAny(text,
                    {QStringLiteral("CWBSY0003"), QStringLiteral("CPF22E4"), QStringLiteral("password has expired"),
                     QStringLiteral("password expired"), QStringLiteral("expired password")}))
        return Kind::PasswordExpired;
    if (containsAny(text, {QStringLiteral("CWBSY0001"), QStringLiteral("CPF2204"),
                           QStringLiteral("user ID has not been defined"), QStringLiteral("unknown user")}))
        return Kind::UnknownUser;
    // The broad marks stand here, after the specific ones: "CWBSY" takes the codes of that family
    // not matched above, such as "CWBSY0002". The blank in "530 " keeps a longer number such as
    // "5301" from matching.
    if (containsAny(text, {QStringLiteral("CWBSY"), QStringLiteral("CPF22E2"), QStringLiteral("SQLSTATE 28000"),
                           QStringLiteral("SQLSTATE 28P01"), QStringLiteral("native error 28000"),
                           QStringLiteral("native error 28P01"), QStringLiteral("authentication failed"),
                           QStringLiteral("password"), QStringLiteral("rejected"), QStringLiteral("530 ")}))
        return Kind::WrongPassword;
    // Not reached, or no answer in time: nothing was refused.
    if (containsAny(
            text, {QStringLiteral("CWBCO"), QStringLiteral("SQLSTATE HYT00"), QStringLiteral("native error HYT00"),
                   QStringLiteral("Connection refused"), QStringLiteral("timeout expired"), QStringLiteral("timed out"),
                   QStringLiteral("No route to host"), QStringLiteral("Network is unreachable"),
                   QStringLiteral("could not translate host name"), QStringLiteral("closed the connection"),
                   QStringLiteral("Connection reset"), QStringLiteral("could not connect"),
                   // a database that is there but takes no sessions for now (starting, stopping, maintenance)
                   QStringLiteral("not currently accepting connections"), QStringLiteral("the database system is"),
                   // the password was accepted, the session turned away for want of room
                   QStringLiteral("too many connections")}))
        return Kind::HostAway;
    if (containsAny(text, {QStringLiteral("Data source name not found"), QStringLiteral("Can't open lib"),
                           QStringLiteral("driver not loaded"), QStringLiteral("Driver's SQLAllocHandle")}))
        return Kind::Configuration;
    // Unrecognised text, empty text included, counts as a refusal rather than as a host that was
    // away.
    return Kind::WrongPassword;
}

bool SignonFailure::isRefusal(Kind kind)
{
    switch (kind) {
    case Kind::WrongPassword:
    case Kind::PasswordExpired:
    case Kind::ProfileDisabled:
    case Kind::UnknownUser:
        return true;
    case Kind::HostAway:
    case Kind::Certificate:
    case Kind::Configuration:
        return false;
    }
    // Reached only by a value outside the cases above; it is treated as a refusal, in line with
    // classify's fallback.
    return true;
}

QString SignonFailure::kindName(Kind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return QString::fromLatin1(kKindNames[0].name);
}

SignonFailure::Kind SignonFailure::kindFromName(const QString& name)
{
    // The match is exact, letter case included, unlike the search in classify.
    for (const KindName& k : kKindNames)
        if (name == QLatin1String(k.name))
            return k.kind;
    return Kind::WrongPassword;
}

// In each text %1 is the user and %2 the host, wherever they stand. The two-argument arg() fills
// both in one pass, so a "%2" inside a user name is not replaced in turn.
QString SignonFailure::advice(Kind kind, const QString& host, const QString& user)
{
    switch (kind) {
    case Kind::ProfileDisabled:
        return QStringLiteral("The user profile %1 is disabled on host %2: an administrator enables it there "
                              "(CHGUSRPRF USRPRF(%1) STATUS(*ENABLED)) and, if its password was changed, the new "
                              "password is stored in the settings.")
            .arg(user, host);
    case Kind::PasswordExpired:
        return QStringLiteral("The password of user %1 expired on host %2: change it on the host (or have an "
                              "administrator run CHGUSRPRF USRPRF(%1) PASSWORD(...)), then store the new password in "
                              "the settings.")
            .arg(user, host);
    case Kind::UnknownUser:
        return QStringLiteral("Host %2 has no user profile %1: store the right user in the settings.").arg(user, host);
    case Kind::WrongPassword:
        return QStringLiteral("Store the current password of user %1 on host %2 in the settings (it may have been "
                              "changed on the host).")
            .arg(user, host);
    case Kind::HostAway:
    case Kind::Certificate:
    case Kind::Configuration:
        // The kinds that isRefusal denies get an empty string, as no change to the profile or
        // password would help.
        break;
    }
    return QString();
}
