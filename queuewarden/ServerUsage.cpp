/*
 * Composes the program's help text as one string and leaves the printing to the caller. The
 * wording is a fixed template; the settings paths, the log path and the log's size limit are asked
 * from the units that own them at each call, so the text shows what holds for this user and this
 * program folder.
 */
#include "ServerUsage.h"

#include "Config.h"
#include "Locations.h"
#include "ServerLogFile.h"

namespace {
// The division by this is a whole-number one and drops any remainder: a limit of 1500000 bytes
// would be shown as 1464 KiB.
constexpr qint64 kBytesPerKiB = 1024;
}

// programDir influences only the first value, the settings file's path; the other folders and
// files are looked up without it.
QString serverUsage(const QString& programDir)
{
    // The arguments fill %1 to %6 by position, so a new placeholder needs its value at the same
    // place in the list below. One arg() call takes all six, which replaces them in a single pass:
    // a path that itself contains "%2" stays as it is. "%5.1" is the log path followed by ".1",
    // not a seventh placeholder.
    return QStringLiteral(
               "Usage: Queuewarden [toolkit options such as -platform NAME]\n"
               "       Queuewarden --help | --version\n"
               "\n"
               "The data queue server of this workstation: it registers with the host, waits on the host's data\n"
               "queue for print requests, starts the program each request names (the allowed programs of the\n"
               "settings file; by default the rxbook beside it) and answers on the reply queue. One copy runs per\n"
               "workstation; a second one says so and ends.\n"
               "\n"
               "Options:\n"
               "  --help     show this text and end\n"
               "  --version  show the program's version and end\n"
               "\n"
               "Files:\n"
               "  settings file  %1\n"
               "                 VIZADOZ.INI beside the program (from outside %2, the installed\n"
               "                 %3/VIZADOZ.ini when it exists); where this user cannot write\n"
               "                 that file's folder, the user's own copy %4,\n"
               "                 made from that file when first needed\n"
               "  log file       %5\n"
               "                 every line of the window with its time; at %6 KiB the file becomes the one\n"
               "                 older generation, %5.1, and a new file begins\n"
               "\n"
               "Environment:\n"
               "  USER, LOGNAME         the workstation user's name, whose port the settings file keeps\n"
               "  CWBX_API_LIBRARY      the host library holding the definitions of the user-space APIs\n"
               "  ODBCSYSINI, ODBCINI   where unixODBC finds its data sources (one named like the host)\n"
               "  XDG_CONFIG_HOME       the user's configuration folder (default ~/.config)\n"
               "  XDG_STATE_HOME        the user's state folder, for the log file (default ~/.local/state)\n"
               "  The programs it starts inherit its environment (RXBOOK_MESSAGE_SECONDS, for one).\n"
               "\n"
               "SIGTERM, SIGINT and SIGHUP end it as File, Exit does: the queue pair is deleted on the host.\n"
               "\n"
               "Exit status:\n"
               "  0  it ended through File, Exit or one of those signals, or another copy already runs\n")
        .arg(getininame(programDir, UserCopy::NameOnly), locations::programFilesDir(), locations::installDir(),
             userIniName(), locations::serverLogFile(), QString::number(ServerLogFile::kMaxBytes / kBytesPerKiB));
}
