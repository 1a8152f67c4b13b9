#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <algorithm>

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // On failure QVERIFY returns from this function only; the caller runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString writeShellScript(const QString& path, const QString& body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    // Closing flushes the text, so the script is complete before anyone runs it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Looks for the end marker in the file's tail, reopening the file on each round to see its current
// size. The time is checked after a look, so even a waitMs of 0 gives one try.
bool waitForCompletePdf(const QString& path, int waitMs)
{
    constexpr int kTailBytes = 64;
    constexpr int kPollMs = 100;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
            // A 1000-byte file is read from 936, a 40-byte one from 0.
            file.seek(std::max<qint64>(0, file.size() - kTailBytes));
            if (file.readAll().contains("%%EOF"))
                return true;
        }
        if (timer.elapsed() >= waitMs)
            return false;
        QThread::msleep(kPollMs);
    }
}
