/*
 * Drives the printer's window through its start-up and printing against a simulated host, while
 * dialogs and spreadsheet calls are recorded instead of shown or carried out. A test writes a
 * settings file into a temporary program folder, builds the window on it, sets its hooks and then
 * calls onShown(), which runs the start-up; hooks set later would miss that run. The parameter
 * list selects the mode: an empty one gives an interactive session, an invoice key an unattended
 * run that prints and asks for the program's end. The checks then compare dialog messages, log
 * entries, exit code and the state left in the window.
 */
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/InvoiceKey.h"
#include "rxbook/core/PrintRun.h"
#include "rxbook/ui/PrinterWindow.h"
#include "shared/core/IniFile.h"
#include "shared/core/UserError.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingEngine.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// The window with the office's calls recorded: the print road runs for real up to the office.
class RecordingWindow : public PrinterWindow
{
public:
    // The raw engine pointer is taken before the move, because afterwards the local unique_ptr is
    // empty and the window holds the engine. The row count is taken in the handler of
    // PrintRun::started, since an unattended run that ends well has closed its drug lines by the
    // time the test can look.
    RecordingWindow(const QString& programDir, const QStringList* parameters, Dialogs* dialogs)
        : PrinterWindow(programDir, parameters, dialogs)
    {
        auto recording = std::make_unique<RecordingEngine>();
        engine = recording.get();
        setSpreadsheetEngine(std::move(recording));
        connect(&startup().printRun(), &PrintRun::started, this, [this] {
            ++prints;
            linesAtPrint = data().drugLines.isOpen() ? data().drugLines.rowCount() : -1;
        });
    }

    // Not owned here: it points at the engine handed to the window, so use it only while the
    // window lives.
    RecordingEngine* engine = nullptr;
    int prints = 0;
    // -2 means that no print run has started, -1 that one started with the drug lines closed;
    // other values are the rows at the latest start.
    int linesAtPrint = -2;
};

} // namespace

