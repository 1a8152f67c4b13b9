#include "rxbook/ui/PrinterWindow.h"

#include "rxbook/core/DefaultPrinter.h"
#include "rxbook/core/DrugLinesModel.h"
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/InvoiceSelection.h"
#include "rxbook/core/PrinterSettings.h"
#include "rxbook/core/UpdateCheck.h"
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
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Counts up and is not reset, so the windows of one process get hostDatabase1, hostDatabase2 and
// so on.
int connectionCounter = 0;
} // namespace

PrinterWindow::PrinterWindow(const QString& programDir, const QStringList* parameters, Dialogs* dialogs,
                             QWidget* parent)
    : QMainWindow(parent), m_dialogs(this, dialogs),
      m_printerDialogs([this] { return m_dialogs.get(); }, [this] { return onSetupChosen(); })
{
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QStringList params = parameters ? *parameters : QCoreApplication::arguments().mid(1);
    // One connection per window, so that tests can hold several.
    m_startup = std::make_unique<StartupSequence>(dir, params, m_printerDialogs,
                                                  QStringLiteral("hostDatabase%1").arg(++connectionCounter));
    m_endProgram = [](int code) { QCoreApplication::exit(code); };
    m_programFile = QCoreApplication::applicationFilePath();

    buildWindow();
    m_setupDialog = new PrinterSetupDialog(dir, m_dialogs.get(), this);

    HostTransfers& transfers = m_startup->transfers();
    connect(&transfers, &HostTransfers::logEntry, this, [this](const QString& entry) {
        if (ftpLogShown())
            m_logList->addItem(entry);
    });
    connect(&transfers, &HostTransfers::logCleared, m_logList, &QListWidget::clear);

    PrintRun& printRun = m_startup->printRun();
    connect(&printRun, &PrintRun::started, this, &PrinterWindow::onPrintStarted);
    connect(&printRun, &PrintRun::ended, this, &PrinterWindow::onPrintEnded);
    connect(&printRun, &PrintRun::workbookStarted, this, [this](int number, int total, const QString& templateName) {
        showStatus(printProgressText(number, total, templateName));
    });
    connect(&printRun, &PrintRun::workbookFetched, m_pathField, &QLineEdit::setText);

    LibreOfficeOptions options;
    options.sofficePath = OfficeProcess::program();
    // The server that started this run may lend it the office it keeps running.
    options.borrowedPipe = qEnvironmentVariable(KeptOffice::kLentPipeVariable);
    options.warmFormats = !m_startup->unattended();
    setSpreadsheetEngine(std::make_unique<LibreOfficeEngine>(options));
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
    m_gridModel = new DrugLinesModel(m_startup->data(), m_drugLinesView);
    m_drugLinesView->setModel(m_gridModel);
    m_drugLinesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_drugLinesView->setWordWrap(false);
    m_drugLinesView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Each column as wide as its heading and values, so that a drug's name is not cut; the grid scrolls.
    connect(m_gridModel, &QAbstractItemModel::modelReset, m_drugLinesView, &QTableView::resizeColumnsToContents);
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

    // A label rather than the bar's own message: a menu's status tips clear that message as soon as it opens,
    // and what the last print did stays readable until the clerk's next step.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(m_statusLabel, 1);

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

// A spontaneous show event comes from the window system, for instance when a minimised window is
// restored. Without the test below, each of these would run the start-up again and take away the
// customer chosen so far.
void PrinterWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Run the start-up once the window is on screen and the event loop runs, so that it can end the
    // program with an exit code. The office starts and warms up in the background meanwhile: "Print" then
    // finds it ready, and waits for it (bounded) only when the clerk was quicker.
    if (!event->spontaneous()) {
        spreadsheetEngine().prepare();
        QTimer::singleShot(0, this, &PrinterWindow::onShown);
    }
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
    // A setup confirmed meanwhile ran the start-up again and filled the list already.
    if (m_lastOutcome != StartupSequence::Outcome::RestartedBySetup) {
        m_customerBox->clear();
        m_customerBox->addItems(m_startup->customers());
    }
    // A combo box selects the first item it is given; no customer is chosen until the user chooses one.
    m_customerBox->setCurrentIndex(-1);
    m_gridModel->refresh();
    // Which settings file is in force, and why, until the clerk's first step.
    if (m_lastOutcome == StartupSequence::Outcome::Interactive)
        showStatus(settingsFileLine(printerSettingsChoice(m_startup->programDir(), UserCopy::NameOnly)));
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
    case StartupSequence::Outcome::NotConnected:
        // Its message was shown; an unattended run could not run at all.
        if (m_startup->unattended())
            m_endProgram(1);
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
    const bool confirmed = m_setupStandIn ? m_setupStandIn() : m_setupDialog->exec() == QDialog::Accepted;
    if (!confirmed) {
        hostState().setSystemName(host);
        hostState().setLibrary(library);
        return false;
    }
    m_logList->clear();
    showStatus(QString());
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
    // The settings must be made before exec(), which returns only when the box is closed.
    box.setProgramFile(m_programFile);
    box.setDialogs(m_dialogs.get());
    box.exec();
}

void PrinterWindow::onCheckForUpdatesChosen()
{
    m_logList->clear();
    UpdateCheck check(m_startup->transfers().session(), *m_dialogs, m_programFile,
                      UpdateSettings::fileName(m_startup->programDir()));
    if (!m_updateFolder.isEmpty())
        check.setLocalFolder(m_updateFolder);
    // A true result ends the program the same way as File, Exit.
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
    showStatus(QString());
    if (!customer)
        m_dialogs->showMessage(
            InvoiceSelection::notANumberText(QStringLiteral("customer"), m_customerBox->currentText()));
}

