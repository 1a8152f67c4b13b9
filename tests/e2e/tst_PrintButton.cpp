#include "rxbook/office/LibreOfficeEngine.h"
#include "rxbook/ui/PrinterWindow.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int kPdfWaitMs = 60000;

// The real office, with a look at the window each time a workbook is opened: what a clerk could click
// while the print runs.
class WatchingEngine : public SpreadsheetEngine
{
public:
    explicit WatchingEngine(PrinterWindow& window) : m_window(window) {}

    QStringList enabledDuringPrint; // object names of the controls found enabled
    int secondClicks = 0;           // prints that a click on "Print" during the run started
    QStringList statusAtOpen;       // the window's status line as each workbook is opened

    void start() override { m_office.start(); }
    void open(const QString& path) override
    {
        for (const char* name : {"printButton", "customerBox", "invoiceBox", "setupAction", "updatesAction"}) {
            QObject* control = m_window.findChild<QObject*>(QString::fromLatin1(name));
            if (control && control->property("enabled").toBool())
                enabledDuringPrint << QString::fromLatin1(name);
        }
        // A click that got through would run a nested print, which opens its first workbook at once.
        if (!m_inClick) {
            m_inClick = true;
            const int before = m_opens;
            m_window.findChild<QPushButton*>(QStringLiteral("printButton"))->click();
            secondClicks += m_opens > before ? 1 : 0;
            m_inClick = false;
        }
        ++m_opens;
        statusAtOpen << m_window.statusText();
        m_office.open(path);
    }
    void write(const QString& cell, const CellValue& value) override { m_office.write(cell, value); }
    void save() override { m_office.save(); }
    void printActiveSheet() override { m_office.printActiveSheet(); }
    void quit() override { m_office.quit(); }

private:
    PrinterWindow& m_window;
    LibreOfficeEngine m_office;
    int m_opens = 0;
    bool m_inClick = false;
};

} // namespace

// "Print" in the interactive window against the simulated host and a real office: file names made from the
// invoice header, the path shown in the path field, one office for the whole session, a second print replacing the
// first one's workbooks.
class TestPrintButton : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    int pdfCount(const QString& workbook) const
    {
        return static_cast<int>(printedpdf::pdfsOf(m_env.pdfDir(), workbook).size());
    }

    bool waitForPdfCount(const QString& workbook, int count) const
    {
        QElapsedTimer timer;
        timer.start();
        while (pdfCount(workbook) < count && timer.elapsed() < kPdfWaitMs)
            QThread::msleep(250);
        return pdfCount(workbook) == count;
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void controlsThatWouldInterfereAreDisabledWhilePrinting();

    void interactivePrintNamesTheFilesAfterTheHeaderAndReusesOneOffice()
    {
        QTemporaryDir dir;
        QCOMPARE(programfolder::writeSettings(dir.path(), programfolder::hostSettings(m_env)), QString());
        RecordingDialogs dialogs;
        const QStringList none;
        PrinterWindow window(dir.path(), &none, &dialogs);
        window.setEndProgram([](int) {});
        // Showing the window starts the office before any Print; the start-up follows in the event loop.
        window.show();
        auto* office = dynamic_cast<LibreOfficeEngine*>(&window.spreadsheetEngine());
        QVERIFY(office);
        const qint64 officeProcess = office->officeProcessId();
        QVERIFY(officeProcess > 0);
        QTRY_COMPARE_WITH_TIMEOUT(window.lastOutcome(), StartupSequence::Outcome::Interactive, kEventWaitMs);

        // MAPLEVIEW's invoice 50201 at location 2 of 3 December 2026: the combined form and a Denagard line.
        window.readInvoice(QStringLiteral("1002"), QStringLiteral("50201"), QDate(2026, 12, 3), QStringLiteral("2"));
        const QString prefix = QStringLiteral("100250201220261203");
        const QStringList names{prefix + QStringLiteral("1.xlsx"), prefix + QStringLiteral("3.xls")};
        // The interactive window names its workbooks without a suffix of the test's: an earlier print of the
        // same invoice must be out of the printer's queue before its PDFs are counted.
        QVERIFY(printedpdf::waitForIdlePrinter());
        const int pdfsBefore0 = pdfCount(names.at(0));
        const int pdfsBefore1 = pdfCount(names.at(1));

        window.onPrintClicked();
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        const QDir documents(dir.filePath(QStringLiteral("Documents")));
        QCOMPARE(documents.entryList(QDir::Files, QDir::Name), names);
        QCOMPARE(window.startup().printRun().lastResult().fileNamePrefix, prefix);
        QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("pathField"))->text(),
                 QDir::toNativeSeparators(documents.filePath(names.at(1))));

        // The Print used the office the window started.
        QCOMPARE(office->officeProcessId(), officeProcess);
        const QDateTime firstWrite = QFileInfo(documents.filePath(names.at(0))).lastModified();

        // Printing again replaces the workbooks and uses the same office.
        QThread::msleep(1100);
        window.onPrintClicked();
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(documents.entryList(QDir::Files, QDir::Name), names);
        QVERIFY(QFileInfo(documents.filePath(names.at(0))).lastModified() > firstWrite);
        QCOMPARE(office->officeProcessId(), officeProcess);
        QVERIFY(waitForPdfCount(names.at(0), pdfsBefore0 + 2));
        QVERIFY(waitForPdfCount(names.at(1), pdfsBefore1 + 2));
        window.onClosing();
    }
};

