#pragma once

#include <QString>
#include <QStringList>

// Runs a child as a user who cannot write what the test made read-only. Root writes every folder whatever its
// mode, so a test that runs as root (as CI does) runs the child as the unprivileged "nobody" through setpriv;
// a test of an ordinary user runs the child as itself and takes the write permission away by mode.
namespace otheruser {

// Whether children run as "nobody" (the test runs as root).
bool childrenRunAsNobody();

// The program and arguments that run program as that user.
QStringList command(const QString& program, const QStringList& arguments);

// Lets the child write path (a folder of its own, such as its configuration folder): owned by "nobody"
// when children run as that user. Returns false when that fails.
bool giveToChild(const QString& path);

// Keeps the child from writing in folder while letting it read and enter it: mode 0755 owned by root for
// "nobody", 0555 for the test's own user. Returns false when that fails.
bool makeReadOnlyForChild(const QString& folder);

// Lets the child enter folder and read its files (a QTemporaryDir is owner-only): mode 0755.
bool openToChild(const QString& folder);

// Copies the running test executable into folder (which the child can enter) and returns the copy's path:
// the build folder may lie where "nobody" cannot reach it.
QString copyOfThisTest(const QString& folder);

} // namespace otheruser
