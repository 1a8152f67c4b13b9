/*
 * Turns the words of a --setup command line into stored host settings. parse() fills and validates
 * a Request without contacting the host. run() then has signOnOnce() try it against the host, and
 * the resulting Check steers the rest: Refused ends the run before the settings file is opened,
 * while Passed and HostAway both go on to the write and differ only in the exit code. The text of
 * the check is carried into the outcome either way.
 */
#include "queuewarden/core/StationSetup.h"

#include "queuewarden/core/Registration.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostLibrary.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace stationsetup {

namespace {

// Each of these takes the following word as its value. --settings is listed so that its file name
// is consumed with it; parse() stores neither, because main.cpp looks them up itself.
const QStringList kValueOptions{QStringLiteral("--host"), QStringLiteral("--library"), QStringLiteral("--user"),
                                QStringLiteral("--tls"),  QStringLiteral("--ca-file"), QStringLiteral("--settings")};

// Serves both the trial sign-on and the stored connection, so what is written is what was tried.
// The CA path is made absolute because a relative one would depend on the working directory of
// whoever reads the settings later.
TransportSecurity securityOf(const Request& request)
{
    TransportSecurity security;
    // parse() refuses names that modeNamed() does not know, so the fallback to Off does not apply
    // to a request that passed it.
    security.mode = TransportSecurity::modeNamed(request.tls).value_or(TransportSecurity::Mode::Off);
    if (!request.caFile.isEmpty())
        security.caFile = QFileInfo(request.caFile).absoluteFilePath();
    return security;
}

// HostAway is kept apart from Refused because an unreachable host says nothing against the
// settings.
enum class Check { Passed, Refused, HostAway };

// One sign-on, and on its connection whether the data library exists (the catalog's list of libraries).
Check signOnOnce(const Request& request, const QString& password, QString* text)
{
    try {
        ibmi::HostSystem system(securityOf(request));
        system.Define(request.host);
        system.setUserID(request.user);
        system.setPassword(password);
        const auto lease = system.useConnection();
        QString why;
        const std::optional<bool> exists = ibmi::libraryExists(lease.database(), request.library, &why);
        // No value means the question could not be answered, which is not the same as false: the
        // sign-on was accepted, so the check still passes and the text carries the reason.
        if (!exists) {
            *text = QStringLiteral("The sign-on as %1 on host %2 was accepted; whether library %3 exists could not be "
                                   "asked (%4).")
                        .arg(request.user, request.host, request.library, why);
            return Check::Passed;
        }
        if (!*exists) {
            *text = QStringLiteral("The sign-on as %1 on host %2 was accepted, but the host has no library %3: name "
                                   "the data library with --library.")
                        .arg(request.user, request.host, request.library);
            return Check::Refused;
        }
        *text = QStringLiteral("The sign-on as %1 on host %2 was accepted, and library %3 exists.")
                    .arg(request.user, request.host, request.library);
        return Check::Passed;
    } catch (const HostUnreachable& e) {
        *text = QStringLiteral("Host %1 could not be reached, so the settings are not checked: %2")
                    .arg(request.host, e.text());
        return Check::HostAway;
    } catch (const std::exception& e) {
        *text = QStringLiteral("The sign-on as %1 on host %2 failed: %3").arg(request.user, request.host, errorText(e));
        return Check::Refused;
    }
}

} // namespace

