/*
 * Drives one invoice's workbooks from start to end: run() hands DocumentAssembly a set of
 * callbacks, and the assembly calls back for each fetch, fill and progress report. The callbacks
 * share m_pending, the one template fetch started ahead, and m_last, the result that grows while
 * the run goes on. fetchTemplate takes over the pending fetch when it is the one asked for and
 * otherwise fetches directly.
 */
#include "rxbook/core/PrintRun.h"

#include "rxbook/core/DocumentAssembly.h"
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/WorkbookFiller.h"
#include "rxbook/core/WorkbookInputs.h"
#include "shared/core/UserError.h"

#include <QScopeGuard>

// Only the exact value "0" turns fetching ahead off; an unset variable reads as empty text and
// leaves it on.
PrintRun::PrintRun(InvoiceData& data, HostTransfers& transfers, Dialogs& dialogs, const QString& connectionName,
                   QObject* parent)
    : QObject(parent), m_data(data), m_transfers(transfers), m_dialogs(dialogs), m_connectionName(connectionName),
      // The benchmarks compare runs without fetching ahead.
      m_fetchAhead(qEnvironmentVariable("RXBOOK_FETCH_AHEAD") != QLatin1String("0"))
{
}

PrintRun::Result PrintRun::run(const QString& workbookFolder, const QString& fileNamePrefix)
{
    // A window keeps taking events while a transfer runs; a second run would move this run's tables.
    if (m_running)
        return {};
    m_running = true;
    // Reset before the first callback, because fetchTemplate records setupNeeded here during the
    // run.
    m_last = Result{};
    m_last.workbookFolder = workbookFolder;
    m_last.fileNamePrefix = fileNamePrefix;
    emit started();
    // Runs on a normal return and on an exception alike. ended() comes last, so a slot called
    // directly already finds running() false.
    const auto end = qScopeGuard([this] {
        dropPendingFetch();
        m_running = false;
        emit ended();
    });

    DocumentAssembly::Steps steps;
    steps.fetchTemplate = [this](const QString& from, const QString& to) { return fetchTemplate(from, to); };
    if (m_fetchAhead) {
        steps.fetchAhead = [this](const QString& from, const QString& to) {
            // The previous job has ended: its result was taken at its turn.
            dropPendingFetch();
            m_pending = m_transfers.startFetch(from, to);
        };
    }
    steps.showPath = [this](const QString& path) { emit workbookFetched(path); };
    steps.progress = [this](int number, int total, const QString& templateName) {
        emit workbookStarted(number, total, templateName);
    };
    steps.produceWorkbook = [this](const QString& path, const SecondDrug& secondDrug) {
        return produceWorkbook(path, secondDrug);
    };
    DocumentAssembly assembly(m_data, std::move(steps));
    assembly.printWorkbooks(fileNamePrefix, workbookFolder);
    // The prefix passed in may have been empty, so the one the assembly used replaces it.
    m_last.fileNamePrefix = assembly.fileNamePrefix();
    m_last.planned = assembly.plannedWorkbooks();
    m_last.unprinted = assembly.unprintedTemplates();
    return m_last;
}

bool PrintRun::fetchTemplate(const QString& from, const QString& to)
{
    HostTransfers::Fetch fetch = HostTransfers::Fetch::Failed;
    // Both paths must match, or another template's file would count for this workbook. The move
    // leaves m_pending empty, so a later dropPendingFetch has nothing to stop.
    if (m_pending && m_pending->fromPath == from && m_pending->toPath == to) {
        fetch = m_transfers.finishFetch(std::move(m_pending));
    } else {
        dropPendingFetch();
        fetch = m_transfers.fetchTemplate(from, to);
    }
    // Set but not cleared until the next run, so a later template that arrives does not hide the
    // problem.
    if (fetch == HostTransfers::Fetch::SetupNeeded)
        m_last.setupNeeded = true;
    return fetch == HostTransfers::Fetch::Arrived;
}

void PrintRun::dropPendingFetch()
{
    if (!m_pending)
        return;
    // A job that does not stop is only logged; the pending fetch is released either way.
    if (!m_pending->job->abandon())
        qWarning("%s", qPrintable(QStringLiteral("The fetch of %1 started ahead was left running after its stop.")
                                      .arg(m_pending->fromPath)));
    m_pending.reset();
}

bool PrintRun::produceWorkbook(const QString& path, const SecondDrug& secondDrug)
{
    // Checked at each workbook, so a run that gets to none needs no engine.
    if (!m_engine)
        throw UserError(QStringLiteral("No spreadsheet program is set up to print with."));
    const WorkbookDefinition definition = WorkbookInputs::definition(m_data.definitions);
    WorkbookFiller filler(*m_engine, &m_dialogs);
    return filler.produceWorkbook(path, definition, WorkbookInputs::values(m_data, secondDrug),
                                  WorkbookInputs::hostLookups(m_connectionName, m_data.library()));
}
