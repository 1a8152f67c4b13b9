/*
 * Runs the printer's main window, both for a user picking a customer and an invoice and for an
 * unattended run started with parameters. The start-up sequence does its work through hooks into
 * this window, and choosing a customer, then an invoice, opens the tables that printing reads.
 * Both the button and the start-up print through one guarded method, which hands the document
 * assembly callbacks for transfer, display and cell filling. The start-up's tables and the
 * second-drug fields are shared by these steps, so a print must not overlap another print or a
 * change of invoice.
 */
#include "excelprt1.h"

#include "About.h"
#include "Config.h"
#include "DocumentAssembly.h"
#include "GuiDialogs.h"
#include "HostError.h"
#include "InvoiceSelection.h"
#include "LibreOfficeEngine.h"
#include "SetupU1.h"
#include "UpdateCheck.h"
#include "WorkbookFiller.h"
#include "WorkbookInputs.h"
#include "common.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Counts up and is never reset, so a window made after another was closed still gets a new name.
// The first window uses AS400SQLConnect1.
int connectionCounter = 0;
}  // namespace

TForm1::TForm1(const QString& programDir, const QStringList* parameters, Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent)
{
    // Without dialogs from the caller the window makes and owns its own. Dialogs passed in stay
    // the caller's and must outlive the window, which keeps only the pointer.
    if (!dialogs) {
        m_ownDialogs = std::make_unique<GuiDialogs>(this);
        dialogs = m_ownDialogs.get();
    }
    m_dialogs = dialogs;
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    // A null pointer means "take the command line", less the program name; a pointer to an empty
    // list means "no parameters" and does not fall back to the command line.
    const QStringList params = parameters ? *parameters : QCoreApplication::arguments().mid(1);
    // One connection per window, so that tests can hold several.
    m_startup = std::make_unique<StartupSequence>(
        dir, params, *m_dialogs, QStringLiteral("AS400SQLConnect%1").arg(++connectionCounter));
    m_hostLogin = new HostLogin(iniName(dir), QCoreApplication::applicationFilePath(), *m_dialogs,
                                [this] { return Setup1Click(); }, this);
    // FormShow and Exit1Click end the program through this function and not by calling exit()
    // themselves, so replacing it changes both.
    m_endProgram = [](int code) { QCoreApplication::exit(code); };
    m_programFile = QCoreApplication::applicationFilePath();

    // Must come after m_startup is made, since the grid model is built on its DtlData table, and
    // before the connections below, which need ListBox1.
    buildWindow();
    m_setupForm = new TSetupForm(dir, m_dialogs, this);

    connect(m_hostLogin, &HostLogin::logEntry, this, [this](const QString& entry) { ListBox1->addItem(entry); });
    connect(m_hostLogin, &HostLogin::logCleared, ListBox1, &QListWidget::clear);

    StartupSequence::Hooks hooks;
    hooks.setup = [this] { return Setup1Click(); };
    hooks.serverLogin = [this] { Serverlogin(); };
    hooks.clearCustomers = [this] { ComboBox1->clear(); };
    hooks.addCustomer = [this](const QString& item) { ComboBox1->addItem(item); };
    // Tells the start-up whether every workbook was printed. The count is cleared first because
    // printGuarded() returns without doing anything while another print runs, and an old count
    // would then be reported. Exceptions pass through to the start-up; only the button's handler
    // shows them itself.
    hooks.print = [this] {
        m_gridModel->refresh();
        m_unprintedWorkbooks = 0;
        printGuarded();
        return m_unprintedWorkbooks == 0;
    };
    m_startup->setHooks(std::move(hooks));
}

TForm1::~TForm1() = default;

