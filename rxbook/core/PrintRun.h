#pragma once

#include "rxbook/core/HostTransfers.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class Dialogs;
class InvoiceData;
class SpreadsheetEngine;
struct SecondDrug;

// The print road of one invoice, without a window: for each workbook the invoice needs, its template is
// fetched into the workbook folder, filled, saved and printed, one after the other (DocumentAssembly,
// HostTransfers, WorkbookFiller). While the office works on one workbook, the next one's template is fetched
// in the background (one FTP job at a time, in order); its result counts and shows at its own turn. The unattended
// start-up and the "Print" button both run it; a window only observes it through the signals. It shows messages
// through the dialogs but never opens a setup: settings to correct come back in the result.
class PrintRun : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        QString fileNamePrefix; // what the workbooks' file names start with
        QString workbookFolder; // where they were saved
        int planned = 0;        // workbooks the invoice needs
        QStringList unprinted;  // templates of those that were not printed, in order
        // A fetch found settings the user must correct (no host, a sign-on the host rejected). The run went on
        // as without the workbook; what to do about the settings is the caller's, once the run has ended.
        bool setupNeeded = false;
        bool everyWorkbookPrinted() const { return unprinted.isEmpty(); }
    };

    // `connectionName` names the host database connection the invoice was read over (the filler's host
    // lookups use it). The engine is set before the first run.
    PrintRun(InvoiceData& data, HostTransfers& transfers, Dialogs& dialogs, const QString& connectionName,
             QObject* parent = nullptr);

    void setEngine(SpreadsheetEngine* engine) { m_engine = engine; }
    SpreadsheetEngine* engine() const { return m_engine; }
    // Fetching the next template ahead is on by default; off, each template is fetched at its turn only.
    void setFetchAhead(bool on) { m_fetchAhead = on; }

    // Produces every workbook of the invoice last read into `workbookFolder`. `fileNamePrefix`: the unattended
    // run's invoice key; when empty it is made from the invoice header. A run already going is not started
    // again (the result is empty). Failures of one workbook are shown through the dialogs and counted in the
    // result; errors of tables that could not be read and an office that cannot be started escape (UserError).
    Result run(const QString& workbookFolder, const QString& fileNamePrefix = QString());

    bool running() const { return m_running; }
    const Result& lastResult() const { return m_last; }

signals:
    void started();
    // Before each workbook: its number (from 1), how many the invoice needs, and its template's name.
    void workbookStarted(int number, int total, const QString& templateName);
    // The workbook's file, fetched and about to be filled.
    void workbookFetched(const QString& path);
    // Also when the run ended by an error.
    void ended();

private:
    bool produceWorkbook(const QString& path, const SecondDrug& secondDrug);
    bool fetchTemplate(const QString& from, const QString& to);
    // Leaves a fetch started for a workbook whose turn did not come (the run ended by an error).
    void dropPendingFetch();

    InvoiceData& m_data;
    HostTransfers& m_transfers;
    Dialogs& m_dialogs;
    QString m_connectionName;
    SpreadsheetEngine* m_engine = nullptr;
    bool m_running = false;
    bool m_fetchAhead = true;
    std::unique_ptr<HostTransfers::PendingFetch> m_pending; // at most one
    Result m_last;
};
