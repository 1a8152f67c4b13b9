#pragma once

#include <QString>

class IniFile;

// The per-user server port in section "Connect" of the server's settings file. The port is what the host
// registration names for this user; several users of one workstation each get their own.

// The workstation user: USER, then LOGNAME, then the account name; empty when none is known.
QString workstationUserName();

// The per-user port key of section "Connect": the user name followed by "Port".
QString portKey();

// The user's server port: the stored one when it is non-zero; otherwise "LastPort" (default 27849) plus 1,
// written under the user's key and as "LastPort". The allocation holds an exclusive lock on a lock file
// beside the settings file, so two servers allocating at once get different ports.
int allocatePort(IniFile& ini, const QString& portKey);

// The port stored under the user's key (0 when none is).
int storedPort(const IniFile& ini, const QString& portKey);
// Stores port under the user's key, as the setup dialog saves it.
void storePort(IniFile& ini, const QString& portKey, int port);
