#include "rxbook/core/WorkbookFiller.h"
#include "shared/core/HostText.h"

#include "rxbook/core/CellAddress.h"
#include "rxbook/core/ProgramStart.h"
#include "shared/core/Dialogs.h"
#include "shared/core/StepTimes.h"
#include "shared/core/UserError.h"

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
    }
    return WorkbookFiller::manufacturerError();
}

} // namespace

WorkbookFiller::WorkbookFiller(SpreadsheetEngine& engine, Dialogs* dialogs, OpenForUser openForUser)
    : m_engine(engine), m_dialogs(dialogs), m_openForUser(std::move(openForUser))
{
    if (!m_openForUser)
        m_openForUser = [](const QString& path) { startProgram(QStringLiteral("EXCEL"), path); };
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

    QString label;
    // The label becomes the current one, then the stored reference is converted; empty means "no such cell".
    auto target = [&label](const char* cellLabel, const std::optional<QString>& stored, const char* column) {
        label = QString::fromLatin1(cellLabel);
        if (!stored)
            throw UserError(QStringLiteral("The workbook definition has no column %1.").arg(QLatin1String(column)));
        return cellAddress(*stored);
    };

    try {
        m_engine.open(path);
        steptimes::mark(QStringLiteral("opened"));
        QString ref;
        if (!(ref = target("Cell for BBCSNM ", definition.BBCSNM, "BBCSNM")).isEmpty())
            m_engine.write(ref, values.HFCSNM);
        if (!(ref = target("Cell for BBFEDN ", definition.BBFEDN, "BBFEDN")).isEmpty())
            m_engine.write(ref, values.HFFEDN);
        if (!(ref = target("Cell for BBINV ", definition.BBINV, "BBINV")).isEmpty())
            m_engine.write(ref, values.HFINV);
        if (!(ref = target("Cell for BBDATE ", definition.BBDATE, "BBDATE")).isEmpty())
            m_engine.write(ref, values.HFDATE.startOfDay());
        if (!(ref = target("Cell for BBTQTY ", definition.BBTQTY, "BBTQTY")).isEmpty()) {
            // A scale weight counts when its whole pounds are above zero; otherwise the load size in tons.
            const bool weighed = static_cast<qint64>(values.HFSCWT) > 0;
            m_engine.write(ref, weighed ? values.HFSCWT : values.HFLDSZ * kPoundsPerTon);
        }
        if (!(ref = target("Cell for BBDLBS ", definition.BBDLBS, "BBDLBS")).isEmpty())
            m_engine.write(ref, values.DFTQTY);
        if (!(ref = target("Cell for BBDRUG ", definition.BBDRUG, "BBDRUG")).isEmpty())
            m_engine.write(ref, values.DGANAM);
        if (!(ref = target("Cell for BBGRAM ", definition.BBGRAM, "BBGRAM")).isEmpty())
            m_engine.write(ref, values.DGLBS);
        if (!(ref = target("Cell for BBVFDDT", definition.BBVFDDT, "BBVFDDT")).isEmpty() &&
            !values.DFLIC.trimmed().isEmpty())
            m_engine.write(ref, vfdExpiryDate(values, lookups));
        if (!(ref = target("Cell for BBDLBS2 ", definition.BBDLBS2, "BBDLBS2")).isEmpty() &&
            values.secondDrug.quantity > 0)
            m_engine.write(ref, values.secondDrug.quantity);
        if (!(ref = target("Cell for BBDRUG2 ", definition.BBDRUG2, "BBDRUG2")).isEmpty() &&
            !values.secondDrug.description.isEmpty())
            m_engine.write(ref, values.secondDrug.description);
        if (!(ref = target("Cell for BBGRAM2 ", definition.BBGRAM2, "BBGRAM2")).isEmpty() &&
            values.secondDrug.grams != 0)
            m_engine.write(ref, values.secondDrug.grams);
        // Asked for every workbook, whether or not the template has a manufacturer cell.
        const QString manufacturer = manufacturerName(values, lookups);
        if (!(ref = target("Cell for BBMANF ", definition.BBMANF, "BBMANF")).isEmpty())
            m_engine.write(ref, hosttext::trimmedOfControls(manufacturer));
        steptimes::mark(QStringLiteral("filled"));
        m_engine.save();
        steptimes::mark(QStringLiteral("saved"));
        m_engine.printActiveSheet();
        steptimes::mark(QStringLiteral("printed"));
        return true;
    } catch (const std::exception& e) {
        if (m_dialogs)
            m_dialogs->showMessage(label + errorText(e));
        m_openForUser(path);
    } catch (...) {
        if (m_dialogs)
            m_dialogs->showMessage(label + QStringLiteral("Unknown error"));
        m_openForUser(path);
    }
    return false;
}
