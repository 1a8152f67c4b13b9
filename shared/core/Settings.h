#pragma once

#include <QString>

class IniFile;

// Section "Transfer" of both programs' settings files and the keys of the host connection in it.
inline const QString kTransferSection = QStringLiteral("Transfer");
inline const QString kHostKey = QStringLiteral("Host");
inline const QString kDataLibraryKey = QStringLiteral("DataLib");
inline const QString kUserKey = QStringLiteral("User");
// Section "Server" of the server's settings file (the printer's host check reads it too).
inline constexpr const char* kServerSection = "Server";
// The encoded password, in section "Transfer".
inline const QString kPasswordKey = QStringLiteral("PWD");
// Section "Encrypt" and its marker "Version2": true when "PWD" holds the current form.
inline const QString kEncryptSection = QStringLiteral("Encrypt");
inline const QString kVersion2Key = QStringLiteral("Version2");

// The host connection's values are read and written as one (HostConnection); the password's form is kept by
// the functions at the end of this file.

// Where the settings file lies, and the password in it.
//
// A settings file lies in a folder the user may not be able to write (a program installed by the package):
// where that folder exists and this user cannot create a file in it, the user works with an own copy,
// userSettingsPath(), as Windows keeps a per-user copy of a file that a program writes in its protected folder.
// The copy starts as the folder's file when that exists and the user may read it; once made, it is the
// user's and the folder's file no longer counts. A folder the user can write behaves as if none of this
// existed.

// What a lookup of the settings file may do about the user's copy: make it now (a program about to read and
// write its settings) or only name it (--help).
enum class UserCopy { Create, NameOnly };

// The printer's settings file: its program folder followed by "VIZADOZ.INI" (or the user's copy, above).
QString printerSettingsPath(const QString& programDir, UserCopy userCopy = UserCopy::Create);

// The server's settings file: its own folder's file when the folder lies under the program-files folder;
// otherwise the installed file "<program files>/Tillmark/Voza/VIZADOZ.INI" (its name in any letter case) when that
// exists, and its own
// folder's file when not (or the user's copy, above). The program-files folder is "/opt"; tests pass their own.
QString serverSettingsPath(const QString& programDir, UserCopy userCopy = UserCopy::Create);
QString serverSettingsPath(const QString& programDir, const QString& programFilesDir,
                           UserCopy userCopy = UserCopy::Create);

// Which settings file a program uses and why ("the file beside the program", "the installed file, ...",
// "this user's own copy of ...", "named by --settings"), for its log, status line and --check-host. The
// functions above return the path of these choices.
struct SettingsFileChoice
{
    QString path;
    QString reason;
};
SettingsFileChoice printerSettingsChoice(const QString& programDir, UserCopy userCopy = UserCopy::Create);
SettingsFileChoice serverSettingsChoice(const QString& programDir, UserCopy userCopy = UserCopy::Create);
SettingsFileChoice serverSettingsChoice(const QString& programDir, const QString& programFilesDir,
                                        UserCopy userCopy = UserCopy::Create);
// A file the server was told to use: used as it is (no user's copy stands in for it), relative to the
// current folder.
SettingsFileChoice namedSettingsChoice(const QString& path);
// "Settings file: <path> (<reason>)."
QString settingsFileLine(const SettingsFileChoice& choice);

// The user's own copy of the settings: "VIZADOZ.INI" in the user's configuration folder
// ($XDG_CONFIG_HOME/Tillmark/Voza).
QString userSettingsPath();

// The key of section "Transfer" that keeps an old-form password until its conversion signed on.
inline const QString kOldPasswordKey = QStringLiteral("PWDOld");

// Whether an old-form password is kept because no sign-on has confirmed its conversion yet.
bool passwordConversionPending(const IniFile& ini);
// After a sign-on with the converted password succeeded: the old form is no longer kept.
void confirmPasswordConversion(IniFile& ini);

// "PWD" read as the current form, without looking at the marker.
QString readPassword(const IniFile& ini);

// Writes "PWD" in the current form together with the marker "Version2" as true, so that the printer
// never takes a password written here for the old form; a kept old form is dropped (the written one wins).
void writePassword(IniFile& ini, const QString& password);
