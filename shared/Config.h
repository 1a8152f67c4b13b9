#pragma once

#include <QString>

class IniFile;

// Where the settings file lies, the per-user server port, and the password in it.

// The printer's settings file: its program folder followed by "VIZADOZ.INI".
QString iniName(const QString& programDir);

// The server's settings file: its own folder's file when the folder lies under the program-files folder;
// otherwise the installed file "<program files>/Tillmark/Voza/VIZADOZ.ini" when that exists, and its own
// folder's file when not. The program-files folder is "/opt"; tests pass their own.
QString getininame(const QString& programDir);
QString getininame(const QString& programDir, const QString& programFilesDir);

// The workstation user: USER, then LOGNAME, then the account name; empty when none is known.
QString workstationUserName();

// The per-user port key of section "Connect": the user name followed by "Port".
QString portKey();

// The user's server port: the stored one when it is non-zero; otherwise "LastPort" (default 27849) plus 1,
// written under the user's key and as "LastPort". The allocation holds an exclusive lock on a lock file
// beside the settings file, so two servers allocating at once get different ports.
int allocatePort(IniFile& ini, const QString& portKey);

// The printer's password: "PWD" in the form the marker "Version2" names; an old-form value is converted
// and written back in the current form (with the marker) at once.
QString readPrinterPassword(IniFile& ini);

// "PWD" read as the current form, without looking at the marker.
QString readPassword(const IniFile& ini);

// Writes "PWD" in the current form together with the marker "Version2" as true, so that the printer
// never takes a password written here for the old form.
void writePassword(IniFile& ini, const QString& password);
