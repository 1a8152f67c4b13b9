/*
 * Gathers the inputs of one workbook from the tables already loaded and from two host procedures.
 * definition() takes the cell references of the current definition row, and values() takes the
 * figures of the current header, detail and drug rows. hostLookups() returns functions that call
 * the procedures later, when the caller needs an answer. Nothing here moves a table to another
 * row, so the caller must position the tables first.
 */
#include "WorkbookInputs.h"

#include "HostError.h"
#include "InvoiceData.h"
#include "cwbx/OdbcCall.h"

#include <QSqlDatabase>

namespace {

// No value means that the table lacks the column. A column that is there but null gives an empty
// string, so a caller can tell the two cases apart.
std::optional<QString> reference(const MemTable& table, const char* column)
{
    if (table.columnIndex(QLatin1String(column)) < 0)
        return std::nullopt;
    return table.field(QLatin1String(column)).toString();
}

// A value of the current row; a column the table lacks reads as empty, like a null field.
QVariant field(const MemTable& table, const char* column)
{
    if (table.columnIndex(QLatin1String(column)) < 0)
        return {};
    return table.field(QLatin1String(column));
}

// A procedure of the data library, called on the program's connection.
cwbx::OdbcCall procedureCall(const QString& connectionName, const QString& library, const QString& procedure,
                             int parameters)
{
    // One mark per parameter: 3 parameters give "CALL LIB.VFDEXPIREDT(?,?,?)" for a library LIB.
    QStringList marks;
    for (int i = 0; i < parameters; ++i)
        marks << QStringLiteral("?");
    // The false keeps this lookup from opening the connection, so it must be open already.
    return cwbx::OdbcCall(QSqlDatabase::database(connectionName, false),
                          QStringLiteral("CALL %1.%2(%3)").arg(library, procedure, marks.join(QLatin1Char(','))));
}

} // namespace

namespace WorkbookInputs {

WorkbookDefinition definition(const MemTable& DefData)
{
    WorkbookDefinition d;
    d.BBCSNM = reference(DefData, "BBCSNM");
    d.BBFEDN = reference(DefData, "BBFEDN");
    d.BBINV = reference(DefData, "BBINV");
    d.BBDATE = reference(DefData, "BBDATE");
    d.BBTQTY = reference(DefData, "BBTQTY");
    d.BBDLBS = reference(DefData, "BBDLBS");
    d.BBDRUG = reference(DefData, "BBDRUG");
    d.BBGRAM = reference(DefData, "BBGRAM");
    d.BBVFDDT = reference(DefData, "BBVFDDT");
    d.BBDLBS2 = reference(DefData, "BBDLBS2");
    d.BBDRUG2 = reference(DefData, "BBDRUG2");
    d.BBGRAM2 = reference(DefData, "BBGRAM2");
    d.BBMANF = reference(DefData, "BBMANF");
    return d;
}

WorkbookValues values(InvoiceData& data, int dgqty2, const QString& dgdesc2, double dggrams2)
{
    WorkbookValues v;
    const MemTable& header = data.HdrData;
    // A missing column or a null field ends as 0, an empty text or an invalid date, because that
    // is what an empty QVariant converts to.
    v.HFCNO = field(header, "HFCNO").toLongLong();
    v.HFLC = field(header, "HFLC").toLongLong();
    v.HFCSNM = field(header, "HFCSNM").toString();
    v.HFFEDN = field(header, "HFFEDN").toString();
    v.HFINV = field(header, "HFINV").toLongLong();
    v.HFDATE = field(header, "HFDATE").toDate();
    v.HFSCWT = field(header, "HFSCWT").toDouble();
    v.HFLDSZ = field(header, "HFLDSZ").toDouble();
    const MemTable& line = data.DtlData;
    v.DFTQTY = field(line, "DFTQTY").toDouble();
    v.DFLIC = field(line, "DFLIC#").toString();
    const MemTable& drug = data.DrugData;
    v.DGANAM = field(drug, "DGANAM").toString();
    v.DGLBS = field(drug, "DGLBS").toDouble();
    v.dgqty2 = dgqty2;
    v.dgdesc2 = dgdesc2;
    v.dggrams2 = dggrams2;
    return v;
}

WorkbookLookups hostLookups(const QString& connectionName, const QString& library)
{
    WorkbookLookups lookups;
    // The names are captured by copy, so the functions stay usable after this call returns.
    lookups.vfdExpiry = [connectionName, library](qint64 customer, const QString& licence) {
        cwbx::OdbcCall call = procedureCall(connectionName, library, QStringLiteral("VFDEXPIREDT"), 3);
        // The parameter is a 32-bit INTEGER, so the number must not exceed 2147483647.
        call.bindInteger(static_cast<qint32>(customer), cwbx::OdbcCall::Direction::In);
        call.bindChar(licence, kLicenceLength, cwbx::OdbcCall::Direction::In);
        // Today's date goes in and the answer comes back in the same parameter, read below as
        // index 2 because the indexes start at 0.
        call.bindDate(QDate::currentDate(), cwbx::OdbcCall::Direction::InOut);
        call.execute();
        const QDate date = call.date(2);
        if (!date.isValid())
            throw HostError(QStringLiteral("VFDEXPIREDT returned no date"));
        return date.startOfDay();
    };
    lookups.manufacturer = [connectionName, library](qint64 location) {
        cwbx::OdbcCall call = procedureCall(connectionName, library, QStringLiteral("LOCNAME"), 2);
        call.bindInteger(static_cast<qint32>(location), cwbx::OdbcCall::Direction::In);
        // The empty text fills the INOUT parameter on the way in; the name is read back from it at
        // index 1.
        call.bindChar(QString(), kLocationNameLength, cwbx::OdbcCall::Direction::InOut);
        call.execute();
        return call.text(1);
    };
    return lookups;
}

} // namespace WorkbookInputs
