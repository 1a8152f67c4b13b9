#pragma once

#include <QString>
#include <QStringList>

// Where an office's private state lives while it runs, and how a later start clears what an office left
// behind when it or its program was killed. The names carry the owning program's process id, so that a
// start can tell the leftovers of a process that no longer exists from a profile in use.
namespace officeprofile {

// The template for a new profile folder in tempFolder, for QTemporaryDir: "rxbook-office-<pid>-XXXXXX".
QString folderTemplate(const QString& tempFolder);

// The name of the pipe an office of this process listens on (unique per start).
QString pipeName();

// The folders in which the office's pipe library puts a pipe's socket file.
QStringList pipeFolders();

// The socket file of a pipe in one of pipeFolders().
QString pipeFile(const QString& folder, const QString& pipeName);

// Whether name can be an office's pipe name: letters, digits and underscores only, so that it cannot change
// the connection description it is put into.
bool isValidPipeName(const QString& name);

// Whether the pipe's socket file, where the office's pipe library puts it, exists, is a socket and belongs to
// this user: an office of another user is never connected to, whatever name was passed on.
bool pipeBelongsToThisUser(const QString& pipeName);

// The office's second socket, "OSL_PIPE_<uid>_SingleOfficeIPC_<hash of its profile>" in a pipe folder (a
// second start with the same profile would hand its request over through it), found among the sockets the
// office process pid holds. Empty when it holds none (it has ended, or has not made it yet).
QString ipcSocketOf(qint64 pid);

// Notes the second socket in the profile, so that a later start that finds the profile stale removes the
// socket with it. Returns false when the note could not be written.
bool noteIpcSocket(const QString& profileFolder, const QString& socketPath);

// Removes socketPath when it is an office's second socket of this user directly in one of folders; anything
// else is left alone. Returns whether it was removed.
bool removeIpcSocket(const QString& socketPath, const QStringList& folders);

// Removes the profile folders in tempFolder (with the second socket each one noted) and the pipe files in
// pipeFolders that belong to this user and whose owning process no longer runs. Never touches what a running
// process owns. Returns how many profiles and pipe files were removed.
int removeStale(const QString& tempFolder, const QStringList& pipeFolders);

} // namespace officeprofile
