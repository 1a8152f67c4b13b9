#pragma once

#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/MemTable.h"
#include "rxbook/core/PrintRun.h"
#include "rxbook/core/StartupSequence.h"
#include "rxbook/ui/PrinterDialogs.h"
#include "shared/widgets/MessageBoxes.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class Dialogs;
class DrugLinesModel;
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
// clean-up, customer list or unattended run, which hold the invoice data, the host transfers and the print
// run) and the spreadsheet engine, and forwards its handlers to them. It observes the print run through its
// signals; the logic reports through Dialogs.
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
    // "Print": the workbooks of the invoice last read; when the run found settings to correct, the setup dialog
    // once it has ended.
    void onCustomerChosen();
    void onInvoiceChosen();
    void onPrintClicked();

    // Invoice data (reads the invoice and shows its drug lines in m_drugLinesView).
    void readInvoice(const QString& customer, const QString& invoice, const QDate& date, const QString& location);

    // The status line while printing ("Printing workbook 2 of 3: DENAGARD.xls") and after it (how many were
    // printed on which printer and saved where, or which were not printed).
    static QString printProgressText(int number, int total, const QString& templateName);
    static QString printResultText(int planned, const QStringList& unprinted, const QString& printer,
                                   const QString& folder);

    // The spreadsheet engine of this program run: one office, started in the background when the window is first
    // shown (prepare), reused for every workbook and ended with the window. LibreOffice by default (RXBOOK_SOFFICE
    // names another office program).
    SpreadsheetEngine& spreadsheetEngine() { return *m_engine; }
    void setSpreadsheetEngine(std::unique_ptr<SpreadsheetEngine> engine);

    // The setup dialog, created with the window and shown by onSetupChosen.
    PrinterSetupDialog* setupDialog() const { return m_setupDialog; }
    // Replaces the setup dialog (for tests): returns true for OK.
    void setSetupDialog(std::function<bool()> dialog) { m_setupStandIn = std::move(dialog); }
    // The program file whose version the About box shows and the update check compares (the running
    // program's by default), and the folder the version file is fetched to (a private folder of the user's
    // by default).
    void setProgramFile(const QString& path) { m_programFile = path; }
    void setUpdateFolder(const QString& folder) { m_updateFolder = folder; }
    // Replaces how the program ends (QCoreApplication::exit by default).
    void setEndProgram(std::function<void(int)> end) { m_endProgram = std::move(end); }

    StartupSequence& startup() { return *m_startup; }
    InvoiceData& data() { return m_startup->data(); }
    Dialogs& dialogs() { return m_printerDialogs; }
    StartupSequence::Outcome lastOutcome() const { return m_lastOutcome; }
    // What the status line says: the last print's result, the invoice's forms, or a print's progress. It stays
    // until the clerk's next step (another customer or invoice, Print, Setup).
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    // While a print runs, the controls that could start a nested run or move its tables are disabled; at its
    // end each gets back the state it had.
    void onPrintStarted();
    void onPrintEnded();
    void showStatus(const QString& text);
    // The FTP conversation is shown only with "View FTP log" (Debug) set.
    bool ftpLogShown() const;

    WindowDialogs m_dialogs;
    PrinterDialogs m_printerDialogs;
    std::unique_ptr<StartupSequence> m_startup;
    std::unique_ptr<SpreadsheetEngine> m_engine;
    PrinterSetupDialog* m_setupDialog = nullptr;
    std::function<bool()> m_setupStandIn;
    QString m_programFile;
    QString m_updateFolder;
    std::function<void(int)> m_endProgram;
    StartupSequence::Outcome m_lastOutcome = StartupSequence::Outcome::NotConnected;
    QList<QPair<QPointer<QObject>, bool>> m_controlsBeforePrint;

    QLabel* m_customerLabel = nullptr;
    QComboBox* m_customerBox = nullptr;
    QLabel* m_invoiceLabel = nullptr;
    QComboBox* m_invoiceBox = nullptr;
    QLineEdit* m_pathField = nullptr;
    QListWidget* m_logList = nullptr;
    QTableView* m_drugLinesView = nullptr;
    DrugLinesModel* m_gridModel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_printButton = nullptr;
    QAction* m_setupAction = nullptr;
    QAction* m_updatesAction = nullptr;
};
