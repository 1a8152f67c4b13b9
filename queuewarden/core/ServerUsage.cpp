/*
 * Builds the help text from one fixed template and fills in the paths and the log size that hold
 * for this run. The paths are asked for at the time of the call from the same kind of lookup
 * functions the settings and the log have, so the text names actual locations and not general
 * ones. Nothing is kept between calls.
 */
#include "queuewarden/core/ServerUsage.h"

#include "core/Locations.h"
#include "core/Settings.h"
#include "queuewarden/core/ServerLogFile.h"

namespace {
// The log's limit is divided by this as a whole number, so a limit that is no multiple of 1024 is
// shown rounded down: 1048576 bytes give 1024 KiB, 1048000 bytes give 1023.
constexpr qint64 kBytesPerKiB = 1024;
}

QString serverUsage(const QString& programDir)
{
    // The six values go in by position: %1 the settings file, %2 and %3 the program and
    // installation folders, %4 the user's own copy, %5 the log file (used three times), %6 its
    // limit in KiB. One arg() call with all of them replaces them in a single pass, so a path that
    // itself contains "%2" stays as it is; chained calls would replace inside it. That form takes
    // strings only, hence QString::number(). In "%5.1" the dot ends the marker; a digit right
    // after a marker would be read as part of its number.
    return QStringLiteral("Usage: Queuewarden [toolkit options such as -platform NAME]\n"
                          "       Queuewarden --help | --version\n"
                          "\n"
                          "The data queue server of this workstation: it registers with the host, waits\n"
                          "on the host's data queue for print requests, starts the program each request\n"
                          "names (one of the allowed programs of the settings file; by default the\n"
                          "rxbook beside it) and answers on the reply queue. One copy runs per\n"
                          "workstation; a second one says so and ends.\n"
                          "\n"
                          "Options:\n"
                          "  --help     show this text and end\n"
                          "  --version  show the program's version and end\n"
                          "\n"
                          "Files:\n"
                          "  settings file  %1\n"
                          "                 VIZADOZ.INI beside the program (started from outside %2:\n"
                          "                 %3/VIZADOZ.INI, in any letter case, when that exists);\n"
                          "                 where this user cannot write that file's folder, the user's\n"
                          "                 own copy %4,\n"
                          "                 made from that file when first needed\n"
                          "  log file       %5\n"
                          "                 every line of the window with its time; at %6 KiB the file\n"
                          "                 becomes the one older generation, %5.1,\n"
                          "                 and a new file begins\n"
                          "\n"
                          "Environment:\n"
                          "  USER, LOGNAME         the workstation user's name, whose port the settings\n"
                          "                        file keeps\n"
                          "  CWBX_API_LIBRARY      the host library with the definitions of the\n"
                          "                        user-space APIs\n"
                          "  ODBCSYSINI, ODBCINI   where unixODBC finds its data sources (one is named\n"
                          "                        like the host)\n"
                          "  XDG_CONFIG_HOME       the user's configuration folder (default ~/.config)\n"
                          "  XDG_STATE_HOME        the user's state folder, for the log file (default\n"
                          "                        ~/.local/state)\n"
                          "  RXBOOK_SOFFICE        the office program of the office it keeps warm\n"
                          "  The programs it starts inherit its environment (RXBOOK_MESSAGE_SECONDS,\n"
                          "  for one); RXBOOK_OFFICE_PIPE names the office it lends them (setting\n"
                          "  KeepOfficeWarm in section Server, default 1; 0: each starts its own).\n"
                          "\n"
                          "SIGTERM, SIGINT and SIGHUP end it as File, Exit does: the queue pair is\n"
                          "deleted on the host.\n"
                          "\n"
                          "Exit status:\n"
                          "  0  it ended through File, Exit or one of those signals, or another copy\n"
                          "     already runs\n")
        .arg(serverSettingsPath(programDir, UserCopy::NameOnly), locations::programFilesDir(), locations::installDir(),
             userSettingsPath(), locations::serverLogFile(), QString::number(ServerLogFile::kMaxBytes / kBytesPerKiB));
}
