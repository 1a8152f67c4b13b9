#pragma once

// What the simulated host's PDF printer made of a job: the first PDF that appears in its folder after a
// given moment, its page count and its text (poppler's pdfinfo and pdftotext).

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

namespace printedpdf {

inline QStringList pdfsIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
}

// Waits up to waitMs for a PDF that is not in before; empty when none came.
inline QString waitForNewPdf(const QString& dir, const QStringList& before, int waitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    do {
        for (const QString& name : pdfsIn(dir))
            if (!before.contains(name)) {
                const QString path = QDir(dir).filePath(name);
                return waitForCompletePdf(path, waitMs) ? path : QString();
            }
        QThread::msleep(250);
    } while (timer.elapsed() < waitMs);
    return {};
}

inline QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline int pageCount(const QString& pdf)
{
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const QRegularExpressionMatch m = pages.match(toolOutput(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline QString text(const QString& pdf)
{
    return toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

} // namespace printedpdf
