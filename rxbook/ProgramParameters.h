#pragma once

#include <QString>
#include <QStringList>

// rxbook's own parameters: the command line after the program's name. They are read here and never handed
// to the toolkit, which would otherwise take options such as "-platform vnc:port=5959" out of a host
// request and act on them.
namespace programparameters {

// argv[1] .. argv[argc - 1] in the locale's encoding.
QStringList fromArgv(int argc, const char* const argv[]);

// Why the program does not run with these parameters, as one line for standard error; empty when it may.
// Refused: a parameter that starts with "-" (except "--help" and "--version"), and an invoice key whose
// output file names would not fit the file system.
QString refusal(const QStringList& parameters);

} // namespace programparameters
