// The clerk's Print: from the click to the last workbook printed, for the first and the second Print of one
// program run, on the sample invoice THREE (three workbooks) against the simulated host. Two ways per run:
// "shown": the window is shown as a clerk sees it (its office starts and warms up meanwhile), then a pause for
// the clerk's choice; "not shown": the start-up runs without a showing, so the first Print starts the office,
// as every Print did before the warm-up at the showing. Figures only.
//
//   build/bench/first_print [runs] [pause seconds]     defaults 3 and 5; RXHOST_ENV names the host's facts
#include "rxbook/core/InvoiceKey.h"
#include "rxbook/ui/PrinterWindow.h"
#include "support/HostEnv.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kStartUpSeconds = 120;

struct Times
{
    qint64 firstMs = 0;
    qint64 secondMs = 0;
};

qint64 timedPrint(PrinterWindow& window, RecordingDialogs& dialogs)
{
    QElapsedTimer timer;
    timer.start();
    window.onPrintClicked();
    const qint64 ms = timer.elapsed();
    if (!dialogs.messages.isEmpty() || window.startup().printRun().lastResult().planned != 3 ||
        !window.startup().printRun().lastResult().everyWorkbookPrinted()) {
        std::fprintf(stderr, "first_print: the Print did not print three workbooks: %s\n",
                     qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        std::exit(1);
    }
    return ms;
}

Times oneRun(const HostEnv& env, bool shown, int pauseSeconds)
{
    QTemporaryDir dir;
    programfolder::writeSettings(dir.path(), programfolder::hostSettings(env));
    RecordingDialogs dialogs;
    const QStringList none;
    PrinterWindow window(dir.path(), &none, &dialogs);
    window.setEndProgram([](int) {});
    if (shown) {
        window.show();
        const QDeadlineTimer bound(std::chrono::seconds{kStartUpSeconds});
        while (window.lastOutcome() != StartupSequence::Outcome::Interactive && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } else {
        window.onShown();
    }
    if (window.lastOutcome() != StartupSequence::Outcome::Interactive) {
        std::fprintf(stderr, "first_print: the window did not connect: %s\n",
                     qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        std::exit(1);
    }
    // The clerk chooses a customer and an invoice meanwhile.
    const QDeadlineTimer pause(std::chrono::seconds{pauseSeconds});
    while (!pause.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const InvoiceKey key = InvoiceKey::parse(env.value(QStringLiteral("RXHOST_INVOICE_THREE")));
    window.readInvoice(key.customer, key.invoice, key.date, key.location);
    Times times;
    times.firstMs = timedPrint(window, dialogs);
    times.secondMs = timedPrint(window, dialogs);
    window.onClosing();
    return times;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int pauseSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    HostEnv env;
    if (!env.load()) {
        std::fprintf(stderr, "first_print: %s\n", qPrintable(env.error()));
        return 1;
    }
    std::printf("first and second Print of one window, invoice THREE, %d runs per way, %d s for the clerk's "
                "choice\n",
                runs, pauseSeconds);
    for (const bool shown : {true, false}) {
        std::vector<qint64> first;
        std::vector<qint64> second;
        for (int i = 0; i < runs; ++i) {
            const Times t = oneRun(env, shown, pauseSeconds);
            first.push_back(t.firstMs);
            second.push_back(t.secondMs);
            std::printf("  %-9s run %d: first %5lld ms, second %5lld ms\n", shown ? "shown" : "not shown", i + 1,
                        static_cast<long long>(t.firstMs), static_cast<long long>(t.secondMs));
            std::fflush(stdout);
        }
        const qint64 f = median(first);
        const qint64 s = median(second);
        std::printf("%-9s median: first %lld ms, second %lld ms, first / second %.2f\n", shown ? "shown" : "not shown",
                    static_cast<long long>(f), static_cast<long long>(s), s > 0 ? double(f) / double(s) : 0.0);
    }
    return 0;
}
