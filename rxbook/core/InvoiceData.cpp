/*
 * Loads one invoice's data from the host into in-memory tables and asks a host procedure whether
 * two of its drugs share a template. readInvoice closes the per-invoice tables, then fills them in
 * a fixed order: definitions, header, drug lines, drug master. That order decides which tables are
 * open after a failure. The combination step runs last, because it needs the loaded header row and
 * the number of drug lines. findDrug and findDefinition then search the loaded tables without
 * going back to the host.
 */
#include "rxbook/core/InvoiceData.h"

#include "shared/core/Dialogs.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcCall.h"
#include "shared/host/OdbcConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kMultidrugPrefix = QStringLiteral("Multidrug Stored Procedure ");

// The native code is appended only when the driver's text does not already hold it, so the user
// does not read it twice.
QString sqlErrorText(const QSqlError& error)
{
    QString text = error.text().trimmed();
    if (!error.nativeErrorCode().isEmpty() && !text.contains(error.nativeErrorCode()))
        text += QStringLiteral(" (%1)").arg(error.nativeErrorCode());
    return text;
}

// A number of the invoice key; the header query fails on anything else.
qlonglong keyNumber(const QString& text, const char* what)
{
    bool ok = false;
    // Empty or all-blank text leaves ok false as well, so a blank key field ends in the error
    // below.
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw UserError(QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what)));
    return n;
}

// The date as one decimal number: 5 January 2020 gives 20200000 + 100 + 5 = 20200105.
int yyyymmdd(const QDate& d)
{
    return d.year() * 10000 + d.month() * 100 + d.day();
}

} // namespace

InvoiceData::InvoiceData(const QString& connectionName, Dialogs& dialogs)
    : m_connectionName(connectionName), m_dialogs(dialogs)
{
    // MemTable keeps the index names when it is closed, so setting them once here serves every
    // later load.
    definitions.setIndex({QStringLiteral("BBPATH")});
    drugMaster.setIndex({QStringLiteral("DGITEM"), QStringLiteral("DGRATE")});
}

void InvoiceData::openQuery(MemTable& table, const QString& sql, const QVariantList& parameters)
{
    // The false keeps Qt from opening the connection here; the caller must have it open already.
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!ibmi::prepareStatement(query, sql))
        throw UserError(sqlErrorText(query.lastError()));
    // Values are bound by position, so the list must follow the order of the question marks in the
    // statement.
    for (qsizetype i = 0; i < parameters.size(); ++i)
        query.bindValue(static_cast<int>(i), parameters.at(i));
    if (!query.exec())
        throw UserError(sqlErrorText(query.lastError()));
    table.load(query);
}

void InvoiceData::closeTables()
{
    definitions.close();
    header.close();
    drugLines.close();
    drugMaster.close();
}

void InvoiceData::readDrugMaster()
{
    // Closed before the query, so that a failure leaves the table closed instead of showing the
    // old rows.
    drugMaster.close();
    openQuery(drugMaster,
              QStringLiteral("Select * from %1 WHERE DGDGTMP <> ' '").arg(qualified(QStringLiteral("UFPDRUGS"))));
}