// The start-up of the printer's window against the simulated host, in both modes.
class TestPrinterWindow : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // Finds the list by its object name, so renaming "logList" in the window breaks the tests that
    // read the log.
    static QStringList logEntries(const PrinterWindow& window)
    {
        const auto* log = window.findChild<QListWidget*>(QStringLiteral("logList"));
        QStringList entries;
        for (int i = 0; i < log->count(); ++i)
            entries << log->item(i)->text();
        return entries;
    }

    // An empty password or user means "keep the one hostSettings() supplies", so this helper
    // cannot write an empty one. Calling it again on the same folder stands for a user correcting
    // the settings, as the setup dialogs below do.
    void writeSettings(const QString& dir, bool debug, const QString& password = QString(),
                       const QString& user = QString(), const QString& library = QString())
    {
        programfolder::Settings settings = programfolder::hostSettings(m_env, library);
        if (!password.isEmpty())
            settings.password = password;
        if (!user.isEmpty())
            settings.user = user;
        QCOMPARE(programfolder::writeSettings(dir, settings), QString());
        // One switch with two effects: in an interactive session it shows the FTP conversation in
        // the log pane, and in an unattended run it keeps the window open after printing.
        IniFile(dir + QStringLiteral("/VIZADOZ.INI"))
            .writeBool(QStringLiteral("Transfer"), QStringLiteral("Debug"), debug);
    }

    // Runs the host's administration script and waits for it, so the change is in force when the
    // call returns. It returns void because a failing QVERIFY or QCOMPARE leaves the function with
    // a plain return.
    static void hostJob(const QStringList& arguments)
    {
        QProcess job;
        job.start(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob"), arguments);
        QVERIFY(job.waitForFinished(kEventWaitMs));
        QCOMPARE(job.exitCode(), 0);
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    // onShown() is not called, so this is the window before any start-up: no host is contacted,
    // and invoice, path and Print are still disabled.
    void theWindowHasItsControlsAndMenus()
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        const QStringList none;
        PrinterWindow window(dir.path(), &none, &dialogs);
        QCOMPARE(window.windowTitle(), QStringLiteral("rxbook"));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("customerLabel"))->text(), QStringLiteral("Customer ID"));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("invoiceLabel"))->text(), QStringLiteral("Invoice Number"));
        QVERIFY(!window.findChild<QLabel*>(QStringLiteral("invoiceLabel"))->isEnabled());
        QVERIFY(window.findChild<QComboBox*>(QStringLiteral("customerBox"))->isEditable());
        QVERIFY(!window.findChild<QComboBox*>(QStringLiteral("invoiceBox"))->isEnabled());
        QVERIFY(!window.findChild<QLineEdit*>(QStringLiteral("pathField"))->isEnabled());
        QVERIFY(window.findChild<QListWidget*>(QStringLiteral("logList")));
        QVERIFY(window.findChild<QTableView*>(QStringLiteral("drugLinesView")));
        auto* print = window.findChild<QPushButton*>(QStringLiteral("printButton"));
        QCOMPARE(print->text(), QStringLiteral("Print"));
        QVERIFY(!print->isEnabled());
        // QVERIFY2 prints the name, as otherwise a failure in the loop would not tell which action
        // is missing.
        for (const char* name : {"setupAction", "exitAction", "aboutAction", "updatesAction"})
            QVERIFY2(window.findChild<QAction*>(QLatin1String(name)), name);
    }

    void interactiveStartLogsInAndListsTheCustomers_data()
    {
        QTest::addColumn<bool>("ftpLogViewed");
        QTest::addRow("View FTP log checked: the conversation is shown") << true;
        QTest::addRow("unchecked: the log pane stays empty") << false;
    }

    // No hook sets an answer or an ending here: the session has to reach its interactive state
    // without a message and without asking for the program's end.
    void interactiveStartLogsInAndListsTheCustomers()
    {
        QFETCH(bool, ftpLogViewed);
        QTemporaryDir dir;
        writeSettings(dir.path(), ftpLogViewed);
        RecordingDialogs dialogs;
        const QStringList none;
        RecordingWindow window(dir.path(), &none, &dialogs);
        // -1 is no exit code used by these tests, so a value still at -1 shows that the end was
        // never requested.
        int ended = -1;
        window.setEndProgram([&](int code) { ended = code; });
        window.onShown();

        // Checked first, so that a failed start-up shows its own message in the test output rather
        // than a bare mismatch further down.
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(window.lastOutcome(), StartupSequence::Outcome::Interactive);
        QCOMPARE(ended, -1);
        QCOMPARE(window.prints, 0);
        auto* customers = window.findChild<QComboBox*>(QStringLiteral("customerBox"));
        QVERIFY(customers->count() >= 5);
        // The blank at the end belongs to the item's text; the comparison is exact.
        QCOMPARE(customers->itemText(0), QStringLiteral("1001-HILLCREST "));
        // The drug master is read for the interactive session.
        QVERIFY(window.data().drugMaster.rowCount() > 0);
        const QStringList entries = logEntries(window);
        if (!ftpLogViewed) {
            QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QString())));
            return;
        }
        // Entries keep their line ends, so the whole entry with "\r\n" has to match.
        QVERIFY2(entries.contains(QStringLiteral("RCMD UASETLIBL COMPANY(U)\r\n")),
                 qPrintable(entries.join(QString())));
        // The log must carry the PASS command with its argument masked, whatever the length of the
        // password.
        QVERIFY(entries.contains(QStringLiteral("PASS ******")));
        // 221 is the FTP reply to a closing session; as the last entry it shows that the
        // conversation ended with an orderly sign-off.
        QVERIFY(entries.last().startsWith(QLatin1String("221")));
    }

    void unattendedRunPrintsTheInvoiceAndEnds_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QString>("failAt"); // the office call that fails
        QTest::addColumn<int>("exitCode");   // -1: the window stays open
        QTest::addRow("ends with 0") << false << QString() << 0;
        QTest::addRow("debug keeps the window") << true << QString() << -1;
        QTest::addRow("an office that cannot start ends with 1") << false << QStringLiteral("start") << 1;
    }

    // Follows one parameter from the command line to the office. All three rows start the print
    // run once with the same three lines; they differ in what happens afterwards, which is why the
    // checks on the window's state split by row at the end.
    void unattendedRunPrintsTheInvoiceAndEnds()
    {
        QFETCH(bool, debug);
        QFETCH(QString, failAt);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        writeSettings(dir.path(), debug);
        RecordingDialogs dialogs;
        // The suffix makes the parameter longer than the key supplied by the host environment; the
        // checks below expect the whole text, suffix included, as the prefix of the workbook
        // names.
        const QString parameter = m_env.value(QStringLiteral("RXHOST_INVOICE_COMBO")) + QStringLiteral("-X");
        const QStringList params{parameter};
        RecordingWindow window(dir.path(), &params, &dialogs);
        // Has to be set before onShown(), because the unattended run is over when that call
        // returns. An empty text lets every office call succeed.
        window.engine->failAt = failAt;
        int ended = -1;
        window.setEndProgram([&](int code) { ended = code; });
        window.onShown();

        QCOMPARE(ended, exitCode);
        // Holds for the failing row too: the run reports its start before the office refuses, so a
        // count of 1 does not mean that anything was printed.
        QCOMPARE(window.prints, 1);
        QCOMPARE(window.linesAtPrint, 3);
        QCOMPARE(window.startup().printRun().lastResult().fileNamePrefix, parameter);
        QCOMPARE(window.data().templatePath, QStringLiteral("AUREO_TYLAN.xlsx"));
        // The recorded engine's refusal text is built from the call's name, so the failing row
        // expects exactly "engine refused start", and the other rows expect no message at all.
        QCOMPARE(dialogs.messages,
                 failAt.isEmpty() ? QStringList() : QStringList{QStringLiteral("engine refused ") + failAt});
        // The workbooks were fetched into the program's folder and went to the office under the key's name.
        const QString opened = QStringLiteral("open ") + dir.filePath(QStringLiteral("Documents/")) + parameter;
        // Only the beginning of the call is compared, since the workbook's number and extension
        // follow the prefix. With an office that cannot start, no open call is expected, so the
        // check is left out.
        if (failAt.isEmpty())
            QVERIFY2(std::any_of(window.engine->calls.cbegin(), window.engine->calls.cend(),
                                 [&](const QString& call) { return call.startsWith(opened); }),
                     qPrintable(window.engine->calls.join(QLatin1Char('\n'))));
        // No host sign-on (its registration command) and no customer list in unattended mode; the log shows
        // the template fetches.
        const QStringList log = logEntries(window);
        QVERIFY2(!log.join(QString()).contains(QLatin1String("RCMD")), qPrintable(log.join(QString())));
        QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("customerBox"))->count(), 0);
        auto* grid = window.findChild<QTableView*>(QStringLiteral("drugLinesView"));
        // With debug on, the connection and the three rows stay for inspection. After a normal end
        // the connection and the table are closed and the grid is empty. The row ending with 1 is
        // held to neither state.
        if (debug) {
            QCOMPARE(grid->model()->rowCount(), 3);
            QVERIFY(window.startup().isConnected());
        } else if (exitCode == 0) {
            QVERIFY(!window.startup().isConnected());
            QVERIFY(!window.data().drugLines.isOpen());
            QCOMPARE(grid->model()->rowCount(), 0);
        }
    }

    // With the next template fetched while the office works, each workbook still gets its own template, whole,
    // before the office opens it, one FTP job at a time; the log shows the workbook's own fetch.
    void eachWorkbookGetsItsTemplateWhetherFetchedAheadOrNot_data()
    {
        QTest::addColumn<bool>("fetchAhead");
        QTest::addRow("fetched ahead") << true;
        QTest::addRow("fetched at each turn") << false;
    }

    // Prints an invoice that needs three workbooks and looks at each file at the moment the office
    // opens it. Checking only after the run would not show whether a file was already complete
    // when it was opened, nor what the log held at that time.
    void eachWorkbookGetsItsTemplateWhetherFetchedAheadOrNot()
    {
        QFETCH(bool, fetchAhead);
        QTemporaryDir dir;
        writeSettings(dir.path(), false);
        RecordingDialogs dialogs;
        const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_THREE"));
        const QStringList params{key};
        RecordingWindow form(dir.path(), &params, &dialogs);
        // Set before onShown(), as the run takes place inside that call.
        form.startup().printRun().setFetchAhead(fetchAhead);
        QStringList opened; // workbook: the template its file matched when the office got it
        // The FTP conversation as the session reports it (the window shows it only with "View FTP log").
        QStringList conversation;
        // These two connections keep a copy that follows the session: entries are appended, and a
        // cleared log empties the copy. Without the second one the conversations would pile up,
        // and the check that a workbook's log lacks the other templates' fetches would fail.
        connect(&form.startup().transfers(), &HostTransfers::logEntry, this,
                [&conversation](const QString& entry) { conversation << entry; });
        connect(&form.startup().transfers(), &HostTransfers::logCleared, this,
                [&conversation] { conversation.clear(); });
        QStringList logAtOpen;
        // Identifies the template by content: the file given to the office is compared byte for
        // byte with the three originals in the host's FTP folder. A half-fetched file matches none
        // of them and is recorded as "no template".
        form.engine->onOpen = [&](const QString& path) {
            QString matched = QStringLiteral("no template");
            QFile got(path);
            const QByteArray bytes = got.open(QIODevice::ReadOnly) ? got.readAll() : QByteArray();
            for (const char* name : {"TYLAN.xlsx", "DENAGARD.xls", "BMD.xlsx"}) {
                QFile want(m_env.value(QStringLiteral("RXHOST_FTP_ROOT")) + QStringLiteral("/QSYS.LIB/") +
                           m_env.library() + QStringLiteral(".LIB/") + QLatin1String(name));
                if (want.open(QIODevice::ReadOnly) && want.readAll() == bytes)
                    matched = QLatin1String(name);
            }
            // Removing the key leaves the part that tells the workbooks apart: a file named key +
            // "2.xls" with the second template's bytes gives "2.xls DENAGARD.xls".
            opened << QFileInfo(path).fileName().remove(key) + QLatin1Char(' ') + matched;
            // Appended together with the entry above, so position i in both lists belongs to the
            // same workbook.
            logAtOpen << conversation.join(QString());
        };
        int ended = -1;
        form.setEndProgram([&](int code) { ended = code; });
        form.onShown();

        QCOMPARE(ended, 0);
        QCOMPARE(dialogs.messages, QStringList());
        // The inner parentheses are needed: the preprocessor does not group by braces and would
        // take the commas of the list as further macro arguments.
        QCOMPARE(opened, (QStringList{QStringLiteral("1.xlsx TYLAN.xlsx"), QStringLiteral("2.xls DENAGARD.xls"),
                                      QStringLiteral("3.xlsx BMD.xlsx")}));
        const QStringList retrieved{QStringLiteral("RETR TYLAN.xlsx"), QStringLiteral("RETR DENAGARD.xls"),
                                    QStringLiteral("RETR BMD.xlsx")};
        // Each snapshot must hold its own fetch and neither of the others. For the second workbook
        // (i = 1) that means RETR DENAGARD.xls is present while TYLAN and BMD are absent, even if
        // BMD is being fetched ahead or TYLAN was fetched just before.
        for (int i = 0; i < logAtOpen.size(); ++i)
            for (int j = 0; j < retrieved.size(); ++j)
                QCOMPARE(logAtOpen.at(i).contains(retrieved.at(j)), i == j);
        // Fetching ahead may change when a job runs, but must not let two jobs overlap.
        QCOMPARE(FtpSession::mostJobsAtOnce(), 1);
        QCOMPARE(form.startup().printRun().lastResult().unprinted, QStringList());
    }

    // The number printed is planned minus the unprinted names: 3 planned with one name gives "2 of
    // 3 workbooks". The "of" form and the list of names appear only when something was not
    // printed; a count of 1 takes the singular, an empty printer name becomes "the default
    // printer", and 0 planned gives a sentence without printer or folder.
    void theResultLineSaysWhatWasPrintedWhereOrWhatWasNot_data()
    {
        QTest::addColumn<int>("planned");
        QTest::addColumn<QStringList>("unprinted");
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("line");
        QTest::addRow("all printed") << 3 << QStringList() << QStringLiteral("RXPDF")
                                     << QStringLiteral("3 workbooks printed on RXPDF, saved in /f/Documents");
        QTest::addRow("one workbook") << 1 << QStringList() << QStringLiteral("RXPDF")
                                      << QStringLiteral("1 workbook printed on RXPDF, saved in /f/Documents");
        QTest::addRow("some not printed")
            << 3 << QStringList{QStringLiteral("DENAGARD.xls")} << QStringLiteral("RXPDF")
            << QStringLiteral("2 of 3 workbooks printed on RXPDF, saved in /f/Documents; not printed: DENAGARD.xls");
        QTest::addRow("no default printer named") << 2 << QStringList() << QString()
                                                  << QStringLiteral("2 workbooks printed on the default printer, "
                                                                    "saved in /f/Documents");
        QTest::addRow("nothing to print") << 0 << QStringList() << QStringLiteral("RXPDF")
                                          << QStringLiteral("This invoice needs no workbook: nothing was printed");
    }

    // Both texts come from static functions, so neither a window nor a host is needed. The
    // progress text does not depend on the row; it is simply checked again with each one.
    void theResultLineSaysWhatWasPrintedWhereOrWhatWasNot()
    {
        QFETCH(int, planned);
        QFETCH(QStringList, unprinted);
        QFETCH(QString, printer);
        QFETCH(QString, line);
        QCOMPARE(PrinterWindow::printResultText(planned, unprinted, printer, QStringLiteral("/f/Documents")), line);
        QCOMPARE(PrinterWindow::printProgressText(2, 3, QStringLiteral("DENAGARD.xls")),
                 QStringLiteral("Printing workbook 2 of 3: DENAGARD.xls"));
    }

    // A DataLib the host does not have is said as such, naming the setting, in both modes; neither the FTP
    // folder's "550" nor a closed table's text reaches the clerk.
    void aDataLibraryTheHostDoesNotHaveIsNamed_data()
    {
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<int>("exitCode"); // -1: the window stays open
        QTest::addRow("interactive: the window stays, empty") << false << -1;
        QTest::addRow("unattended: ends with 1, nothing printed") << true << 1;
    }

    void aDataLibraryTheHostDoesNotHaveIsNamed()
    {
        QFETCH(bool, unattended);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        writeSettings(dir.path(), false);
        // Must come after writeSettings(), which stores a library of the simulated host; here that
        // one value is replaced and the other settings stay valid, so the sign-on data cannot be
        // the cause of the message.
        IniFile(dir.filePath(QStringLiteral("VIZADOZ.INI")))
            .writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), QStringLiteral("NOSUCHLIB"));
        RecordingDialogs dialogs;
        const QStringList params =
            unattended ? QStringList{m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"))} : QStringList();
        RecordingWindow window(dir.path(), &params, &dialogs);
        int ended = -1;
        window.setEndProgram([&](int code) { ended = code; });
        window.onShown();

        // The interactive window stays open for the settings to be corrected (-1), while the
        // unattended run has to hand a failure code to its caller.
        QCOMPARE(ended, exitCode);
        QCOMPARE(window.prints, 0);
        const QString all = dialogs.messages.join(QLatin1Char('\n'));
        // Exactly one message: the missing library must not set off further complaints from the
        // steps that depend on it.
        QCOMPARE(dialogs.messages.size(), 1);
        // The text has to give the library, the host and the full path of the settings file, so
        // that the reader knows which entry in which file to change.
        QVERIFY2(all.startsWith(QStringLiteral("The data library NOSUCHLIB does not exist on host %1 (DataLib in "
                                               "section Transfer of %2)")
                                    .arg(m_env.address(), dir.filePath(QStringLiteral("VIZADOZ.INI")))),
                 qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("550")) && !all.contains(QStringLiteral("closed dataset")),
                 qPrintable(all));
        QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("customerBox"))->count(), 0);
    }

    // The first start-up fails at the sign-on, before any printing. The dialog's true return value
    // makes the window run the start-up again, which reads the corrected settings, prints the
    // one-line invoice and ends with 0, all within the single onShown() call.
    void aConnectionFailureOffersSetupAndAConfirmedSetupRunsAgain()
    {
        QTemporaryDir dir;
        writeSettings(dir.path(), false, QStringLiteral("wrong-pw"));
        RecordingDialogs dialogs;
        const QStringList params{m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"))};
        RecordingWindow window(dir.path(), &params, &dialogs);
        int ended = -1;
        window.setEndProgram([&](int code) { ended = code; });
        int setups = 0;
        // The first dialog "fixes" the password and is confirmed; the start-up then prints and ends.
        window.setSetupDialog([&] {
            ++setups;
            // Called without a password, so the valid one from the host settings replaces
            // "wrong-pw".
            writeSettings(dir.path(), false);
            return true;
        });
        auto* log = window.findChild<QListWidget*>(QStringLiteral("logList"));
        // A marker placed before the start-up: if it is still there at the end, the log was not
        // emptied.
        log->addItem(QStringLiteral("old entry"));
        window.onShown();

        QCOMPARE(setups, 1);
        // One message for two start-ups: the second one succeeds and has nothing to report.
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages.first().startsWith(QLatin1String("Connecting\n")));
        // The message lists the connection's parameters, so the password has to be masked there as
        // well as in the log.
        QVERIFY(dialogs.messages.first().contains(QLatin1String("PASSWORD=******\n")));
        QVERIFY(!dialogs.messages.first().contains(QLatin1String("wrong-pw")));
        // The setup emptied the log; what it shows now is the rerun's fetch.
        QVERIFY(!logEntries(window).contains(QStringLiteral("old entry")));
        // The failed first attempt must not have reached the print run; a count of 2 would mean it
        // had.
        QCOMPARE(window.prints, 1);
        QCOMPARE(window.linesAtPrint, 1);
        QCOMPARE(ended, 0);
    }
    // The host refuses the sign-on of a template fetch (its password was changed on the host after the start-up
    // signed on): the print road reports that the settings need correcting, and only once it has ended does the
    // window decide. An unattended run says what to fix and ends with 1, without a setup dialog (a start-up run
    // again would print the workbooks already printed); "Print" offers the setup dialog after the run.
    void aRefusedFetchSignOnEndsThePrintRoadAndSetupComesAfterIt_data()
    {
        QTest::addColumn<bool>("unattended");
        QTest::addRow("unattended run on a display") << true;
        QTest::addRow("Print in the window") << false;
    }

    void aRefusedFetchSignOnEndsThePrintRoadAndSetupComesAfterIt()
    {
        QFETCH(bool, unattended);
        const QString user = m_env.value(QStringLiteral("RXHOST_USER2"));
        const QString oldPassword = m_env.value(QStringLiteral("RXHOST_PASSWORD2"));
        // A password of this run only, and a record of refusals of this case only: nothing of an earlier run or
        // row counts.
        const QString newPassword = QStringLiteral("N") + QUuid::createUuid().toString(QUuid::Id128).left(9);
        QTemporaryDir state;
        const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
        // Host jobs started from here on inherit this environment, so they use the temporary
        // folder for their state.
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        // Runs on every way out, including the early return of a failed check, so later tests find
        // the old password and an enabled profile. The declaration order matters: "state" comes
        // before the guard and is therefore destroyed after it, so the folder still exists while
        // the two host jobs run. The variable is put back only after them.
        const auto restored = qScopeGuard([&] {
            hostJob({QStringLiteral("change-password"), QStringLiteral("--user"), user, QStringLiteral("--password"),
                     oldPassword});
            hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), user});
            qputenv("XDG_STATE_HOME", stateBefore);
        });
        QTemporaryDir dir;
        writeSettings(dir.path(), false, oldPassword, user, m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
        RecordingDialogs dialogs;
        const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_CO8_SINGLE"));
        const QStringList params = unattended ? QStringList{key} : QStringList();
        RecordingWindow window(dir.path(), &params, &dialogs);
        // A list instead of one number, so that a second request to end the program would show up
        // as well.
        QList<int> endings;
        window.setEndProgram([&](int code) { endings << code; });
        // The administrator changes the password at a terminal while the start-up's session stays open.
        connect(&window.startup().printRun(), &PrintRun::started, this, [&] {
            hostJob({QStringLiteral("change-password"), QStringLiteral("--user"), user, QStringLiteral("--password"),
                     newPassword});
        });
        QList<bool> runningAtSetup;
        // The clerk stores the new password and confirms.
        window.setSetupDialog([&] {
            // Records the run's state at each call of the dialog; the length of the list also
            // tells how often the dialog was offered.
            runningAtSetup << window.startup().printRun().running();
            writeSettings(dir.path(), false, newPassword, user, m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
            return true;
        });
        window.onShown();
        // An interactive start-up prints nothing by itself. The invoice has to be read before
        // Print, as a user would choose it first; the same key is used in both rows, so the print
        // run meets the same refusal.
        if (!unattended) {
            const InvoiceKey parsed = InvoiceKey::parse(key);
            window.readInvoice(parsed.customer, parsed.invoice, parsed.date, parsed.location);
            window.onPrintClicked();
        }

        const QString all = dialogs.messages.join(QLatin1Char('\n'));
        // Also shows that the start-up repeated after the setup does not print again.
        QCOMPARE(window.prints, 1);
        QVERIFY2(dialogs.messages.first().contains(QLatin1String("rejected")), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String("closed")), qPrintable(all));
        // Unattended, the dialog is never offered. Interactively it comes exactly once, and the
        // print run is no longer running then.
        QCOMPARE(runningAtSetup, unattended ? QList<bool>() : QList<bool>{false});
        QCOMPARE(endings, unattended ? QList<int>{1} : QList<int>());
        // The workbook whose template could not be fetched is named as unprinted, and the result
        // is still available after the setup has run.
        QCOMPARE(window.startup().printRun().lastResult().unprinted, QStringList{QStringLiteral("BMD.xlsx")});
        if (unattended) {
            // First the refusal itself, then the advice on where to correct the settings.
            QCOMPARE(dialogs.messages.size(), 2);
            QVERIFY2(dialogs.messages.last().contains(QLatin1String("File, Setup")), qPrintable(all));
            QVERIFY(!window.startup().isConnected());
        } else {
            // The confirmed setup ran the start-up again with the new password.
            QCOMPARE(window.lastOutcome(), StartupSequence::Outcome::Interactive);
            QVERIFY(window.findChild<QComboBox*>(QStringLiteral("customerBox"))->count() > 0);
        }
    }
};

TM_TEST_MAIN(TestPrinterWindow)
#include "tst_PrinterWindow.moc"
