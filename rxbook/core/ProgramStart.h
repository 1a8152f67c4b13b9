#pragma once

#include <QString>
#include <QStringList>

// Starts a program without waiting for it and without a shell. The program "EXCEL" stands for the
// desktop's spreadsheet program: the parameters are then one file path, opened with the desktop's default
// program for it. Otherwise the parameters are split like a command line.
// Returns "Process terminated" when the start succeeded (it does not wait for the end), "Error starting
// Process!" when it failed. Never throws.
QString startProgram(const QString& program, const QString& parameters);
// The same with the arguments already apart, for paths that contain blanks.
QString startProgram(const QString& program, const QStringList& arguments);