void TForm1::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("rxbook"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* top = new QGridLayout;
    Label1 = new QLabel(QStringLiteral("Customer ID"), central);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboBox1 = new QComboBox(central);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    // Typing selects nothing; only a choice from the list does.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    Label1->setBuddy(ComboBox1);
    Label2 = new QLabel(QStringLiteral("Invoice Number"), central);
    Label2->setObjectName(QStringLiteral("Label2"));
    // The invoice controls and Print start disabled. ComboBox1Click enables the invoice list once
    // the customer has invoices, and ComboBox2Click enables Print once the tables are open.
    Label2->setEnabled(false);
    ComboBox2 = new QComboBox(central);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setEnabled(false);
    Label2->setBuddy(ComboBox2);
    top->addWidget(Label1, 0, 0);
    top->addWidget(Label2, 0, 1);
    top->addWidget(ComboBox1, 1, 0);
    top->addWidget(ComboBox2, 1, 1);
    layout->addLayout(top);

    Edit1 = new QLineEdit(central);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEnabled(false);
    layout->addWidget(Edit1);

    ListBox1 = new QListWidget(central);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(ListBox1, 1);

    DBGrid1 = new QTableView(central);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    // The model is built on the start-up's own table, so each method here that opens or closes the
    // tables calls refresh() afterwards.
    m_gridModel = new MemTableModel(m_startup->data().DtlData, DBGrid1);
    DBGrid1->setModel(m_gridModel);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(DBGrid1);

    auto* bottom = new QHBoxLayout;
    btPrint = new QPushButton(QStringLiteral("Print"), central);
    btPrint->setObjectName(QStringLiteral("btPrint"));
    btPrint->setEnabled(false);
    bottom->addWidget(btPrint);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    setCentralWidget(central);
    resize(640, 520);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_setupAction = file->addAction(QStringLiteral("&Setup"));
    m_setupAction->setObjectName(QStringLiteral("Setup1"));
    connect(m_setupAction, &QAction::triggered, this, [this] { Setup1Click(); });
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setObjectName(QStringLiteral("Exit1"));
    connect(exitAction, &QAction::triggered, this, &TForm1::Exit1Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("About1"));
    connect(about, &QAction::triggered, this, &TForm1::About1Click);
    m_updatesAction = help->addAction(QStringLiteral("Check for updates"));
    m_updatesAction->setObjectName(QStringLiteral("Checkforupdates1"));
    connect(m_updatesAction, &QAction::triggered, this, &TForm1::Checkforupdates1Click);

    // activated() is sent only for a choice by the user. Clearing, filling or deselecting the
    // lists in code therefore starts no host query.
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Click);
    connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Click);
    connect(btPrint, &QPushButton::clicked, this, &TForm1::btPrintClick);
}

// A spontaneous show comes from the window system, for example when a minimized window is
// restored, and must not run the start-up a second time.
void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Run the start-up once the window is on screen and the event loop runs, so that it can end the
    // program with an exit code.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TForm1::FormShow);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

// Runs the start-up and turns its outcome into the exit code: 0 for finished, 1 for failed, 2 for
// incomplete. With other outcomes the window stays open for the user. Setup1Click calls this again
// after new settings, so it has to work more than once in the same window.
void TForm1::FormShow()
{
    m_hostLogin->setOutputFolder(m_startup->programDir() + QStringLiteral("/Documents"));
    // An unattended run prints at once: its office starts while the host is read.
    if (m_startup->unattended())
        spreadsheetEngine().prepare();
    m_lastOutcome = m_startup->FormShow();
    // A combo box selects the first item it is given; no customer is chosen until the user chooses one.
    ComboBox1->setCurrentIndex(-1);
    m_gridModel->refresh();
    switch (m_lastOutcome) {
    case StartupSequence::Outcome::Finished:
        m_endProgram(0);
        break;
    case StartupSequence::Outcome::Failed:
        m_endProgram(1);
        break;
    case StartupSequence::Outcome::Incomplete:
        m_endProgram(2);
        break;
    default:
        break;
    }
}

void TForm1::FormClose()
{
    m_startup->FormClose();
    m_gridModel->refresh();
}

// Returns whether the settings were confirmed; a cancelled dialog leaves the lists and the current
// tables as they were. A function stored in m_setupDialog replaces the real dialog, so that its
// answer can come without a user.
bool TForm1::Setup1Click()
{
    const bool confirmed = m_setupDialog ? m_setupDialog() : m_setupForm->exec() == QDialog::Accepted;
    if (!confirmed)
        return false;
    // Everything shown belongs to the old settings, so it is emptied before the start-up fills the
    // customer list again.
    ListBox1->clear();
    ComboBox1->clear();
    ComboBox1->setCurrentIndex(-1);
    ComboBox2->clear();
    ComboBox2->setCurrentIndex(-1);
    FormShow();
    return true;
}