void TestPrintButton::controlsThatWouldInterfereAreDisabledWhilePrinting()
{
    QTemporaryDir dir;
    QCOMPARE(programfolder::writeSettings(dir.path(), programfolder::hostSettings(m_env)), QString());
    RecordingDialogs dialogs;
    const QStringList none;
    PrinterWindow window(dir.path(), &none, &dialogs);
    window.setEndProgram([](int) {});
    auto engine = std::make_unique<WatchingEngine>(window);
    WatchingEngine* watching = engine.get();
    window.setSpreadsheetEngine(std::move(engine));
    window.onShown();
    QCOMPARE(window.lastOutcome(), StartupSequence::Outcome::Interactive);
    window.readInvoice(QStringLiteral("1002"), QStringLiteral("50201"), QDate(2026, 12, 3), QStringLiteral("2"));
    auto* print = window.findChild<QPushButton*>(QStringLiteral("printButton"));
    auto* invoices = window.findChild<QComboBox*>(QStringLiteral("invoiceBox"));
    print->setEnabled(true);
    invoices->setEnabled(false);

    print->click();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
    QCOMPARE(watching->enabledDuringPrint, QStringList());
    QCOMPARE(watching->secondClicks, 0);
    // The clerk sees which workbook prints, then how it ended and where the workbooks are.
    QCOMPARE(watching->statusAtOpen, (QStringList{QStringLiteral("Printing workbook 1 of 2: AUREO_TYLAN.xlsx"),
                                                  QStringLiteral("Printing workbook 2 of 2: DENAGARD.xls")}));
    const QString result = window.statusText();
    QVERIFY2(
        result.startsWith(
            QStringLiteral("2 workbooks printed on %1, saved in ").arg(m_env.value(QStringLiteral("RXHOST_PRINTER")))),
        qPrintable(result));
    QVERIFY2(result.endsWith(QDir::toNativeSeparators(dir.filePath(QStringLiteral("Documents")))), qPrintable(result));
    // Afterwards every control is as it was.
    QVERIFY(print->isEnabled());
    QVERIFY(!invoices->isEnabled());
    QVERIFY(window.findChild<QComboBox*>(QStringLiteral("customerBox"))->isEnabled());
    QVERIFY(window.findChild<QAction*>(QStringLiteral("setupAction"))->isEnabled());
    window.onClosing();
}

TM_TEST_MAIN(TestPrintButton)
#include "tst_PrintButton.moc"
