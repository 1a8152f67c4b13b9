#include "rxbook/ui/PrinterWindow.h"

#include "rxbook/core/DefaultPrinter.h"
#include "rxbook/core/DocumentAssembly.h"
#include "rxbook/core/InvoiceSelection.h"
#include "rxbook/core/UpdateCheck.h"
#include "rxbook/core/WorkbookFiller.h"
#include "rxbook/core/WorkbookInputs.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "rxbook/ui/PrinterSetupDialog.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/host/HostState.h"
#include "shared/office/KeptOffice.h"
#include "shared/widgets/AboutBox.h"
#include "shared/widgets/MessageBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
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
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
int connectionCounter = 0;
} // namespace

PrinterWindow::PrinterWindow(const QString& programDir, const QStringList* parameters, Dialogs* dialogs,
                             QWidget* parent)
    : QMainWindow(parent), m_dialogs(this, dialogs)
{
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QStringList params = parameters ? *parameters : QCoreApplication::arguments().mid(1);
    // One connection per window, so that tests can hold several.
    m_startup = std::make_unique<StartupSequence>(dir, params, *m_dialogs,
                                                  QStringLiteral("hostDatabase%1").arg(++connectionCounter));
    m_hostLogin = new HostLogin(
        printerSettingsPath(dir), QCoreApplication::applicationFilePath(), *m_dialogs,
        [this] { return onSetupChosen(); }, this);
    m_endProgram = [](int code) { QCoreApplication::exit(code); };
    m_programFile = QCoreApplication::applicationFilePath();

    buildWindow();
    m_setupForm = new PrinterSetupDialog(dir, m_dialogs.get(), this);

    connect(m_hostLogin, &HostLogin::logEntry, this, [this](const QString& entry) { m_logList->addItem(entry); });
    connect(m_hostLogin, &HostLogin::logCleared, m_logList, &QListWidget::clear);

    StartupSequence::Hooks hooks;
    hooks.setup = [this] { return onSetupChosen(); };
    hooks.serverLogin = [this] { signOn(); };
    hooks.clearCustomers = [this] { m_customerBox->clear(); };
    hooks.addCustomer = [this](const QString& item) { m_customerBox->addItem(item); };
    hooks.print = [this] {
        m_gridModel->refresh();
        m_unprintedWorkbooks = 0;
        printGuarded();
        return m_unprintedWorkbooks == 0;
    };
    m_startup->setHooks(std::move(hooks));
}

PrinterWindow::~PrinterWindow() = default;

void PrinterWindow::buildWindow()
{
    setObjectName(QStringLiteral("printerWindow"));
    setWindowTitle(QStringLiteral("rxbook"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* top = new QGridLayout;
    m_customerLabel = new QLabel(QStringLiteral("Customer ID"), central);
    m_customerLabel->setObjectName(QStringLiteral("customerLabel"));
    m_customerBox = new QComboBox(central);
    m_customerBox->setObjectName(QStringLiteral("customerBox"));
    m_customerBox->setEditable(true);
    // Typing selects nothing; only a choice from the list does.
    m_customerBox->setInsertPolicy(QComboBox::NoInsert);
    m_customerLabel->setBuddy(m_customerBox);
    m_invoiceLabel = new QLabel(QStringLiteral("Invoice Number"), central);
    m_invoiceLabel->setObjectName(QStringLiteral("invoiceLabel"));
    m_invoiceLabel->setEnabled(false);
    m_invoiceBox = new QComboBox(central);
    m_invoiceBox->setObjectName(QStringLiteral("invoiceBox"));
    m_invoiceBox->setEditable(true);
    m_invoiceBox->setInsertPolicy(QComboBox::NoInsert);
    m_invoiceBox->setEnabled(false);
    m_invoiceLabel->setBuddy(m_invoiceBox);
    top->addWidget(m_customerLabel, 0, 0);
    top->addWidget(m_invoiceLabel, 0, 1);
    top->addWidget(m_customerBox, 1, 0);
    top->addWidget(m_invoiceBox, 1, 1);
    layout->addLayout(top);

    m_pathField = new QLineEdit(central);
    m_pathField->setObjectName(QStringLiteral("pathField"));
    m_pathField->setEnabled(false);
    layout->addWidget(m_pathField);

    m_logList = new QListWidget(central);
    m_logList->setObjectName(QStringLiteral("logList"));
    layout->addWidget(m_logList, 1);

    m_drugLinesView = new QTableView(central);
    m_drugLinesView->setObjectName(QStringLiteral("drugLinesView"));
    m_gridModel = new MemTableModel(m_startup->data().drugLines, m_drugLinesView);
    m_drugLinesView->setModel(m_gridModel);
    m_drugLinesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_drugLinesView);

    auto* bottom = new QHBoxLayout;
    m_printButton = new QPushButton(QStringLiteral("Print"), central);
    m_printButton->setObjectName(QStringLiteral("printButton"));
    m_printButton->setEnabled(false);
    bottom->addWidget(m_printButton);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    setCentralWidget(central);
    resize(640, 520);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_setupAction = file->addAction(QStringLiteral("&Setup"));
    m_setupAction->setObjectName(QStringLiteral("setupAction"));
    connect(m_setupAction, &QAction::triggered, this, [this] { onSetupChosen(); });
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setObjectName(QStringLiteral("exitAction"));
    connect(exitAction, &QAction::triggered, this, &PrinterWindow::onExitChosen);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &PrinterWindow::onAboutChosen);
    m_updatesAction = help->addAction(QStringLiteral("Check for updates"));
    m_updatesAction->setObjectName(QStringLiteral("updatesAction"));
    connect(m_updatesAction, &QAction::triggered, this, &PrinterWindow::onCheckForUpdatesChosen);

    connect(m_customerBox, &QComboBox::activated, this, &PrinterWindow::onCustomerChosen);
    connect(m_invoiceBox, &QComboBox::activated, this, &PrinterWindow::onInvoiceChosen);
    connect(m_printButton, &QPushButton::clicked, this, &PrinterWindow::onPrintClicked);
}

void PrinterWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Run the start-up once the window is on screen and the event loop runs, so that it can end the
    // program with an exit code.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &PrinterWindow::onShown);
}

void PrinterWindow::closeEvent(QCloseEvent* event)
{
    onClosing();
    QMainWindow::closeEvent(event);
}

void PrinterWindow::onShown()
{
    // An unattended run prints at once: its office starts while the host is read.
    if (m_startup->unattended())
        spreadsheetEngine().prepare();
    m_lastOutcome = m_startup->onShown();
    // A combo box selects the first item it is given; no customer is chosen until the user chooses one.
    m_customerBox->setCurrentIndex(-1);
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
    case StartupSequence::Outcome::InvoiceNotFound:
        m_endProgram(StartupSequence::kExitInvoiceNotFound);
        break;
    default:
        break;
    }
}

void PrinterWindow::onClosing()
{
    m_startup->onClosing();
    m_gridModel->refresh();
}

bool PrinterWindow::onSetupChosen()
{
    // The dialog makes what the user picks the current host and library while they edit; a cancelled dialog
    // leaves the ones this window's lists and invoice came from, so that one selection reads one library.
    const QString host = hostState().systemName();
    const QString library = hostState().library();
    const bool confirmed = m_setupDialog ? m_setupDialog() : m_setupForm->exec() == QDialog::Accepted;
    if (!confirmed) {
        hostState().setSystemName(host);
        hostState().setLibrary(library);
        return false;
    }
    m_logList->clear();
    m_customerBox->clear();
    m_customerBox->setCurrentIndex(-1);
    m_invoiceBox->clear();
    m_invoiceBox->setCurrentIndex(-1);
    onShown();
    return true;
}

void PrinterWindow::onExitChosen()
{
    m_endProgram(0);
}

void PrinterWindow::onAboutChosen()
{
    AboutBox box(this, QStringLiteral("rxbook"));
    box.setProgramFile(m_programFile);
    box.setDialogs(m_dialogs.get());
    box.exec();
}

void PrinterWindow::onCheckForUpdatesChosen()
{
    m_logList->clear();
    UpdateCheck check(m_hostLogin->session(), *m_dialogs, m_programFile,
                      UpdateSettings::fileName(m_startup->programDir()));
    if (!m_updateFolder.isEmpty())
        check.setLocalFolder(m_updateFolder);
    if (check.onCheckForUpdatesChosen())
        onExitChosen();
}

void PrinterWindow::onCustomerChosen()
{
    const QString text = InvoiceSelection::customerNumber(m_customerBox->currentText());
    const std::optional<qlonglong> customer = InvoiceSelection::wholeNumber(text);
    QStringList invoices;
    if (customer) {
        try {
            invoices = InvoiceSelection::medicatedInvoices(m_startup->connectionName(), data().library(), *customer);
        } catch (const std::exception& e) {
            // The invoice list and "Print" keep their state.
            m_dialogs->showError(errorText(e));
            return;
        }
    }
    m_invoiceBox->clear();
    m_invoiceBox->addItems(invoices);
    m_invoiceBox->setCurrentIndex(-1);
    m_invoiceBox->setEditText(QString());
    m_invoiceBox->setEnabled(!invoices.isEmpty());
    m_invoiceLabel->setEnabled(!invoices.isEmpty());
    m_printButton->setEnabled(false);
    m_logList->clear();
    if (!customer)
        m_dialogs->showMessage(
            InvoiceSelection::notANumberText(QStringLiteral("customer"), m_customerBox->currentText()));
}

