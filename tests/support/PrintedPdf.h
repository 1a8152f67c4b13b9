#pragma once

// What the simulated host's PDF printer made of a job: the PDFs of a workbook, the first PDF that appears
// in its folder after a given moment, its page count and its text (poppler's pdfinfo and pdftotext).
//
// The printer's folder keeps every PDF of every earlier case and run, of the same sample invoices, and a
// fast machine prints the next case's job within a second of the last: a test finds its own jobs by name,
// never by time. A workbook's file name with runSuffix() in it (for an unattended run: after the key's 27
// characters) is this case's own, and so are the title of its print job and the name of its PDF.

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

namespace printedpdf {

inline QStringList pdfsIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
}

// Characters that make a file name this case's own: a "-" and ten random letters and digits, which the
// printer keeps as they are in a job's PDF name. Never the same twice, in this run or another.
inline QString runSuffix()
{
    static constexpr int kRandomCharacters = 10;
    static constexpr int kAlphabet = 36;
    QString suffix(QLatin1Char('-'));
    for (int i = 0; i < kRandomCharacters; ++i)
        suffix += QString::number(QRandomGenerator::system()->bounded(kAlphabet), kAlphabet);
    return suffix;
}

// A job title as the printer spells it in the PDF's name (host/cups/rxpdf-backend): every run of other
// characters than letters, digits, ".", "_" and "-" becomes "_", leading and trailing "." and "_" go, and
// the rest is cut to 80 characters.
inline QString titleInPdfName(const QString& title)
{
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9._-]+"));
    static const QRegularExpression edges(QStringLiteral("^[._]+|[._]+$"));
    static constexpr int kLongestTitle = 80;
    QString name = QFileInfo(title).fileName();
    name.replace(others, QStringLiteral("_"));
    name.remove(edges);
    return name.left(kLongestTitle);
}

// The PDFs of every job titled with the workbook's file name, as full paths: the printer names each one
// "<job id>-<title>.pdf".
inline QStringList pdfsOf(const QString& dir, const QString& workbook)
{
    const QRegularExpression name(QStringLiteral("^\\d+-") + QRegularExpression::escape(titleInPdfName(workbook)) +
                                  QStringLiteral("\\.pdf$"));
    QStringList found;
    for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files))
        if (name.match(f.fileName()).hasMatch())
            found << f.absoluteFilePath();
    return found;
}

// Waits up to waitMs for the PDF of the job titled with the workbook's file name (a name with runSuffix() in
// it) and until it is whole; empty when none came.
inline QString waitForPdfOf(const QString& dir, const QString& workbook, int waitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    do {
        const QStringList found = pdfsOf(dir, workbook);
        if (!found.isEmpty())
            return waitForCompletePdf(found.first(), waitMs) ? found.first() : QString();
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

// Waits up to waitMs until the printer (the CUPS_SERVER of the environment) holds no job, so that PDFs
// counted next cannot grow by an earlier case's job still on its way; returns whether it is idle.
inline bool waitForIdlePrinter(int waitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!toolOutput(QStringLiteral("lpstat"), {QStringLiteral("-o")}).trimmed().isEmpty()) {
        if (timer.elapsed() >= waitMs)
            return false;
        QThread::msleep(250);
    }
    return true;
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
