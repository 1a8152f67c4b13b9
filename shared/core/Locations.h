#pragma once

#include <QString>

// Every folder the programs know by name: where the package installs them and where each user's own files
// go. The installed folder comes from the build (the package installs to the same place), so a move of
// the layout changes the build's variables and nothing here.
namespace locations {

// The folder installed programs live under ("/opt"), as Windows has its program files folder.
QString programFilesDir();

// The vendor's and product's folder below the program files folder and below each user folder:
// "Tillmark/Voza".
QString vendorSubdir();

// The installed program folder: "/opt/Tillmark/Voza".
QString installDir();

// The user's configuration folder for our programs: $XDG_CONFIG_HOME/Tillmark/Voza, or
// ~/.config/Tillmark/Voza when the variable is unset, empty or not absolute.
QString userConfigDir();

// The user's state folder for our programs (logs): $XDG_STATE_HOME/Tillmark/Voza, or
// ~/.local/state/Tillmark/Voza likewise.
QString userStateDir();

// The user's data folder for our programs (workbooks when the program folder cannot take them):
// $XDG_DATA_HOME/Tillmark/Voza, or ~/.local/share/Tillmark/Voza likewise.
QString userDataDir();

// The user's cache folder for our programs (what can be made again, such as the office's profile seed):
// $XDG_CACHE_HOME/Tillmark/Voza, or ~/.cache/Tillmark/Voza likewise.
QString userCacheDir();

// The server's log file in the user's state folder.
QString serverLogFile();

// Creates path and its missing parents owner-only (0700), as user folders must be; folders that exist keep
// their mode. Returns whether path is a folder afterwards.
bool makeUserFolder(const QString& path);

// Whether this user can create files in dir, tried rather than judged from the mode bits: root, access lists
// and read-only mounts all decide otherwise than the bits say.
bool canCreateFilesIn(const QString& dir);

} // namespace locations
