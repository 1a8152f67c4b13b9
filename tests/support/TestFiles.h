#pragma once

#include <QByteArray>
#include <QString>

// Small file chores the tests share: raw bytes in and out.

// The file's bytes; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Replaces the file's content with bytes; a file that cannot be opened fails the running test.
void writeBytes(const QString& path, const QByteArray& bytes);