void InvoiceData::readInvoice(const QString& customer, const QString& invoice, const QDate& date,
                              const QString& location)
{
    try {
        closeTables();

        openQuery(definitions, QStringLiteral("Select * from %1").arg(qualified(QStringLiteral("UFBBDEF"))));

        // Both queries below use this order. A bad number throws here, after the definitions were
        // loaded, so that table stays open and the other three stay closed.
        const QVariantList key{keyNumber(customer, "customer number"), keyNumber(invoice, "invoice number"),
                               keyNumber(location, "location number"), date};
        openQuery(header,
                  QStringLiteral("SELECT HFCNO, HFINV, HFLC, HFDATE, HFSPLT, HFMXLC, HFTRAN, HFARINV, HFCSNM, "
                                 "HFADDR, HFFLOC, HFFEDN, HFSCWT, HFSCTK, HFBHSZ, HFLDSZ, HFDGID, HFDRUG, HFDRQU, "
                                 "HFUSID, HFPSDT, HFPSTM, HFBLEND, \"HFLOT#\" FROM %1 "
                                 "WHERE HFCNO = ? AND HFINV = ? AND HFLC = ? AND HFDATE = ?")
                      .arg(qualified(QStringLiteral("UFHFTRN"))),
                  key);

        openQuery(drugLines,
                  QStringLiteral("SELECT DFCNO, DFINV, DFLC, DFDATE, DFSPLT, DFSEQ, DFITEM, DFRITM, DFDESC, DFQTY, "
                                 "DFUM, DFTQTY, DFSIQU, DFRTQU, DFUPR, DFCTUP, DFUCST, DFAMT, DFCODE, DFURAT, "
                                 "DFCGCD, DFMXITM, \"DFLIC#\", DFCAT, DFRND, DFLOTCD FROM %1 "
                                 "WHERE DFCNO = ? AND DFINV = ? AND DFLC = ? AND DFDATE = ? "
                                 "AND DFITEM IN (SELECT DGITEM FROM %2 WHERE DGDGTMP <> ' ')")
                      .arg(qualified(QStringLiteral("UFDFTRN")), qualified(QStringLiteral("UFPDRUGS"))),
                  key);

        openQuery(drugMaster,
                  QStringLiteral("SELECT DGITEM, DGANML, DGANAM, DGCNAM, DGMEAS, DGDOSE, DGLBS, DGPRMP, DGQUADD, "
                                 "DGRND, DGRATE, DGWDRW, DGBWGT, DGWARN, DGBK1, DGDGTMP, DGPCT, DGPCT1, DGPCT2, "
                                 "DGPCT3, DGPCT4, DGUNITS, DGUNIT2 FROM %1 WHERE DGDGTMP <> ' '")
                      .arg(qualified(QStringLiteral("UFPDRUGS"))));

        // Cleared only once all four tables are loaded. Without this, an invoice with fewer than
        // two drug lines would keep the previous invoice's combination.
        firstDrugItem.clear();
        secondDrugItem.clear();
        templatePath.clear();

        // A combination takes two drugs, and drugLines holds only lines whose drug has a template.
        // readCombination catches its own errors, so the positioning below still runs.
        if (drugLines.rowCount() >= 2)
            readCombination();
        header.first();
        drugLines.first();
        drugMaster.first();
        definitions.first();
    } catch (const std::exception&) {
        // The workbook step reports the tables that stayed closed; nothing is shown here.
    }
}

void InvoiceData::readCombination()
{
    try {
        // If this query fails, the procedure is not called for this invoice, and the next invoice
        // tries the query again.
        if (!combinations.isOpen())
            openQuery(combinations, QStringLiteral("Select * from %1").arg(qualified(QStringLiteral("UFBBCMB"))));

        header.first();
        // With no header row, field throws, and the catch below shows the message without calling
        // the procedure.
        const QVariant customer = header.field(QStringLiteral("HFCNO"));
        const QVariant invoice = header.field(QStringLiteral("HFINV"));
        const QVariant location = header.field(QStringLiteral("HFLC"));
        const QDate date = header.field(QStringLiteral("HFDATE")).toDate();

        using Direction = ibmi::OdbcCall::Direction;
        ibmi::OdbcCall call(QSqlDatabase::database(m_connectionName, false),
                            QStringLiteral("CALL %1(?,?,?,?,?,?,?)").arg(qualified(QStringLiteral("MULTIDRUGX"))));
        // The order of the binds fixes the parameter numbers, counted from 0: the two items are 4
        // and 5, the path is 6.
        call.bindInteger(customer.toInt(), Direction::InOut);
        call.bindInteger(invoice.toInt(), Direction::InOut);
        call.bindInteger(location.toInt(), Direction::InOut);
        call.bindInteger(yyyymmdd(date), Direction::InOut);
        call.bindChar(QString(), kItemParameterLength, Direction::InOut);
        call.bindChar(QString(), kItemParameterLength, Direction::InOut);
        call.bindChar(QString(), kPathParameterLength, Direction::InOut);
        // Counted before execute, so that a call that throws is included.
        ++m_multidrugCalls;
        call.execute();
        // A CHAR path comes back blank-padded to its declared length; all blanks is "no combination".
        templatePath = call.text(6);
        // Only blanks at the end are removed; trimmed() would also take leading ones.
        while (templatePath.endsWith(QLatin1Char(' ')))
            templatePath.chop(1);
        // The trailing blanks stay because findDrug compares them too.
        firstDrugItem = call.text(4).left(kItemLength);
        secondDrugItem = call.text(5).left(kItemLength);
    } catch (const std::exception& e) {
        m_dialogs.showError(kMultidrugPrefix + errorText(e));
    }
}

bool InvoiceData::findDrug(const QString& item, const QString& rate)
{
    // With rows (A,1), (A,3), (B,1), a search for (A,2) stops at (A,3) and succeeds. A search for
    // (A,4) stops at (B,1) and returns false, yet leaves the table positioned there.
    const int row = drugMaster.findNearest({item, rate});
    return row >= 0 && drugMaster.value(row, QStringLiteral("DGITEM")).toString() == item;
}

bool InvoiceData::findDefinition(const QString& path)
{
    // A miss leaves the current row of definitions where it was.
    return definitions.findKey({path}) >= 0;
}
