/*
 * Turns the current rows of the host tables into the plain structs that WorkbookFiller works on,
 * and wraps two stored procedures as its lookups. The definition and the values are copied at
 * once, so the tables must stand on the right rows when they are taken; the lookups reach the host
 * only when the filler calls them. A missing column stays visible in a cell reference, but reads
 * as empty in a value.
 */
#include "rxbook/core/WorkbookInputs.h"

#include "rxbook/core/InvoiceData.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcCall.h"

#include <QSqlDatabase>

namespace {

std::optional<QString> reference(const MemTable& table, const char* column)
{
    // A missing column and a blank reference must stay distinct: the filler stops with an error on
    // std::nullopt, but skips the cell for a blank.
    if (table.columnIndex(QLatin1String(column)) < 0)
        return std::nullopt;
    return table.field(QLatin1String(column)).toString();
}

// A value of the current row; a column the table lacks reads as empty, like a null field.
QVariant field(const MemTable& table, const char* column)
{
    // The invalid QVariant converts to an empty text, 0 or an invalid date. Without HFSCWT, for
    // example, the weight is 0 and the filler uses the load size: 3 tons give 6000.
    if (table.columnIndex(QLatin1String(column)) < 0)
        return {};
    return table.field(QLatin1String(column));
}

// A procedure of the data library, called on the program's connection.
ibmi::OdbcCall procedureCall(const QString& connectionName, const QString& library, const QString& procedure,
                             int parameters)
{
    QStringList marks;
    for (int i = 0; i < parameters; ++i)
        marks << QStringLiteral("?");
    // Three parameters give "CALL library.procedure(?,?,?)", so the caller must bind exactly that
    // many, in order. The false keeps Qt from opening a closed connection here.
    return ibmi::OdbcCall(QSqlDatabase::database(connectionName, false),
                          QStringLiteral("CALL %1.%2(%3)").arg(library, procedure, marks.join(QLatin1Char(','))));
}

} // namespace

namespace WorkbookInputs {

WorkbookDefinition definition(const MemTable& definitions)
{
    WorkbookDefinition d;
    // Read with field() and not reference(): the path only serves messages, so a missing column
    // leaves it empty and does not stop the filling.
    d.BBPATH = field(definitions, "BBPATH").toString().trimmed();
    d.BBCSNM = reference(definitions, "BBCSNM");
    d.BBFEDN = reference(definitions, "BBFEDN");
    d.BBINV = reference(definitions, "BBINV");
    d.BBDATE = reference(definitions, "BBDATE");
    d.BBTQTY = reference(definitions, "BBTQTY");
    d.BBDLBS = reference(definitions, "BBDLBS");
    d.BBDRUG = reference(definitions, "BBDRUG");
    d.BBGRAM = reference(definitions, "BBGRAM");
    d.BBVFDDT = reference(definitions, "BBVFDDT");
    d.BBDLBS2 = reference(definitions, "BBDLBS2");
    d.BBDRUG2 = reference(definitions, "BBDRUG2");
    d.BBGRAM2 = reference(definitions, "BBGRAM2");
    d.BBMANF = reference(definitions, "BBMANF");
    return d;
}

WorkbookValues values(InvoiceData& data, const SecondDrug& secondDrug)
{
    WorkbookValues v;
    const MemTable& header = data.header;
    v.HFCNO = field(header, "HFCNO").toLongLong();
    v.HFLC = field(header, "HFLC").toLongLong();
    v.HFCSNM = field(header, "HFCSNM").toString();
    v.HFFEDN = field(header, "HFFEDN").toString();
    v.HFINV = field(header, "HFINV").toLongLong();
    v.HFDATE = field(header, "HFDATE").toDate();
    v.HFSCWT = field(header, "HFSCWT").toDouble();
    v.HFLDSZ = field(header, "HFLDSZ").toDouble();
    const MemTable& line = data.drugLines;
    v.DFTQTY = field(line, "DFTQTY").toDouble();
    v.DFLIC = field(line, "DFLIC#").toString();
    const MemTable& drug = data.drugMaster;
    v.DGANAM = field(drug, "DGANAM").toString();
    v.DGLBS = field(drug, "DGLBS").toDouble();
    v.secondDrug = secondDrug;
    return v;
}

WorkbookLookups hostLookups(const QString& connectionName, const QString& library)
{
    WorkbookLookups lookups;
    // Names are captured by value, so the lookups may outlive the arguments; the connection is
    // looked up by its name at each call.
    lookups.vfdExpiry = [connectionName, library](qint64 customer, const QString& licence) {
        ibmi::OdbcCall call = procedureCall(connectionName, library, QStringLiteral("VFDEXPIREDT"), 3);
        call.bindInteger(static_cast<qint32>(customer), ibmi::OdbcCall::Direction::In);
        call.bindChar(licence, kLicenceLength, ibmi::OdbcCall::Direction::In);
        call.bindDate(QDate::currentDate(), ibmi::OdbcCall::Direction::InOut);
        call.execute();
        // Results are counted from 0: the date is the third parameter bound.
        const QDate date = call.date(2);
        // Throwing makes the filler fall back to the current date and time; a date the host did
        // return is written as the start of its day.
        if (!date.isValid())
            throw UserError(QStringLiteral("VFDEXPIREDT returned no date"));
        return date.startOfDay();
    };
    lookups.manufacturer = [connectionName, library](qint64 location) {
        ibmi::OdbcCall call = procedureCall(connectionName, library, QStringLiteral("LOCNAME"), 2);
        call.bindInteger(static_cast<qint32>(location), ibmi::OdbcCall::Direction::In);
        call.bindChar(QString(), kLocationNameLength, ibmi::OdbcCall::Direction::InOut);
        call.execute();
        // Returned unchanged; the filler trims the padding and control characters before writing
        // the cell.
        return call.text(1);
    };
    return lookups;
}

} // namespace WorkbookInputs
