#pragma once

#include <QByteArray>
#include <QString>

// Small file chores the tests share: raw bytes in and out, and the shell scripts that stand in for programs.

// The file's bytes; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Replaces the file's content with bytes; a file that cannot be opened fails the running test.
void writeBytes(const QString& path, const QByteArray& bytes);

// Writes an owner-executable shell script that runs body and returns its path; a script that cannot be
// written ends the test run, since every case after it would fail for that reason alone.
QString writeShellScript(const QString& path, const QString& body);

// Waits up to waitMs until the PDF at path is whole, as a printer that is still writing it leaves it
// short of its "%%EOF" trailer; returns whether it is.
bool waitForCompletePdf(const QString& path, int waitMs = 60000);