void TForm1::Exit1Click()
{
    m_endProgram(0);
}

void TForm1::About1Click()
{
    TAboutBox box(this, QStringLiteral("rxbook"));
    box.setProgramFile(m_programFile);
    box.setDialogs(m_dialogs);
    box.exec();
}

void TForm1::Checkforupdates1Click()
{
    ListBox1->clear();
    UpdateCheck check(m_hostLogin->session(), *m_dialogs, m_programFile,
                      UpdateSettings::fileName(m_startup->programDir()));
    if (!m_updateFolder.isEmpty())
        check.setLocalFolder(m_updateFolder);
    // A true result ends the program with exit code 0, by the same path as the Exit menu item.
    if (check.Checkforupdates1Click())
        Exit1Click();
}

// Fills the invoice list for the chosen customer. The host query runs before any control changes,
// so a failure can return with the window untouched. A customer text that is not a whole number
// skips the query, and the empty list then clears and disables the invoice controls.
void TForm1::ComboBox1Click()
{
    const QString text = InvoiceSelection::customerNumber(ComboBox1->currentText());
    const std::optional<qlonglong> customer = InvoiceSelection::wholeNumber(text);
    QStringList invoices;
    if (customer) {
        try {
            invoices = InvoiceSelection::medicatedInvoices(m_startup->connectionName(), LibName, *customer);
        } catch (const std::exception& e) {
            // The invoice list and "Print" keep their state.
            m_dialogs->showError(errorText(e));
            return;
        }
    }
    ComboBox2->clear();
    ComboBox2->addItems(invoices);
    // addItems() on an empty combo box selects the first entry. Deselecting makes the user choose
    // an invoice, even when there is only one.
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setEditText(QString());
    ComboBox2->setEnabled(!invoices.isEmpty());
    Label2->setEnabled(!invoices.isEmpty());
    // The tables may still hold the previous customer's invoice, so Print stays off until
    // ComboBox2Click has opened a new one.
    btPrint->setEnabled(false);
    ListBox1->clear();
    if (!customer)
        m_dialogs->showMessage(InvoiceSelection::notANumberText(QStringLiteral("customer"), ComboBox1->currentText()));
}

