#include "WorkbookInputs.h"

#include "HostError.h"
#include "InvoiceData.h"
#include "cwbx/OdbcConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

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

QString callErrorText(const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    QString text = error.text().trimmed();
    if (!error.nativeErrorCode().isEmpty() && !text.contains(error.nativeErrorCode()))
        text += QStringLiteral(" (%1)").arg(error.nativeErrorCode());
    return text;
}

// A procedure call on the program's connection; throws with the host's text when it fails.
QSqlQuery prepareCall(const QString& connectionName, const QString& library, const QString& procedure, int parameters)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen())
        throw HostError(QStringLiteral("%1: the host connection is not open").arg(procedure));
    QSqlQuery call(db);
    QStringList marks;
    for (int i = 0; i < parameters; ++i)
        marks << QStringLiteral("?");
    if (!cwbx::prepareStatement(call,
                                QStringLiteral("CALL %1.%2(%3)").arg(library, procedure, marks.join(QLatin1Char(',')))))
        throw HostError(callErrorText(call));
    return call;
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
    lookups.vfdExpiry = [connectionName, library](qint64 customer, const QString& licence) {
        QSqlQuery call = prepareCall(connectionName, library, QStringLiteral("VFDEXPIREDT"), 3);
        call.bindValue(0, static_cast<int>(customer));
        call.bindValue(1, licence);
        call.bindValue(2, QDate::currentDate(), QSql::InOut);
        if (!call.exec())
            throw HostError(callErrorText(call));
        const QVariant returned = call.boundValue(2);
        QDate date = returned.toDate();
        if (!date.isValid())
            date = QDate::fromString(returned.toString().trimmed(), Qt::ISODate);
        if (!date.isValid())
            throw HostError(QStringLiteral("VFDEXPIREDT returned no date (%1)").arg(returned.toString()));
        return date.startOfDay();
    };
    lookups.manufacturer = [connectionName, library](qint64 location) {
        QSqlQuery call = prepareCall(connectionName, library, QStringLiteral("LOCNAME"), 2);
        call.bindValue(0, static_cast<int>(location));
        // The INOUT buffer is sized from the bound value: the full 256 characters go in.
        call.bindValue(1, QString(kLocationNameLength, QLatin1Char(' ')), QSql::InOut);
        if (!call.exec())
            throw HostError(callErrorText(call));
        return call.boundValue(1).toString();
    };
    return lookups;
}

} // namespace WorkbookInputs