// Stops at the first problem, leaving in the request what was read until then. An option given
// twice keeps its last value.
QString parse(const QStringList& words, Request* request)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (word == kSetupOption)
            continue;
        if (!kValueOptions.contains(word))
            return QStringLiteral("%1 is no option of --setup (the password is read from standard input, never "
                                  "from the command line).")
                .arg(word);
        if (i + 1 >= words.size())
            return QStringLiteral("%1 needs a value.").arg(word);
        // The increment consumes the value, so the loop goes on behind it: for "--library mylib"
        // at 0 and 1, library becomes MYLIB and the next word looked at is 2.
        const QString value = words.at(++i).trimmed();
        if (word == QLatin1String("--host"))
            request->host = value;
        else if (word == QLatin1String("--library"))
            request->library = value.toUpper();
        else if (word == QLatin1String("--user"))
            request->user = value;
        else if (word == QLatin1String("--tls"))
            request->tls = value.toLower();
        else if (word == QLatin1String("--ca-file"))
            request->caFile = value;
    }
    // Checked after the loop so that the options may come in any order. A value of blanks was
    // trimmed to empty and counts as missing; tls is not in this list because it defaults to off.
    for (const auto& [value, option] : {std::pair{request->host, "--host"}, std::pair{request->library, "--library"},
                                        std::pair{request->user, "--user"}})
        if (value.isEmpty())
            return QStringLiteral("%1 is needed.").arg(QLatin1String(option));
    // Called for the UserError they throw on an unusable name, whose text becomes the problem
    // returned.
    try {
        ibmi::checkedSystemName(request->host, QStringLiteral("Host"));
        ibmi::checkedLibraryName(request->library, QStringLiteral("Data library"));
    } catch (const UserError& e) {
        return e.text();
    }
    if (!isValidHostUserName(request->user))
        return invalidHostUserMessage(request->user);
    if (request->tls.trimmed().isEmpty() || !TransportSecurity::modeNamed(request->tls))
        return QStringLiteral("--tls %1 is not valid: use off, offered or required.").arg(request->tls);
    if (!request->caFile.isEmpty()) {
        // Opened only to find out now whether it can be read; the content is not looked at here,
        // and the file closes at the end of the block.
        QFile ca(request->caFile);
        if (!ca.open(QIODevice::ReadOnly))
            return QStringLiteral("The certificate authority file %1 cannot be read: %2.")
                .arg(QDir::toNativeSeparators(request->caFile), ca.errorString());
    }
    return {};
}

Outcome run(const Request& request, const QString& password, const QString& settingsPath)
{
    // Starts as kNotWritten, so the early returns below need to set only the text.
    Outcome outcome;
    // Tested before the sign-on, so that a missing password does not cost an attempt on the host.
    if (password.isEmpty()) {
        outcome.text = QStringLiteral("No password was given on standard input. Nothing was written to %1.")
                           .arg(QDir::toNativeSeparators(settingsPath));
        return outcome;
    }
    // The administrator signs on on purpose: a profile refused as disabled may have been enabled since.
    SignonRefusals().forgetDisabled(request.host, request.user);
    QString checked;
    const Check check = signOnOnce(request, password, &checked);
    if (check == Check::Refused) {
        outcome.text =
            checked + QStringLiteral(" Nothing was written to %1.").arg(QDir::toNativeSeparators(settingsPath));
        return outcome;
    }
    // Opening and writing share one handler: a failure in either is reported together with the
    // result of the sign-on, and the exit code stays kNotWritten.
    try {
        IniFile ini(settingsPath);
        const HostConnection connection{.host = request.host,
                                        .library = request.library,
                                        .user = request.user,
                                        .password = password,
                                        .security = securityOf(request)};
        connection.write(ini);
        const TransportSecurity& security = connection.security;
        // Repeats the stored values for the user, but of the password only that it was written,
        // since this text is printed.
        QString written =
            QStringLiteral("Host=%1, DataLib=%2, User=%3, PWD (encoded), TLS=%4")
                .arg(request.host, request.library, request.user, TransportSecurity::modeName(security.mode));
        if (!security.caFile.isEmpty())
            written += QStringLiteral(", TLSCAFile=%1").arg(QDir::toNativeSeparators(security.caFile));
        outcome.text = checked + QStringLiteral("\nWritten to %1 (section %2, readable by this user only): %3.")
                                     .arg(QDir::toNativeSeparators(settingsPath), kTransferSection, written);
    } catch (const std::exception& e) {
        outcome.text = checked + QStringLiteral("\nThe settings could not be written to %1: %2")
                                     .arg(QDir::toNativeSeparators(settingsPath), errorText(e));
        return outcome;
    }
    // Reached only after the write raised no exception: HostAway gives 3, Passed gives 0.
    outcome.exitCode = check == Check::HostAway ? kWrittenUnchecked : kWritten;
    return outcome;
}

} // namespace stationsetup
