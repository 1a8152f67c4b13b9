#include "rxbook/core/PrintRun.h"

#include "rxbook/core/DocumentAssembly.h"
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/WorkbookFiller.h"
#include "rxbook/core/WorkbookInputs.h"
#include "shared/core/UserError.h"

#include <QScopeGuard>

PrintRun::PrintRun(InvoiceData& data, HostTransfers& transfers, Dialogs& dialogs, const QString& connectionName,
                   QObject* parent)
    : QObject(parent), m_data(data), m_transfers(transfers), m_dialogs(dialogs), m_connectionName(connectionName)
{
}

PrintRun::Result PrintRun::run(const QString& workbookFolder, const QString& fileNamePrefix)
{
    // A window keeps taking events while a transfer runs; a second run would move this run's tables.
    if (m_running)
        return {};
    m_running = true;
    m_last = Result{};
    m_last.workbookFolder = workbookFolder;
    m_last.fileNamePrefix = fileNamePrefix;
    emit started();
    const auto end = qScopeGuard([this] {
        m_running = false;
        emit ended();
    });

    DocumentAssembly::Steps steps;
    steps.fetchTemplate = [this](const QString& from, const QString& to) {
        return m_transfers.fetchTemplate(from, to);
    };
    steps.showPath = [this](const QString& path) { emit workbookFetched(path); };
    steps.progress = [this](int number, int total, const QString& templateName) {
        emit workbookStarted(number, total, templateName);
    };
    steps.produceWorkbook = [this](const QString& path, const SecondDrug& secondDrug) {
        return produceWorkbook(path, secondDrug);
    };
    DocumentAssembly assembly(m_data, std::move(steps));
    assembly.printWorkbooks(fileNamePrefix, workbookFolder);
    m_last.fileNamePrefix = assembly.fileNamePrefix();
    m_last.planned = assembly.plannedWorkbooks();
    m_last.unprinted = assembly.unprintedTemplates();
    return m_last;
}

bool PrintRun::produceWorkbook(const QString& path, const SecondDrug& secondDrug)
{
    if (!m_engine)
        throw UserError(QStringLiteral("No spreadsheet program is set up to print with."));
    const WorkbookDefinition definition = WorkbookInputs::definition(m_data.definitions);
    WorkbookFiller filler(*m_engine, &m_dialogs);
    return filler.produceWorkbook(path, definition, WorkbookInputs::values(m_data, secondDrug),
                                  WorkbookInputs::hostLookups(m_connectionName, m_data.library()));
}