// Turns the two texts into numbers, looks up the full key of the invoice and reads its data. Both
// boxes are editable, so the customer's text is checked again here and not taken over from
// onCustomerChosen().
void PrinterWindow::onInvoiceChosen()
{
    const std::optional<qlonglong> customer =
        InvoiceSelection::wholeNumber(InvoiceSelection::customerNumber(m_customerBox->currentText()));
    const std::optional<qlonglong> invoice = InvoiceSelection::wholeNumber(m_invoiceBox->currentText());
    // When neither text is a number, only the customer is reported, since the invoice depends on
    // it.
    if (!customer || !invoice) {
        m_printButton->setEnabled(false);
        m_dialogs->showMessage(
            !customer ? InvoiceSelection::notANumberText(QStringLiteral("customer"), m_customerBox->currentText())
                      : InvoiceSelection::notANumberText(QStringLiteral("invoice"), m_invoiceBox->currentText()));
        return;
    }
    InvoiceSelection::InvoiceKeyRow key;
    try {
        // The boxes give only the two numbers; the date and the location that readInvoice() also
        // needs come from this row.
        key = InvoiceSelection::invoiceKey(m_startup->connectionName(), data().library(), *customer, *invoice);
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    readInvoice(key.customer, key.invoice, key.date, key.location);
    // Enabled last, after the data of the invoice have been read.
    m_printButton->setEnabled(true);
}

void PrinterWindow::readInvoice(const QString& customer, const QString& invoice, const QDate& date,
                                const QString& location)
{
    data().readInvoice(customer, invoice, date, location);
    m_gridModel->refresh();
    showStatus(m_gridModel->summary());
}

void PrinterWindow::onPrintClicked()
{
    try {
        const PrintRun::Result result = m_startup->printRun().run(m_startup->workbookFolder());
        if (result.workbookFolder.isEmpty())
            return; // a run was already going
        showStatus(printResultText(result.planned, result.unprinted, defaultprinter::name(), result.workbookFolder));
        // The run has ended: the setup dialog cannot move its tables any more.
        if (result.setupNeeded)
            onSetupChosen();
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
}

void PrinterWindow::onPrintStarted()
{
    // The window keeps painting and taking clicks while a transfer runs. A second print, the setup dialog,
    // the update check or another customer or invoice would start a nested run or move this run's tables.
    m_gridModel->refresh();
    showStatus(QString());
    m_controlsBeforePrint.clear();
    for (QObject* control :
         std::initializer_list<QObject*>{m_printButton, m_customerBox, m_invoiceBox, m_setupAction, m_updatesAction}) {
        m_controlsBeforePrint.append({control, control->property("enabled").toBool()});
        control->setProperty("enabled", false);
    }
}

// Gives each control the state it had before the run, then empties the list so that no old state
// is applied twice.
void PrinterWindow::onPrintEnded()
{
    for (const auto& [control, enabled] : std::as_const(m_controlsBeforePrint))
        if (control)
            control->setProperty("enabled", enabled);
    m_controlsBeforePrint.clear();
}

QString PrinterWindow::printProgressText(int number, int total, const QString& templateName)
{
    // The template name goes in last, so a percent sign with a digit in it is not taken for a
    // place to fill.
    return QStringLiteral("Printing workbook %1 of %2: %3").arg(number).arg(total).arg(templateName);
}

// Builds the status text from the planned count and the names of the workbooks that were not
// printed. With 3 planned and 1 unprinted it starts "2 of 3 workbooks printed on"; with 1 planned
// and none left over, "1 workbook printed on". An empty printer name becomes "the default
// printer".
QString PrinterWindow::printResultText(int planned, const QStringList& unprinted, const QString& printer,
                                       const QString& folder)
{
    // Nothing planned is a result of its own; without this test it would read "0 workbooks
    // printed".
    if (planned == 0)
        return QStringLiteral("This invoice needs no workbook: nothing was printed");
    const QString on = printer.isEmpty() ? QStringLiteral("the default printer") : printer;
    const int printed = planned - int(unprinted.size());
    // Singular or plural follows the planned count, also in the text for a partly failed run: "0
    // of 1 workbook".
    const QString workbooks = planned == 1 ? QStringLiteral("workbook") : QStringLiteral("workbooks");
    if (unprinted.isEmpty())
        return QStringLiteral("%1 %2 printed on %3, saved in %4")
            .arg(planned)
            .arg(workbooks, on, QDir::toNativeSeparators(folder));
    // The texts go in with a single arg() call, which fills their places in one pass. A folder or
    // workbook name that contains something like %5 therefore stays as it is.
    return QStringLiteral("%1 of %2 %3 printed on %4, saved in %5; not printed: %6")
        .arg(printed)
        .arg(planned)
        .arg(workbooks, on, QDir::toNativeSeparators(folder), unprinted.join(QStringLiteral(", ")));
}

QString PrinterWindow::statusText() const
{
    return m_statusLabel->text();
}

void PrinterWindow::showStatus(const QString& text)
{
    m_statusLabel->setText(text);
}

bool PrinterWindow::ftpLogShown() const
{
    return m_startup->printerSettings().debug;
}

// The window owns the engine and the print run gets only a plain pointer. The assignment destroys
// the former engine, so this must not be called while a print run is using it, and the print run
// must be given the new pointer at once.
void PrinterWindow::setSpreadsheetEngine(std::unique_ptr<SpreadsheetEngine> engine)
{
    m_engine = std::move(engine);
    m_startup->printRun().setEngine(m_engine.get());
}