// Opens the tables for the chosen invoice and then allows printing. When both texts are unusable
// only the customer message appears. A failed key lookup returns before the tables or the Print
// button are touched.
void TForm1::ComboBox2Click()
{
    // Both boxes are editable, so the customer text may have changed since its list was loaded; it
    // is parsed again instead of being remembered.
    const std::optional<qlonglong> customer =
        InvoiceSelection::wholeNumber(InvoiceSelection::customerNumber(ComboBox1->currentText()));
    const std::optional<qlonglong> invoice = InvoiceSelection::wholeNumber(ComboBox2->currentText());
    if (!customer || !invoice) {
        btPrint->setEnabled(false);
        m_dialogs->showMessage(!customer ? InvoiceSelection::notANumberText(QStringLiteral("customer"),
                                                                            ComboBox1->currentText())
                                         : InvoiceSelection::notANumberText(QStringLiteral("invoice"),
                                                                            ComboBox2->currentText()));
        return;
    }
    InvoiceSelection::InvoiceKeyRow key;
    try {
        key = InvoiceSelection::invoiceKey(m_startup->connectionName(), LibName, *customer, *invoice);
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    // The tables are opened with the key as the host returned it, including the date and location
    // that the user never entered.
    OpenTables(key.customer, key.invoice, key.date, key.location);
    btPrint->setEnabled(true);
}

void TForm1::OpenTables(const QString& customer, const QString& invoice, const QDate& date, const QString& location)
{
    data().OpenTables(customer, invoice, date, location);
    m_gridModel->refresh();
}

// Exceptions have to be caught here, because Qt does not support them leaving a slot.
void TForm1::btPrintClick()
{
    try {
        printGuarded();
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
}

void TForm1::printGuarded()
{
    // The window keeps painting and taking clicks while a transfer runs. A second print, the setup dialog,
    // the update check or another customer or invoice would start a nested run or move this run's tables,
    // so they stay disabled until it ends; then each control gets back the state it had.
    if (m_printing)
        return;
    // The pointers turn null if a control is destroyed while events are handled during the run, so
    // the restoring below can skip it. The list mixes widgets and menu actions, which is why the
    // state goes through the "enabled" property that both have.
    const QList<QPointer<QObject>> controls{btPrint, ComboBox1, ComboBox2, m_setupAction, m_updatesAction};
    QList<bool> enabled;
    // The states are recorded before anything is disabled and in the order of the controls, so
    // that equal indexes match when they are restored.
    for (const QPointer<QObject>& control : controls)
        enabled << (control && control->property("enabled").toBool());
    // Runs on a normal return and on an exception alike; otherwise a failed print would leave the
    // window locked. A control that was already disabled, such as Print during an unattended
    // start-up, comes back disabled.
    const auto restore = qScopeGuard([&] {
        m_printing = false;
        for (qsizetype i = 0; i < controls.size(); ++i)
            if (controls.at(i))
                controls.at(i)->setProperty("enabled", enabled.at(i));
    });
    m_printing = true;
    for (const QPointer<QObject>& control : controls)
        if (control)
            control->setProperty("enabled", false);
    Getxlsdoc();
}

void TForm1::Getxlsdoc()
{
    // The callbacks must exist before the assembly that receives them, so they reach it through
    // this pointer, captured by reference and set once the assembly is built. They are valid only
    // during this call.
    DocumentAssembly* running = nullptr;
    DocumentAssembly::Steps steps;
    steps.ftpobject = [this](const QString& from, const QString& to) { return ftpobject(from, to); };
    steps.showPath = [this](const QString& path) { Edit1->setText(path); };
    steps.xlsUpdateCells = [this, &running](const QString& path) {
        // The filling reads the second-drug values from the window's fields.
        dgqty2 = running->dgqty2;
        dgdesc2 = running->dgdesc2;
        dggrams2 = running->dggrams2;
        return xlsUpdateCells(path);
    };
    DocumentAssembly assembly(data(), std::move(steps));
    running = &assembly;
    m_unprintedWorkbooks = 0;
    assembly.Getxlsdoc(startup().myparm, startup().ftpdir, startup().unattended());
    m_unprintedWorkbooks = assembly.unprintedWorkbooks();
    // Copied once more after the run, so that the window holds the final values even when no cell
    // filling took place.
    dgqty2 = assembly.dgqty2;
    dgdesc2 = assembly.dgdesc2;
    dggrams2 = assembly.dggrams2;
}

// Definition and values are read afresh for each workbook, because they come from whichever rows
// are current when the assembly calls. The second-drug values must have been copied to the
// window's fields first, as the callback in Getxlsdoc does.
bool TForm1::xlsUpdateCells(const QString& path)
{
    const WorkbookDefinition definition = WorkbookInputs::definition(data().DefData);
    const WorkbookValues values = WorkbookInputs::values(data(), dgqty2, dgdesc2, dggrams2);
    WorkbookFiller filler(spreadsheetEngine(), m_dialogs);
    return filler.xlsUpdateCells(path, definition, values,
                          WorkbookInputs::hostLookups(m_startup->connectionName(), data().library()));
}

// Replacing an engine destroys the previous one and leaves references from spreadsheetEngine()
// dangling, so this belongs before or between runs. A null engine makes the next use build the
// default one.
void TForm1::setSpreadsheetEngine(std::unique_ptr<SpreadsheetEngine> engine)
{
    m_engine = std::move(engine);
}

// Builds the engine at first use and keeps it, so that an engine set beforehand wins and later
// workbooks reuse the same one. FormShow calls this early in an unattended run to start the office
// ahead of time.
SpreadsheetEngine& TForm1::spreadsheetEngine()
{
    if (!m_engine) {
        LibreOfficeOptions options;
        options.sofficePath = OfficeProcess::program();
        // The server that started this run may lend it the office it keeps running.
        options.borrowedPipe = qEnvironmentVariable(LibreOfficeOptions::kBorrowedPipeVariable);
        m_engine = std::make_unique<LibreOfficeEngine>(options);
    }
    return *m_engine;
}
