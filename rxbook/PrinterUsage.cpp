/*
 * Builds the text that explains how to call the program, with the paths and the office program of
 * this installation filled in. It returns the string and prints nothing itself. The rules it
 * describes are carried out elsewhere, such as the refusal of options in ProgramParameters.cpp, so
 * a change there has to be repeated here by hand.
 */
#include "PrinterUsage.h"

#include "Config.h"
#include "LibreOfficeEngine.h"

QString printerUsage(const QString& programDir)
{
    // The four values go into one arg() call, which replaces all markers in a single pass; with
    // chained calls a folder name containing "%2" would itself be filled in. %3 stands twice and
    // gets the same folder both times: for /opt/rx the lines read /opt/rx/Documents and
    // /opt/rx/UPDATE.INI. The office program comes from a default-constructed LibreOfficeOptions,
    // so the text follows that default.
    return QStringLiteral(
               "Usage: rxbook [INVOICE-KEY]\n"
               "       rxbook --help | --version\n"
               "\n"
               "Fills the spreadsheet template of every medicated drug line of an invoice, saves the workbooks and\n"
               "prints them. Without a parameter a window lets you choose a customer and an invoice. With an invoice\n"
               "key (27 characters; characters after the 27th become part of the workbooks' file names) it prints\n"
               "that invoice unattended and ends.\n"
               "\n"
               "Options:\n"
               "  --help     show this text and end\n"
               "  --version  show the program's version and end\n"
               "Any other parameter that starts with '-' is refused.\n"
               "\n"
               "Files:\n"
               "  settings file  %1\n"
               "                 VIZADOZ.INI beside the program; where this user cannot write that folder, the\n"
               "                 user's own copy %2,\n"
               "                 made from the folder's file when first needed\n"
               "  workbooks      %3/Documents\n"
               "  update check   %3/UPDATE.INI\n"
               "\n"
               "Environment:\n"
               "  RXBOOK_MESSAGE_SECONDS  a message box closes itself after this many seconds and its text goes to\n"
               "                          standard error too (for runs nobody watches)\n"
               "  RXBOOK_SOFFICE          the office program to start (default %4)\n"
               "  CWBX_API_LIBRARY        the host library holding the definitions of the user-space APIs\n"
               "  ODBCSYSINI, ODBCINI     where unixODBC finds its data sources (one named like the host)\n"
               "  XDG_CONFIG_HOME         the user's configuration folder (default ~/.config)\n"
               "  XDG_CACHE_HOME          the user's cache folder, for the update check (default ~/.cache)\n"
               "\n"
               "Exit status of an unattended run:\n"
               "  0  every workbook of the invoice was printed\n"
               "  1  it could not run at all (a refused parameter, tables that could not be read, no office)\n"
               "  2  it ran, but a workbook that should have been printed was not; its messages say which\n")
        .arg(iniName(programDir, UserCopy::NameOnly), userIniName(), programDir, LibreOfficeOptions().sofficePath);
}
