// Prints what the spreadsheet engine costs: the office's cold start with the seeded private profile, the
// time per workbook (open, fill 13 cells, save, close) and the office's memory. Figures only.
//
//   office_bench [--print] [runs] [template.xls|xlsx ...]
//
// --print also prints each workbook on the default printer (CUPS_SERVER) after the save and times the print
// call apart: the engine's print beside office_calls' bare one.
// Without templates it makes a small .xlsx and .xls of the standard layout itself.

#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/process/ProcessSetup.h"
#include "support/OfficeTemplates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Resident memory of every process in the office's process group (start script and office), in KiB.
qint64 groupResidentKiB(qint64 group)
{
    qint64 total = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the command name (which may hold blanks): state ppid pgrp ...
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields.at(2).toLongLong() != group)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                total += l.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return total;
}

struct Stats
{
    QList<double> ms;
    QString line() const
    {
        if (ms.isEmpty())
            return QStringLiteral("-");
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double v : ms)
            sum += v;
        return QStringLiteral("min %1 ms  median %2 ms  mean %3 ms  max %4 ms  (n=%5)")
            .arg(sorted.first(), 0, 'f', 0)
            .arg(sorted.at(sorted.size() / 2), 0, 'f', 0)
            .arg(sum / ms.size(), 0, 'f', 0)
            .arg(sorted.last(), 0, 'f', 0)
            .arg(ms.size());
    }
};

// Fills and saves the workbook; with printMs, prints it too and adds the print call's time.
void fill(LibreOfficeEngine& engine, const QString& path, QList<double>* printMs = nullptr)
{
    engine.open(path);
    engine.write(QStringLiteral("B4"), QStringLiteral("BENCH CUSTOMER      "));
    engine.write(QStringLiteral("B5"), QStringLiteral("GROWER 40   "));
    engine.write(QStringLiteral("F4"), qint64(5678));
    engine.write(QStringLiteral("F5"), QDate(2020, 1, 15).startOfDay());
    engine.write(QStringLiteral("B8"), 6000.0);
    engine.write(QStringLiteral("B9"), 2000.25);
    engine.write(QStringLiteral("B10"), QStringLiteral("TYLAN 40"));
    engine.write(QStringLiteral("B11"), 40.0);
    engine.write(QStringLiteral("F8"), QDateTime::currentDateTime());
    engine.write(QStringLiteral("F9"), qint64(1500));
    engine.write(QStringLiteral("F10"), QStringLiteral("CTC 90"));
    engine.write(QStringLiteral("F11"), 12.5);
    engine.write(QStringLiteral("B13"), QStringLiteral("Huvepharma Inc"));
    engine.save();
    if (printMs) {
        QElapsedTimer t;
        t.start();
        engine.printActiveSheet();
        *printMs << t.nsecsElapsed() / 1e6;
    }
    engine.quit();
}

} // namespace

int main(int argc, char** argv)
{
    processsetup::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    const bool print = !args.isEmpty() && args.first() == QLatin1String("--print");
    if (print)
        args.removeFirst();
    const int runs = args.isEmpty() ? 5 : std::max(1, args.first().toInt());
    QStringList templates = args.mid(1);

    QTemporaryDir dir;
    try {
        if (templates.isEmpty()) {
            LibreOfficeEngine maker;
            maker.start();
            const QString fods = dir.filePath(QStringLiteral("bench.fods"));
            officetemplates::writeFods(fods, {officetemplates::dataSheet()}, QStringLiteral("Data"));
            maker.open(fods);
            for (const QString& ext : {QStringLiteral("xlsx"), QStringLiteral("xls")}) {
                templates << dir.filePath(QStringLiteral("bench.") + ext);
                maker.saveCopyAs(templates.last());
            }
            maker.quit();
        }

        Stats start;
        qint64 rssIdle = 0;
        for (int i = 0; i < runs; ++i) {
            LibreOfficeEngine engine;
            QElapsedTimer t;
            t.start();
            engine.start();
            start.ms << t.nsecsElapsed() / 1e6;
            rssIdle = std::max(rssIdle, groupResidentKiB(engine.officeProcessId()));
        }
        out << "office start (seeded profile):  " << start.line() << "\n";
        out << "office memory after start:      " << rssIdle / 1024 << " MiB resident\n";

        LibreOfficeEngine engine;
        engine.start();
        for (const QString& tmpl : templates) {
            Stats perWorkbook;
            Stats printed;
            // A copy of its own per template: the template itself is never filled.
            const QString work = dir.filePath(QStringLiteral("work-") + QFileInfo(tmpl).fileName());
            const auto copy = [&] {
                QFile::remove(work);
                if (!QFile::copy(tmpl, work))
                    throw std::runtime_error(qPrintable(QStringLiteral("cannot copy %1 to %2").arg(tmpl, work)));
            };
            copy();
            QList<double> warmUpPrint;
            fill(engine, work, print ? &warmUpPrint : nullptr); // warm-up, not counted
            for (int i = 0; i < runs; ++i) {
                copy();
                QElapsedTimer t;
                t.start();
                fill(engine, work, print ? &printed.ms : nullptr);
                perWorkbook.ms << t.nsecsElapsed() / 1e6;
            }
            out << "workbook " << QFileInfo(tmpl).fileName() << " (open, 13 cells, save" << (print ? ", print" : "")
                << ", close): " << perWorkbook.line() << "\n";
            if (print)
                out << "  of which the print call: " << printed.line() << "\n";
        }
        out << "office memory after the workbooks: " << groupResidentKiB(engine.officeProcessId()) / 1024
            << " MiB resident\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "office_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
