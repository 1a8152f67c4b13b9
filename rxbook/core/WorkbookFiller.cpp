#include "rxbook/core/WorkbookFiller.h"
#include "shared/core/HostText.h"

#include "rxbook/core/CellAddress.h"
#include "rxbook/core/ProgramStart.h"
#include "shared/core/Dialogs.h"
#include "shared/core/StepTimes.h"
#include "shared/core/UserError.h"

#include <vector>

namespace {

// A ton, for the total quantity of a load given in tons.
constexpr double kPoundsPerTon = 2000;

QDateTime vfdExpiryDate(const WorkbookValues& values, const WorkbookLookups& lookups)
{
    try {
        if (lookups.vfdExpiry) {
            const QDateTime date = lookups.vfdExpiry(values.HFCNO, values.DFLIC);
            if (date.isValid())
                return date;
        }
    } catch (...) {
        // The host could not tell; the form gets today's date and time, without a message.
    }
    return QDateTime::currentDateTime();
}

QString manufacturerName(const WorkbookValues& values, const WorkbookLookups& lookups)
{
    try {
        if (lookups.manufacturer)
            return lookups.manufacturer(values.HFLC);
    } catch (...) {
        // The host could not tell; the form says so in the manufacturer's cell.
    }
    return WorkbookFiller::manufacturerError();
}

// What to do about a template the engine refused.
QString adviceFor(WorkbookRefused::Cause cause)
{
    switch (cause) {
    case WorkbookRefused::Cause::Damaged:
    case WorkbookRefused::Cause::RepairedByOffice:
        return QStringLiteral("The template on the host needs replacing with a whole copy.");
    case WorkbookRefused::Cause::NotAWorkbook:
        return QStringLiteral("The template on the host needs replacing with the workbook it should be.");
    case WorkbookRefused::Cause::PasswordProtected:
        return QStringLiteral("The template on the host needs saving again without a password to open it.");
    }
    return {};
}

QString refusalMessage(const WorkbookRefused& e, const QString& templatePath, const QString& copy)
{
    if (templatePath.isEmpty())
        return QStringLiteral("%1 It was neither filled, saved nor printed. %2").arg(e.text(), adviceFor(e.cause()));
    return QStringLiteral("The template %1 on the host %2: %3. Its copy %4 was neither filled, saved nor printed. %5")
        .arg(templatePath, WorkbookRefused::causeText(e.cause()), e.detail(), copy, adviceFor(e.cause()));
}

// How far a failed workbook got, named with its template, after the failure's own text.
enum class Stage { Filling, Saving, Printing };

QString whereItStopped(Stage stage, const QString& templatePath, const QString& copy)
{
    if (templatePath.isEmpty())
        return {};
    switch (stage) {
    case Stage::Filling:
        return QStringLiteral(" (Template %1 on the host; its copy %2 was neither saved nor printed.)")
            .arg(templatePath, copy);
    case Stage::Saving:
        return QStringLiteral(" (Template %1 on the host; its copy %2 was not printed.)").arg(templatePath, copy);
    case Stage::Printing:
        return QStringLiteral(" (Template %1 on the host; its copy %2 was saved but not printed.)")
            .arg(templatePath, copy);
    }
    return {};
}

} // namespace

WorkbookFiller::WorkbookFiller(SpreadsheetEngine& engine, Dialogs* dialogs, OpenForUser openForUser)
    : m_engine(engine), m_dialogs(dialogs), m_openForUser(std::move(openForUser))
{
    if (!m_openForUser)
        m_openForUser = [](const QString& path) { openInSpreadsheetProgram(path); };
}

