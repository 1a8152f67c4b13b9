/*
 * Loads the host sign-on and TLS settings from an IniFile into one value, stores them back, and
 * reports what is missing or unusable. Reading turns exceptions into data: a TLS failure becomes a
 * security that refuses connections, a password failure becomes passwordProblem. A normal return
 * from read() therefore does not mean the values can be used; problems() tells.
 */
#include "shared/core/HostConnection.h"

#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/UserError.h"

#include <QDir>

namespace {

// A TLS setting that cannot be used, or a file that cannot be read: a value that refuses every connection.
TransportSecurity refusing(const QString& problem, const QString& key, const QString& settingsPath)
{
    TransportSecurity refused;
    refused.mode = TransportSecurity::Mode::Required;
    refused.problem = problem;
    refused.problemKey = key;
    // An exception may carry no text; the general sentence keeps the user from getting an empty
    // problem.
    if (refused.problem.isEmpty())
        refused.problem =
            QStringLiteral("The TLS settings in %1 cannot be read.").arg(QDir::toNativeSeparators(settingsPath));
    return refused;
}

} // namespace

HostConnection HostConnection::read(const IniFile& ini, const QString& settingsPath)
{
    HostConnection connection;
    connection.settingsPath = settingsPath;
    // TLS and sign-on have separate try blocks, so a bad TLS setting still lets host, user and
    // password load.
    try {
        connection.security = TransportSecurity::read(ini, settingsPath);
    } catch (const std::exception& e) {
        // A mode the setting allows leaves the CA file as what is wrong.
        const QString mode = ini.readString(kTransferSection, QLatin1String(TransportSecurity::kModeKey), QString());
        const bool modeValid = TransportSecurity::modeNamed(mode).has_value();
        connection.security = refusing(
            errorText(e), QLatin1String(modeValid ? TransportSecurity::kCaFileKey : TransportSecurity::kModeKey),
            settingsPath);
    }
    // The password comes last because readPassword may throw: host, library and user are filled by
    // then, and password stays empty.
    try {
        connection.host = ini.readString(kTransferSection, kHostKey, QString());
        connection.library = ini.readString(kTransferSection, kDataLibraryKey, QString());
        connection.user = ini.readString(kTransferSection, kUserKey, QString());
        connection.password = readPassword(ini);
    } catch (const std::exception& e) {
        connection.passwordProblem = errorText(e);
    }
    return connection;
}

HostConnection HostConnection::read(const QString& settingsPath)
{
    // IniFile's constructor only stores the path; the file is opened anew by each readString.
    return read(IniFile(settingsPath), settingsPath);
}

void HostConnection::writeSignon(IniFile& ini) const
{
    // Each writeString replaces the whole file on its own. If one throws, the keys before it stay
    // stored and forgetDisabled is not reached.
    ini.writeString(kTransferSection, kHostKey, host);
    ini.writeString(kTransferSection, kDataLibraryKey, library);
    ini.writeString(kTransferSection, kUserKey, user);
    writePassword(ini, password);
    // Stored by a person: a profile refused as disabled may have been enabled since, so the same password may
    // go out once more.
    SignonRefusals().forgetDisabled(host, user);
}

void HostConnection::write(IniFile& ini) const
{
    writeSignon(ini);
    ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kModeKey),
                    TransportSecurity::modeName(security.mode));
    ini.writeString(kTransferSection, QLatin1String(TransportSecurity::kCaFileKey), security.caFile);
}

QList<HostConnection::Problem> HostConnection::problems(const QString& whatToDo) const
{
    QList<Problem> found;
    const auto missing = [&](const QString& key, const QString& what) {
        // The arg call with several strings substitutes in one pass, so a "%1" inside the path or
        // whatToDo stays as it is.
        found.append({key, QStringLiteral("No %1 is set (%2 in section %3 of %4): %5.")
                               .arg(what, key, kTransferSection, settingsPath, whatToDo)});
    };
    if (host.trimmed().isEmpty())
        missing(kHostKey, QStringLiteral("host"));
    if (library.trimmed().isEmpty())
        missing(kDataLibraryKey, QStringLiteral("data library"));
    if (user.trimmed().isEmpty())
        missing(kUserKey, QStringLiteral("host user"));
    // Tested before the empty password, since a failed read leaves password empty too and would
    // otherwise be reported as missing. The text shows "..." in place of the stored value. Unlike
    // the names above, a password is not trimmed: one made of blanks counts as set.
    if (!passwordProblem.isEmpty())
        found.append({kPasswordKey, QStringLiteral("%1=%2 in section %3 of %4 cannot be used: %5 Correct it: %6.")
                                        .arg(kPasswordKey, QStringLiteral("..."), kTransferSection, settingsPath,
                                             passwordProblem, whatToDo)});
    else if (password.isEmpty())
        missing(kPasswordKey, QStringLiteral("password"));
    if (!security.usable())
        found.append({security.problemKey, security.problem});
    return found;
}