void PrinterWindow::onInvoiceChosen()
{
    const std::optional<qlonglong> customer =
        InvoiceSelection::wholeNumber(InvoiceSelection::customerNumber(m_customerBox->currentText()));
    const std::optional<qlonglong> invoice = InvoiceSelection::wholeNumber(m_invoiceBox->currentText());
    if (!customer || !invoice) {
        m_printButton->setEnabled(false);
        m_dialogs->showMessage(
            !customer ? InvoiceSelection::notANumberText(QStringLiteral("customer"), m_customerBox->currentText())
                      : InvoiceSelection::notANumberText(QStringLiteral("invoice"), m_invoiceBox->currentText()));
        return;
    }
    InvoiceSelection::InvoiceKeyRow key;
    try {
        key = InvoiceSelection::invoiceKey(m_startup->connectionName(), data().library(), *customer, *invoice);
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    readInvoice(key.customer, key.invoice, key.date, key.location);
    m_printButton->setEnabled(true);
}

void PrinterWindow::readInvoice(const QString& customer, const QString& invoice, const QDate& date,
                                const QString& location)
{
    data().readInvoice(customer, invoice, date, location);
    m_gridModel->refresh();
}

void PrinterWindow::onPrintClicked()
{
    try {
        printGuarded();
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
}

void PrinterWindow::printGuarded()
{
    // The window keeps painting and taking clicks while a transfer runs. A second print, the setup dialog,
    // the update check or another customer or invoice would start a nested run or move this run's tables,
    // so they stay disabled until it ends; then each control gets back the state it had.
    if (m_printing)
        return;
    const QList<QPointer<QObject>> controls{m_printButton, m_customerBox, m_invoiceBox, m_setupAction, m_updatesAction};
    QList<bool> enabled;
    for (const QPointer<QObject>& control : controls)
        enabled << (control && control->property("enabled").toBool());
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
    statusBar()->clearMessage();
    printWorkbooks();
}

void PrinterWindow::printWorkbooks()
{
    DocumentAssembly::Steps steps;
    steps.fetchTemplate = [this](const QString& from, const QString& to) { return fetchTemplate(from, to); };
    steps.showPath = [this](const QString& path) { m_pathField->setText(path); };
    steps.progress = [this](int number, int total, const QString& templateName) {
        statusBar()->showMessage(printProgressText(number, total, templateName));
    };
    steps.produceWorkbook = [this](const QString& path, const SecondDrug& secondDrug) {
        return produceWorkbook(path, secondDrug);
    };
    DocumentAssembly assembly(data(), std::move(steps));
    m_unprintedWorkbooks = 0;
    assembly.printWorkbooks(startup().myparm, startup().ftpdir, startup().unattended());
    m_unprintedWorkbooks = assembly.unprintedWorkbooks();
    if (!startup().unattended())
        statusBar()->showMessage(printResultText(assembly.plannedWorkbooks(), assembly.unprintedTemplates(),
                                                 defaultprinter::name(), startup().ftpdir));
}

QString PrinterWindow::printProgressText(int number, int total, const QString& templateName)
{
    return QStringLiteral("Printing workbook %1 of %2: %3").arg(number).arg(total).arg(templateName);
}

QString PrinterWindow::printResultText(int planned, const QStringList& unprinted, const QString& printer,
                                       const QString& folder)
{
    if (planned == 0)
        return QStringLiteral("This invoice needs no workbook: nothing was printed");
    const QString on = printer.isEmpty() ? QStringLiteral("the default printer") : printer;
    const int printed = planned - int(unprinted.size());
    const QString workbooks = planned == 1 ? QStringLiteral("workbook") : QStringLiteral("workbooks");
    if (unprinted.isEmpty())
        return QStringLiteral("%1 %2 printed on %3, saved in %4")
            .arg(planned)
            .arg(workbooks, on, QDir::toNativeSeparators(folder));
    return QStringLiteral("%1 of %2 %3 printed on %4, saved in %5; not printed: %6")
        .arg(printed)
        .arg(planned)
        .arg(workbooks, on, QDir::toNativeSeparators(folder), unprinted.join(QStringLiteral(", ")));
}

bool PrinterWindow::produceWorkbook(const QString& path, const SecondDrug& secondDrug)
{
    const WorkbookDefinition definition = WorkbookInputs::definition(data().definitions);
    const WorkbookValues values = WorkbookInputs::values(data(), secondDrug);
    WorkbookFiller filler(spreadsheetEngine(), m_dialogs.get());
    return filler.produceWorkbook(path, definition, values,
                                  WorkbookInputs::hostLookups(m_startup->connectionName(), data().library()));
}

void PrinterWindow::setSpreadsheetEngine(std::unique_ptr<SpreadsheetEngine> engine)
{
    m_engine = std::move(engine);
}

SpreadsheetEngine& PrinterWindow::spreadsheetEngine()
{
    if (!m_engine) {
        LibreOfficeOptions options;
        options.sofficePath = OfficeProcess::program();
        // The server that started this run may lend it the office it keeps running.
        options.borrowedPipe = qEnvironmentVariable(KeptOffice::kLentPipeVariable);
        m_engine = std::make_unique<LibreOfficeEngine>(options);
    }
    return *m_engine;
}
