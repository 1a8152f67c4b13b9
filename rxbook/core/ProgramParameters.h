#pragma once

#include "shared/core/ProgramOption.h"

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

// Only the first parameter decides what the run does: "--help", "--version" and "--check-host" count where they
// stand alone; after an invoice key they are ignored, as any further parameter is.

// Why the program does not run with these parameters, as one line for standard error (without the program's
// name); empty when it may. Refused: a parameter that starts with "-" (except "--help", "--version" and
// "--check-host"), one of those three followed by anything, and a first parameter that is no invoice key (too
// short, no numbers, no date) or one whose workbook file names would not fit the file system.
QString refusal(const QStringList& parameters);

// The option the parameters ask for (after refusal() let them through): Help or Version only standing alone.
programoption::Option option(const QStringList& parameters);

// Whether the parameters ask for the host check (after refusal() let them through): it stands alone.
bool wantsHostCheck(const QStringList& parameters);

} // namespace programparameters
