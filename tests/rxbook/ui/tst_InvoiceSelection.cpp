/*
 * Drives one PrinterWindow through its customer and invoice lists, its setup dialog and its About
 * box. The window is built once in initTestCase and shared by the test functions, so state carries
 * over from one to the next, and a test that needs a certain customer or invoice chooses it first.
 * Choices go through choose(), and their effect is read back from child widgets found by name,
 * from statusText() and from the rows in data(). RecordingDialogs collects the messages, so a test
 * can check that none or exactly one was raised. The expected numbers, such as invoices 50102 and
 * 50101 for customer 1001, have to match the simulated host's data.
 */
#include "rxbook/core/DrugLinesModel.h"
#include "rxbook/core/InvoiceSelection.h"
#include "rxbook/ui/PrinterSetupDialog.h"
#include "rxbook/ui/PrinterWindow.h"
#include "shared/core/VersionInfo.h"
#include "shared/host/HostState.h"
#include "shared/widgets/AboutBox.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"
#include "support/WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Choosing a customer and one of its medicated invoices in the main window, against the simulated host.
class TestInvoiceSelection : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    QTemporaryDir m_dir;
    RecordingDialogs m_dialogs;
    // Built with the path of m_dir and a pointer to m_dialogs. Members are destroyed in reverse
    // order, so standing last makes it go before both.
    std::unique_ptr<PrinterWindow> m_window;

    // The lookup goes by type and object name at the time of the call; renaming a widget in the
    // window means renaming it here too.
    template <typename T> T* widget(const char* name) const { return requireChild<T>(m_window.get(), name); }
    QComboBox* customers() const { return widget<QComboBox>("customerBox"); }
    QComboBox* invoices() const { return widget<QComboBox>("invoiceBox"); }
    QPushButton* print() const { return widget<QPushButton>("printButton"); }
    QListWidget* log() const { return widget<QListWidget>("logList"); }
    QLabel* invoiceLabel() const { return widget<QLabel>("invoiceLabel"); }

    // As the user picks an item from the list.
    static bool choose(QComboBox* box, const QString& textStart)
    {
        // Only the start has to match: "1001-" finds "1001-HILLCREST", and the dash keeps a longer
        // number such as 10010 from matching.
        const int i = box->findText(textStart, Qt::MatchStartsWith);
        // False goes to the caller's QVERIFY, which ends the test there if the host's data lacks
        // the entry.
        if (i < 0)
            return false;
        box->setCurrentIndex(i);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so it is
        // emitted by hand. It also goes out when the index stays the same, which choosing the same
        // invoice twice depends on.
        emit box->activated(i);
        return true;
    }
    static QStringList numbers(const char* list)
    {
        // SkipEmptyParts turns "" into an empty list; without it the result would be a list
        // holding one empty string, and the row for customer 1004 would expect an invoice.
        return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QVERIFY(m_dir.isValid());
        programfolder::writeSettings(m_dir.path(), programfolder::hostSettings(m_env));
        const QStringList interactive;
        m_window = std::make_unique<PrinterWindow>(m_dir.path(), &interactive, &m_dialogs);
        // An empty handler, set before onShown, so that whatever the window passes to it during
        // startup has no effect on the test process.
        m_window->setEndProgram([](int) {});
        m_window->onShown();
        QCOMPARE(m_window->lastOutcome(), StartupSequence::Outcome::Interactive);
        // On failure the collected messages are printed, as they are the likeliest place to find
        // why the customer list stayed short.
        QVERIFY2(customers()->count() >= 5, qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    }

    // QTest calls this before each test function and each data row, so the message counts below
    // start from zero for every row.
    void init() { m_dialogs.messages.clear(); }

    // Has to stay ahead of the tests that choose something: QTest runs the slots in the order they
    // are declared, and on the shared window a customer chosen earlier would still be there.
    void startsWithNoCustomerChosen()
    {
        QCOMPARE(customers()->currentText(), QString());
        QVERIFY(!invoices()->isEnabled());
        QVERIFY(!invoiceLabel()->isEnabled());
        QVERIFY(!print()->isEnabled());
    }

    // The edges of the cut: without a dash the whole text is the number, with two dashes the first
    // one counts, and a leading dash leaves an empty number, not minus one.
    void customerNumberIsTheTextBeforeTheFirstDash_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("number");
        QTest::addRow("list item") << "1001-HILLCREST"
                                   << "1001";
        QTest::addRow("no dash") << "1001"
                                 << "1001";
        QTest::addRow("dash in the name") << "1003-PRAIRIE-WIND"
                                          << "1003";
        QTest::addRow("starts with a dash") << "-1"
                                            << "";
    }
    // Calls the static function directly, so the state of the shared window plays no part.
    void customerNumberIsTheTextBeforeTheFirstDash()
    {
        QFETCH(QString, item);
        QFETCH(QString, number);
        QCOMPARE(InvoiceSelection::customerNumber(item), number);
    }

    void customerListsItsMedicatedInvoicesHighestFirst_data()
    {
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("two invoices") << "1001-" << numbers("50102 50101");
        QTest::addRow("combination") << "1002-" << numbers("50201");
        // 50301 is expected in the list although it has no printable drug line;
        // invoiceWhoseOnlyDrugHasNoTemplateCanBeChosenAndPrintsNothing chooses that same invoice.
        QTest::addRow("drug without template counts") << "1003-" << numbers("50302 50301");
        QTest::addRow("no medicated invoice") << "1004-" << numbers("");
    }
    // Comparing string lists also compares their order, so 50102 has to come before 50101. Filling
    // the list must not choose an invoice: the current text stays empty and Print stays off until
    // the user picks one.
    void customerListsItsMedicatedInvoicesHighestFirst()
    {
        QFETCH(QString, customer);
        QFETCH(QStringList, expected);
        QVERIFY(choose(customers(), customer));
        QCOMPARE(comboItems(invoices()), expected);
        QCOMPARE(invoices()->currentText(), QString());
        QCOMPARE(invoices()->isEnabled(), !expected.isEmpty());
        QCOMPARE(invoiceLabel()->isEnabled(), !expected.isEmpty());
        QVERIFY(!print()->isEnabled());
        // Having no medicated invoice is a normal result, shown by the disabled list alone and not
        // by a message.
        QCOMPARE(m_dialogs.messages, QStringList());
    }

    // The two lines of the host's combination say that they share one workbook, and the status line sums it up;
    // a menu that opens (its status tips) leaves that line alone, the next customer clears it.
    void aCombinedFormsTwoLinesAreShownAsOneWorkbookUntilTheNextStep()
    {
        QVERIFY(choose(customers(), QStringLiteral("1002-")));
        QVERIFY(choose(invoices(), QStringLiteral("50201")));
        QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
        const QAbstractItemModel* grid = widget<QTableView>("drugLinesView")->model();
        // One row for each drug line, AUREO50, TYLAN40 and DENAGARD10, even though two of them go
        // into the same workbook.
        QCOMPARE(grid->rowCount(), 3);
        QCOMPARE(grid->headerData(DrugLinesModel::kFormColumn, Qt::Horizontal).toString(), QStringLiteral("Form"));
        QStringList headings;
        QMap<QString, QString> formOfItem;
        for (int column = 0; column < grid->columnCount(); ++column)
            headings << grid->headerData(column, Qt::Horizontal).toString();
        // The item column is found by its heading, so it may move. The check for more than 0
        // rejects both -1, a missing heading, and 0, the column read for the form text below.
        const int item = int(headings.indexOf(QStringLiteral("Item")));
        QVERIFY2(item > 0, qPrintable(headings.join(QLatin1Char(','))));
        for (const char* heading : {"Customer", "Invoice", "Line", "Description", "Total quantity", "VFD licence"})
            QVERIFY2(headings.contains(QLatin1String(heading)), heading);
        QCOMPARE(grid->headerData(item, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("DFITEM"));
        // Keyed by item, so the checks that follow do not depend on the order of the rows.
        for (int row = 0; row < grid->rowCount(); ++row)
            formOfItem.insert(grid->index(row, item).data().toString(), grid->index(row, 0).data().toString());
        QCOMPARE(formOfItem.value(QStringLiteral("AUREO50")), QStringLiteral("combined form with item TYLAN40"));
        QCOMPARE(formOfItem.value(QStringLiteral("TYLAN40")), QStringLiteral("combined form with item AUREO50"));
        QCOMPARE(formOfItem.value(QStringLiteral("DENAGARD10")), QStringLiteral("own form"));
        // AUREO50 and TYLAN40 count as two lines but one form, DENAGARD10 as one line and one
        // form: 2 + 1 = 3 lines, 1 + 1 = 2 forms.
        const QString summary = QStringLiteral(
            "3 drug lines on 2 forms: items AUREO50 and TYLAN40 share the combined form AUREO_TYLAN.xlsx");
        QCOMPARE(m_window->statusText(), summary);

        // What a menu sends as the mouse moves over its items (their status tips are empty): the bar's own
        // message would be cleared by it, the status line is not.
        QStatusTipEvent tip{QString()};
        // sendEvent handles the event before it returns, so the next line already sees any effect;
        // it does not take ownership, so the event can live on the stack.
        QApplication::sendEvent(m_window.get(), &tip);
        QCOMPARE(m_window->statusText(), summary);
        // isHidden asks about the label alone, where isVisible would also be false whenever the
        // window itself is not on the screen.
        QVERIFY(!m_window->findChild<QLabel*>(QStringLiteral("statusLabel"))->isHidden());

        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QCOMPARE(m_window->statusText(), QString());
    }

    void aSingleLineInvoiceSaysItsLineHasAFormOfItsOwn()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QVERIFY(choose(invoices(), QStringLiteral("50101")));
        // The singular wording for a count of one, and no item names, since no form is shared.
        QCOMPARE(m_window->statusText(), QStringLiteral("1 drug line, each on its own form"));
    }

    void choosingAnotherCustomerDisablesPrintAndClearsTheLog()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QVERIFY(choose(invoices(), QStringLiteral("50101")));
        QVERIFY(print()->isEnabled());
        QCOMPARE(m_window->data().header.rowCount(), 1);
        // A line put in by hand; with a log that was empty from the start, the later count of 0
        // would prove nothing.
        log()->addItem(QStringLiteral("220 earlier conversation"));

        QVERIFY(choose(customers(), QStringLiteral("1002-")));
        QVERIFY(!print()->isEnabled());
        QCOMPARE(log()->count(), 0);
        // The new customer's invoices replace the old ones, so nothing of 1001 may be left in the
        // list.
        QCOMPARE(comboItems(invoices()), QStringList{QStringLiteral("50201")});
    }

    void invoiceWhoseOnlyDrugHasNoTemplateCanBeChosenAndPrintsNothing()
    {
        QVERIFY(choose(customers(), QStringLiteral("1003-")));
        QVERIFY(choose(invoices(), QStringLiteral("50301")));
        // Print is expected to be on with one header row and zero drug lines, so the number of
        // printable lines does not decide it. The click below must then pass without a message.
        QVERIFY(print()->isEnabled());
        QCOMPARE(m_window->data().header.rowCount(), 1);
        QCOMPARE(m_window->data().header.field(QStringLiteral("HFINV")).toInt(), 50301);
        QCOMPARE(m_window->data().drugLines.rowCount(), 0);
        QTest::mouseClick(print(), Qt::LeftButton);
        QCOMPARE(m_dialogs.messages, QStringList());
    }

    void choosingTheSameInvoiceAgainReadsItAgain()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QVERIFY(choose(invoices(), QStringLiteral("50102")));
        QCOMPARE(m_window->data().drugLines.rowCount(), 3);
        // With the tables closed, the three rows checked below have to come from a second read;
        // without this line the rows of the first read would satisfy the check.
        m_window->data().closeTables();
        QVERIFY(choose(invoices(), QStringLiteral("50102")));
        QCOMPARE(m_window->data().drugLines.rowCount(), 3);
        QVERIFY(print()->isEnabled());
    }

    // The numbers come from editable fields; whatever is typed there never becomes part of a statement.
    void typedTextThatIsNotAWholeNumberSelectsNothing_data()
    {
        // True puts the text into the customer field, false into the invoice field.
        QTest::addColumn<bool>("customerField");
        QTest::addColumn<QString>("text");
        QTest::addRow("customer with OR") << true << "1 OR 1=1";
        // The customer number is cut at the first dash, which leaves "1001 OR 1=1" here: the cut
        // alone does not make a number of it, so the check has to come after it.
        QTest::addRow("customer item with OR") << true << "1001 OR 1=1-HILLCREST";
        QTest::addRow("customer with a second statement") << true << "1001; DELETE FROM COUDATA.UFHFTRN";
        QTest::addRow("customer empty") << true << "";
        QTest::addRow("invoice with OR") << false << "50101 OR 1=1";
        QTest::addRow("invoice with parenthesis") << false << "0) OR (1=1";
    }
    void typedTextThatIsNotAWholeNumberSelectsNothing()
    {
        QFETCH(bool, customerField);
        QFETCH(QString, text);
        // Starts from a valid choice with Print on, so that its being off afterwards is the work
        // of the typed text.
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QVERIFY(choose(invoices(), QStringLiteral("50101")));
        if (customerField) {
            // setEditText changes the text without sending activated, so the window's slot is
            // called directly here and in the invoice branch.
            customers()->setEditText(text);
            m_window->onCustomerChosen();
            QCOMPARE(invoices()->count(), 0);
            QVERIFY(!invoices()->isEnabled());
            QVERIFY(!invoiceLabel()->isEnabled());
        } else {
            invoices()->setEditText(text);
            m_window->onInvoiceChosen();
        }
        QVERIFY(!print()->isEnabled());
        // Exactly one message: the two valid choices above add none, and the wrong text is
        // reported once.
        QCOMPARE(m_dialogs.messages.size(), 1);
        QVERIFY2(m_dialogs.messages.first().contains(QLatin1String("is not a whole number")),
                 qPrintable(m_dialogs.messages.first()));

        // The host's data is untouched and the lists work as before.
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QCOMPARE(comboItems(invoices()), (QStringList{QStringLiteral("50102"), QStringLiteral("50101")}));
    }

    void failingInvoiceQueryIsReportedAndKeepsTheLists()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        QVERIFY(choose(invoices(), QStringLiteral("50101")));
        // The selection reads the library of the window's connection.
        const QString library = m_window->data().library();
        m_window->data().setLibrary(QStringLiteral("NOSUCHLIB"));
        QVERIFY(choose(customers(), QStringLiteral("1002-")));
        // Put back before the checks, because a failing QCOMPARE leaves the function at once and
        // the later tests on this window would then read from NOSUCHLIB.
        m_window->data().setLibrary(library);
        QCOMPARE(m_dialogs.messages.size(), 1);
        // The query for 1002 failed, so the two invoices of 1001 stay in the list and Print stays
        // on.
        QCOMPARE(comboItems(invoices()), (QStringList{QStringLiteral("50102"), QStringLiteral("50101")}));
        QVERIFY(print()->isEnabled());
    }

    // The setup dialog makes what the user picks current while they edit; Cancel leaves the window's selection
    // reading the one library its lists came from.
    void cancelledSetupKeepsOneSelectionInOneLibrary()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        const QString library = hostState().library();
        // Takes the place of the real dialog: it changes the shared library as a pick in the
        // dialog does, then returns false as Cancel would.
        m_window->setSetupDialog([] {
            hostState().setLibrary(QStringLiteral("CO8DATA"));
            return false;
        });
        // Runs on every way out, including a failed check, so the next test gets the real dialog
        // back.
        const auto realDialog = qScopeGuard([this] { m_window->setSetupDialog({}); });
        QVERIFY(!m_window->onSetupChosen());
        // Comparing with the library from before shows that onSetupChosen takes back the change to
        // CO8DATA.
        QCOMPARE(hostState().library(), library);
        QVERIFY(choose(invoices(), QStringLiteral("50101")));
        QCOMPARE(m_dialogs.messages, QStringList());
        QVERIFY(m_window->data().header.rowCount() == 1);
        QCOMPARE(m_window->data().library(), library);
    }

    void confirmedSetupEmptiesTheListsAndStartsAgain()
    {
        QVERIFY(choose(customers(), QStringLiteral("1001-")));
        bool sawSetup = false;
        // Queued beforehand, since onSetupChosen does not return while the modal dialog is open;
        // the timer fires inside the dialog's own event loop and answers it there.
        QTimer::singleShot(0, this, [&sawSetup] {
            auto* setup = qobject_cast<PrinterSetupDialog*>(QApplication::activeModalWidget());
            if (!setup)
                return;
            sawSetup = true;
            auto* ok = setup->findChild<QPushButton*>(QStringLiteral("okButton"));
            // With OK disabled the dialog is rejected instead, so the test fails at the QVERIFY on
            // onSetupChosen and does not hang in an open dialog.
            if (ok && ok->isEnabled())
                ok->click();
            else
                setup->reject();
        });
        QVERIFY(m_window->onSetupChosen());
        QVERIFY(sawSetup);
        QCOMPARE(invoices()->count(), 0);
        // The customer list is filled again but nobody is chosen, the same state as after the
        // first start.
        QCOMPARE(customers()->currentText(), QString());
        QVERIFY(customers()->count() >= 5);
        QCOMPARE(m_window->lastOutcome(), StartupSequence::Outcome::Interactive);
    }

    void aboutBoxShowsTheProgramsVersionAndDescription()
    {
        const QString program = m_dir.filePath(QStringLiteral("rxbook"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split after \x7f because E is a hex digit too and would otherwise be read
        // as part of the escape. The file is the four ELF magic bytes followed by the version
        // block.
        file.write(QByteArray("\x7f"
                              "ELF") +
                   makeVersionBlock(QStringLiteral("1.2.3.4"), QStringLiteral("rxbook workbook printer")));
        // Closing writes out the buffered bytes before the window is pointed at the file.
        file.close();
        m_window->setProgramFile(program);
        QString version;
        QString product;
        // trigger() does not return until the box is closed, so the labels are read and the box
        // accepted from the timer. If another window is modal, both strings stay empty and the
        // comparisons fail.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            version = box->findChild<QLabel*>(QStringLiteral("version"))->text();
            product = box->findChild<QLabel*>(QStringLiteral("productName"))->text();
            box->accept();
        });
        m_window->findChild<QAction*>(QStringLiteral("aboutAction"))->trigger();
        QCOMPARE(version, QStringLiteral("Version 1.2.3.4"));
        QCOMPARE(product, QStringLiteral("rxbook workbook printer"));
    }

    void cleanupTestCase()
    {
        // Null when initTestCase stopped before creating the window; QTest still calls this
        // function then.
        if (m_window)
            m_window->onClosing();
        // Destroyed here, as widgets have to go while the QApplication still exists.
        m_window.reset();
    }
};

// The Q_OBJECT class is declared in a .cpp, so the moc output included below has to follow the
// full class definition.
TM_TEST_MAIN(TestInvoiceSelection)
#include "tst_InvoiceSelection.moc"