bool WorkbookFiller::produceWorkbook(const QString& path, const WorkbookDefinition& definition,
                                     const WorkbookValues& values, const WorkbookLookups& lookups)
{
    // Not guarded: without a spreadsheet program no workbook can be made, and the caller ends the run.
    m_engine.start();
    steptimes::mark(QStringLiteral("office ready"));
    struct CloseAtEnd
    {
        SpreadsheetEngine& engine;
        ~CloseAtEnd() { engine.quit(); }
    } closeAtEnd{m_engine};

    // One row per cell of the definition, in the order they are written. A value of std::nullopt writes
    // nothing; the manufacturer is asked for every workbook, whether or not the template has its cell.
    using Value = std::function<std::optional<CellValue>()>;
    struct CellWrite
    {
        const char* label;
        std::optional<QString> WorkbookDefinition::*cell;
        const char* column;
        Value value;
        bool askedAlways = false;
    };
    const auto always = [](CellValue value) { return Value([value] { return std::optional<CellValue>(value); }); };
    const std::vector<CellWrite> cells{
        {"Cell for BBCSNM ", &WorkbookDefinition::BBCSNM, "BBCSNM", always(values.HFCSNM)},
        {"Cell for BBFEDN ", &WorkbookDefinition::BBFEDN, "BBFEDN", always(values.HFFEDN)},
        {"Cell for BBINV ", &WorkbookDefinition::BBINV, "BBINV", always(values.HFINV)},
        {"Cell for BBDATE ", &WorkbookDefinition::BBDATE, "BBDATE", always(values.HFDATE.startOfDay())},
        // A scale weight counts when its whole pounds are above zero; otherwise the load size in tons.
        {"Cell for BBTQTY ", &WorkbookDefinition::BBTQTY, "BBTQTY",
         always(static_cast<qint64>(values.HFSCWT) > 0 ? values.HFSCWT : values.HFLDSZ * kPoundsPerTon)},
        {"Cell for BBDLBS ", &WorkbookDefinition::BBDLBS, "BBDLBS", always(values.DFTQTY)},
        {"Cell for BBDRUG ", &WorkbookDefinition::BBDRUG, "BBDRUG", always(values.DGANAM)},
        {"Cell for BBGRAM ", &WorkbookDefinition::BBGRAM, "BBGRAM", always(values.DGLBS)},
        // The host is asked only for a line with a licence and a template with the cell.
        {"Cell for BBVFDDT", &WorkbookDefinition::BBVFDDT, "BBVFDDT",
         [&]() -> std::optional<CellValue> {
             if (values.DFLIC.trimmed().isEmpty())
                 return std::nullopt;
             return vfdExpiryDate(values, lookups);
         }},
        {"Cell for BBDLBS2 ", &WorkbookDefinition::BBDLBS2, "BBDLBS2",
         [&]() -> std::optional<CellValue> {
             if (values.secondDrug.quantity <= 0)
                 return std::nullopt;
             return values.secondDrug.quantity;
         }},
        {"Cell for BBDRUG2 ", &WorkbookDefinition::BBDRUG2, "BBDRUG2",
         [&]() -> std::optional<CellValue> {
             if (values.secondDrug.description.isEmpty())
                 return std::nullopt;
             return values.secondDrug.description;
         }},
        {"Cell for BBGRAM2 ", &WorkbookDefinition::BBGRAM2, "BBGRAM2",
         [&]() -> std::optional<CellValue> {
             if (values.secondDrug.grams == 0)
                 return std::nullopt;
             return values.secondDrug.grams;
         }},
        {"Cell for BBMANF ", &WorkbookDefinition::BBMANF, "BBMANF",
         [&]() -> std::optional<CellValue> { return hosttext::trimmedOfControls(manufacturerName(values, lookups)); },
         true},
    };

    QString label;
    Stage stage = Stage::Filling;
    try {
        m_engine.open(path);
        steptimes::mark(QStringLiteral("opened"));
        for (const CellWrite& cell : cells) {
            std::optional<CellValue> value;
            if (cell.askedAlways)
                value = cell.value();
            // The label becomes the current one, then the stored reference is converted; empty: no such cell.
            label = QString::fromLatin1(cell.label);
            const std::optional<QString>& stored = definition.*cell.cell;
            if (!stored)
                throw UserError(
                    QStringLiteral("The workbook definition has no column %1.").arg(QLatin1String(cell.column)));
            const QString ref = cellAddress(*stored);
            if (ref.isEmpty())
                continue;
            if (!cell.askedAlways)
                value = cell.value();
            if (value)
                m_engine.write(ref, *value);
        }
        steptimes::mark(QStringLiteral("filled"));
        stage = Stage::Saving;
        m_engine.save();
        steptimes::mark(QStringLiteral("saved"));
        stage = Stage::Printing;
        m_engine.printActiveSheet();
        steptimes::mark(QStringLiteral("printed"));
        return true;
    } catch (const WorkbookRefused& e) {
        if (m_dialogs)
            m_dialogs->showMessage(refusalMessage(e, definition.BBPATH, path));
        m_openForUser(path);
    } catch (const std::exception& e) {
        if (m_dialogs)
            m_dialogs->showMessage(label + errorText(e) + whereItStopped(stage, definition.BBPATH, path));
        m_openForUser(path);
    } catch (...) {
        if (m_dialogs)
            m_dialogs->showMessage(label + QStringLiteral("Unknown error"));
        m_openForUser(path);
    }
    return false;
}
