#pragma once

#include "rxbook/core/HostLogin.h"
#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/MemTable.h"
#include "rxbook/core/SecondDrug.h"
#include "rxbook/core/StartupSequence.h"
#include "shared/widgets/MessageBoxes.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class Dialogs;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class SpreadsheetEngine;
class PrinterSetupDialog;

// The workbook printer's main window. It owns the start-up sequence (settings, connection, daily
// clean-up, customer list or unattended run), the invoice data and the host login, and forwards its
// handlers to them; the logic reports through Dialogs.
class PrinterWindow : public QMainWindow
{
    Q_OBJECT

public:
    // programDir: where VIZADOZ.INI and Documents live (the program's folder when empty);
    // parameters: the command line without the program name (the application's when not given);
    // dialogs: where messages go (message boxes over this window when null).
    explicit PrinterWindow(const QString& programDir = QString(), const QStringList* parameters = nullptr,
                           Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~PrinterWindow() override;

    // The start-up sequence; ends the program when an unattended run is over: exit code 0 when every
    // workbook was printed, 2 when one was not, 1 when the run could not be done.
    void onShown();
    void onClosing();

    // The setup dialog, modal. When confirmed: the log and both lists are emptied and the start-up runs
    // again. True when confirmed.
    bool onSetupChosen();
    void onExitChosen();
    void onAboutChosen();
    // The update check: may end the program to let the update program run.
    void onCheckForUpdatesChosen();

    // A customer chosen: lists its medicated invoices. An invoice chosen: reads it and allows "Print".
    // "Print": the workbooks of the invoice last read.
    void onCustomerChosen();
    void onInvoiceChosen();
    void onPrintClicked();

    // Invoice data (reads the invoice and shows its drug lines in m_drugLinesView).
    void readInvoice(const QString& customer, const QString& invoice, const QDate& date, const QString& location);

    // Produces and prints the workbooks of the invoice last read (DocumentAssembly); unprintedWorkbooks()
    // then counts those that were not printed. Errors of tables that
    // could not be read, and an office that cannot be started, escape: the unattended run then shows the
    // text and ends with exit code 1.
    virtual void printWorkbooks();
    // Fills, saves and prints one fetched workbook from the current rows of definitions, header, drugLines and
    // drugMaster and the given second drug (WorkbookFiller); true when it was printed. Reports its own
    // failures; only an office that cannot be started escapes.
    virtual bool produceWorkbook(const QString& path, const SecondDrug& secondDrug);
    int unprintedWorkbooks() const { return m_unprintedWorkbooks; }
    // The status line while printing ("Printing workbook 2 of 3: DENAGARD.xls") and after it (how many were
    // printed on which printer and saved where, or which were not printed).
    static QString printProgressText(int number, int total, const QString& templateName);
    static QString printResultText(int planned, const QStringList& unprinted, const QString& printer,
                                   const QString& folder);

    // The spreadsheet engine of this program run: one office, started on first use, reused for every
    // workbook and ended with the window. LibreOffice by default; RXBOOK_SOFFICE names another start script.
    SpreadsheetEngine& spreadsheetEngine();
    void setSpreadsheetEngine(std::unique_ptr<SpreadsheetEngine> engine);

    // Host login and template fetch (see HostLogin).
    void signOn() { m_hostLogin->signOn(); }
    bool fetchTemplate(const QString& fromPath, const QString& toPath)
    {
        return m_hostLogin->fetchTemplate(fromPath, toPath);
    }

    // The setup dialog, created with the window and shown by onSetupChosen.
    PrinterSetupDialog* setupDialog() const { return m_setupForm; }
    // Replaces the setup dialog (for tests): returns true for OK.
    void setSetupDialog(std::function<bool()> dialog) { m_setupDialog = std::move(dialog); }
    // The program file whose version the About box shows and the update check compares (the running
    // program's by default), and the folder the version file is fetched to (a private folder of the user's
    // by default).
    void setProgramFile(const QString& path) { m_programFile = path; }
    void setUpdateFolder(const QString& folder) { m_updateFolder = folder; }
    // Replaces how the program ends (QCoreApplication::exit by default).
    void setEndProgram(std::function<void(int)> end) { m_endProgram = std::move(end); }

    StartupSequence& startup() { return *m_startup; }
    InvoiceData& data() { return m_startup->data(); }
    HostLogin& hostLogin() { return *m_hostLogin; }
    Dialogs& dialogs() { return *m_dialogs; }
    StartupSequence::Outcome lastOutcome() const { return m_lastOutcome; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    // printWorkbooks with the controls that could interfere disabled; does nothing while a print runs.
    void printGuarded();

    WindowDialogs m_dialogs;
    std::unique_ptr<StartupSequence> m_startup;
    std::unique_ptr<SpreadsheetEngine> m_engine;
    HostLogin* m_hostLogin = nullptr;
    PrinterSetupDialog* m_setupForm = nullptr;
    std::function<bool()> m_setupDialog;
    QString m_programFile;
    QString m_updateFolder;
    std::function<void(int)> m_endProgram;
    StartupSequence::Outcome m_lastOutcome = StartupSequence::Outcome::NotConnected;
    int m_unprintedWorkbooks = 0;
    bool m_printing = false;

    QLabel* m_customerLabel = nullptr;
    QComboBox* m_customerBox = nullptr;
    QLabel* m_invoiceLabel = nullptr;
    QComboBox* m_invoiceBox = nullptr;
    QLineEdit* m_pathField = nullptr;
    QListWidget* m_logList = nullptr;
    QTableView* m_drugLinesView = nullptr;
    MemTableModel* m_gridModel = nullptr;
    QPushButton* m_printButton = nullptr;
    QAction* m_setupAction = nullptr;
    QAction* m_updatesAction = nullptr;
};
