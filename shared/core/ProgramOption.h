#pragma once

#include <QString>
#include <QStringList>

// The two options both programs answer without starting: "--help" and "--version". They are looked at before
// the toolkit is made, so they need no display, no host and no office; the answer goes to standard output
// and the program ends with exit code 0.
namespace programoption {

enum class Option { None, Help, Version };

// Whether the word is one of the two options.
bool isProgramOption(const QString& word);

// The first of the two options among the words; None when neither is there.
Option find(const QStringList& words);

// The running executable's folder, read before any QCoreApplication exists.
QString runningProgramDir();

// "<program name> <FileVersion>" from the running executable's version block; "unknown" stands for a
// version the block does not give.
QString versionLine(const QString& programName);

// Writes the text and a line end to standard output; returns the exit code of an answered option (0), or 1
// when standard output could not take it.
int answer(const QString& text);

} // namespace programoption
