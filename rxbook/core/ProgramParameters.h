#pragma once

#include <QString>
#include <QStringList>

// rxbook's own parameters: the command line after the program's name. They are read here and never handed
// to the toolkit, which would otherwise take options such as "-platform vnc:port=5959" out of a host
// request and act on them.
namespace programparameters {

// argv[1] .. argv[argc - 1] in the locale's encoding.
QStringList fromArgv(int argc, const char* const argv[]);

// rxbook's own option beside "--help" and "--version": check the host of the settings and end. It starts with
// "-", so it can never be an invoice key, and it takes no other parameter.
inline const QString kCheckHost = QStringLiteral("--check-host");

// Why the program does not run with these parameters, as one line for standard error; empty when it may.
// Refused: a parameter that starts with "-" (except "--help", "--version" and "--check-host"), "--check-host"
// together with anything else, and an invoice key whose output file names would not fit the file system.
QString refusal(const QStringList& parameters);

// Whether the parameters ask for the host check (after refusal() let them through).
bool wantsHostCheck(const QStringList& parameters);

} // namespace programparameters
