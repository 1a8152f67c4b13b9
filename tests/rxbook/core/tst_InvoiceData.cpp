/*
 * Reads invoices over ODBC into InvoiceData's in-memory tables and checks when the MULTIDRUGX
 * procedure is called and what becomes of its answer. A test takes a key string from the
 * environment, sets the library, lets open parse the key and call readInvoice, then looks at the
 * tables, the combination strings and the recorded dialogs. All tests share one named connection,
 * which initTestCase opens and cleanupTestCase removes, but each has its own InvoiceData. Two
 * tests read from pg_temp instead, which makeSessionLibrary must fill before open, so they can
 * choose the procedure's answer or make it fail.
 */
#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/InvoiceKey.h"
#include "support/HostEnv.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {
// InvoiceData gets this name, and exec and recordedCall look up the same connection by it. They
// must share one session, because temporary tables are visible only in the session that made them.
const QString kConnection = QStringLiteral("tst_InvoiceData");
// What makeSessionLibrary drops and copies on each call. UFBBCMB is the one whose copy is
// optional.
const QString kTables[] = {QStringLiteral("UFBBDEF"), QStringLiteral("UFHFTRN"), QStringLiteral("UFDFTRN"),
                           QStringLiteral("UFPDRUGS"), QStringLiteral("UFBBCMB")};
} // namespace

// Reading invoices of the simulated host into the in-memory tables.
class TestInvoiceData : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // The label completes the variable's name: COMBO reads RXHOST_INVOICE_COMBO. The key is text
    // of fixed columns, which some tests cut or overwrite by position.
    QString key(const char* label) const
    {
        return m_env.value(QStringLiteral("RXHOST_INVOICE_") + QLatin1String(label));
    }

    // Returns nothing, so a test sees a failed read only through the dialogs or through tables
    // that stayed closed.
    static void open(InvoiceData& data, const QString& parameter)
    {
        const InvoiceKey k = InvoiceKey::parse(parameter);
        data.readInvoice(k.customer, k.invoice, k.date, k.location);
    }

    // Logs the statement with the driver's error before returning false, since the QVERIFY around
    // a call would otherwise show no reason.
    static bool exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(kConnection));
        if (!q.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    }

    // A library of this session only (PostgreSQL's pg_temp): copies of the data library's tables, without
    // UFBBCMB unless asked, and a MULTIDRUGX that answers what the test wants and records what it got.
    static bool makeSessionLibrary(bool withCombinations, const QString& item1, const QString& item2,
                                   const QString& path)
    {
        // The session outlives a single test, so copies made by an earlier test or data row are
        // dropped before new ones are created.
        for (const QString& table : kTables) {
            if (!exec(QStringLiteral("DROP TABLE IF EXISTS pg_temp.%1").arg(table)))
                return false;
            // Skipped only after the drop: a UFBBCMB left from an earlier call would otherwise
            // still be found, and its query would not fail.
            if (table == QLatin1String("UFBBCMB") && !withCombinations)
                continue;
            // The one argument fills both places. The source is always COUDATA, whatever library
            // the environment names.
            if (!exec(QStringLiteral("CREATE TEMP TABLE %1 AS SELECT * FROM COUDATA.%1").arg(table)))
                return false;
        }
        // The calls table is kept between tests but emptied here, so recordedCall sees only calls
        // made since. The procedure stores its parameters before it overwrites them; the other way
        // round it would record its own answers. The three answers are pasted between single
        // quotes and so must contain none.
        return exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS calls (c integer, i integer, l integer, d integer, "
                                   "item1 text, item2 text, path text)")) &&
               exec(QStringLiteral("DELETE FROM pg_temp.calls")) &&
               exec(QStringLiteral("CREATE OR REPLACE PROCEDURE pg_temp.MULTIDRUGX(INOUT CUSTID INTEGER, INOUT ORDNBR "
                                   "INTEGER, INOUT LOC INTEGER, INOUT ORDDATEI INTEGER, INOUT ITEM1 CHAR(28), INOUT "
                                   "ITEM2 CHAR(28), INOUT SSPATH VARCHAR(256)) LANGUAGE plpgsql AS $$ BEGIN "
                                   "INSERT INTO pg_temp.calls VALUES (CUSTID, ORDNBR, LOC, ORDDATEI, ITEM1, ITEM2, "
                                   "SSPATH); ITEM1 := '%1'; ITEM2 := '%2'; SSPATH := '%3'; END $$")
                        .arg(item1, item2, path));
    }

    // Gives customer, invoice, location, date and the path's length in bytes, in that order. The
    // list is empty if nothing was recorded or if the query failed.
    static QVariantList recordedCall()
    {
        QSqlQuery q(QSqlDatabase::database(kConnection));
        if (!q.exec(QStringLiteral("SELECT c, i, l, d, octet_length(path) FROM pg_temp.calls")) || !q.next())
            return {};
        return {q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(), q.value(4).toInt()};
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kConnection);
        hostdatabase::open(db, {m_env.dataSource(), m_env.user(), m_env.password(), m_env.library()});
    }

    void cleanupTestCase()
    {
        QSqlDatabase::database(kConnection).close();
        // Qt wants no QSqlDatabase object of a connection left when it is removed. The one above
        // is a temporary that ends with its statement, and the one in initTestCase was local.
        QSqlDatabase::removeDatabase(kConnection);
    }

    void theHostCombinesOnlyInvoicesOfSeveralDrugLines_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("item1");
        QTest::addColumn<QString>("item2");
        QTest::addColumn<QString>("path");
        // When the procedure finds no pair, the items still come back as blanks of full length and
        // not as empty strings. Without a call they stay empty.
        const QString blanks(InvoiceData::kItemLength, QLatin1Char(' '));
        // The ingredient line of the single invoice is not a drug and is not read.
        QTest::addRow("one line") << QStringLiteral("SINGLE") << 1 << 0 << QString() << QString() << QString();
        QTest::addRow("three lines, no pair") << QStringLiteral("THREE") << 3 << 1 << blanks << blanks << QString();
        // Both items are 14 characters long with their blanks, one fewer than the 15 of DFITEM in
        // the detail lines.
        QTest::addRow("combined pair") << QStringLiteral("COMBO") << 3 << 1 << QStringLiteral("AUREO50       ")
                                       << QStringLiteral("TYLAN40       ")
                                       << m_env.templatePath(QStringLiteral("AUREO_TYLAN.xlsx"));
        // Only a drug without a template: the line is not read at all.
        QTest::addRow("no template") << QStringLiteral("NOTEMPLATE") << 0 << 0 << QString() << QString() << QString();
    }

    void theHostCombinesOnlyInvoicesOfSeveralDrugLines()
    {
        QFETCH(QString, label);
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(m_env.library());
        open(data, key(qPrintable(label)));

        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        // The header is found in every row, also where no drug line qualifies.
        QCOMPARE(data.header.rowCount(), 1);
        QTEST(data.drugLines.rowCount(), "lines");
        QTEST(data.multidrugCalls(), "calls");
        QTEST(data.firstDrugItem, "item1");
        QTEST(data.secondDrugItem, "item2");
        QTEST(data.templatePath, "path");
        QVERIFY(data.definitions.rowCount() >= 5);
        // UFBBCMB is opened only on the way to the procedure, so the table is open exactly when a
        // call was made.
        QVERIFY(data.combinations.isOpen() == (data.multidrugCalls() > 0));
    }

    void tablesKeepTheHostsTextAndOrder()
    {
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(m_env.library());
        open(data, key("COMBO"));

        // Detail lines in database order with every column, "DFLIC#" included, text with its blanks.
        QVERIFY(data.drugLines.columnIndex(QStringLiteral("DFLIC#")) >= 0);
        QCOMPARE(data.drugLines.columnNames().size(), 26);
        QCOMPARE(data.header.columnNames().size(), 24);
        data.drugLines.first();
        // Seven letters and digits with eight blanks: the text is not trimmed on its way into the
        // table.
        QCOMPARE(data.drugLines.field(QStringLiteral("dfitem")).toString(), QStringLiteral("AUREO50        "));

        // The drug master: only drugs with a template, in item and rate order.
        QStringList keys;
        // If the table is empty, first() returns false and the list stays empty, so the comparison
        // below fails instead of passing unnoticed.
        for (bool more = data.drugMaster.first(); more; more = data.drugMaster.next()) {
            keys << data.drugMaster.field(QStringLiteral("DGITEM")).toString().trimmed() + QLatin1Char('/') +
                        data.drugMaster.field(QStringLiteral("DGRATE")).toString().trimmed();
        }
        QCOMPARE(keys, (QStringList{QStringLiteral("AUREO50/0400"), QStringLiteral("BMD50/0050"),
                                    QStringLiteral("DENAGARD10/0035"), QStringLiteral("TYLAN40/0040"),
                                    QStringLiteral("TYLAN40/0100")}));

        // A line's rate finds the drug row of its item with the smallest rate not below it.
        const QString tylan = QStringLiteral("TYLAN40").leftJustified(15);
        // TYLAN40 has the rates 0040 and 0100. 0050 lies between them and gets 0100; 0200 is above
        // both and finds nothing. The item must have its full 15 characters, so the unpadded name
        // fails even with the rate 0040 that exists.
        QVERIFY(data.findDrug(tylan, QStringLiteral("0050  ")));
        QCOMPARE(data.drugMaster.field(QStringLiteral("DGRATE")).toString(), QStringLiteral("0100  "));
        QVERIFY(!data.findDrug(tylan, QStringLiteral("0200  ")));
        QVERIFY(!data.findDrug(QStringLiteral("TYLAN40"), QStringLiteral("0040  ")));

        // Definitions are found by their exact path, trailing blanks included.
        const QString denagard = m_env.templatePath(QStringLiteral("DENAGARD.xls"));
        // The path is padded to 50 characters to match the stored text. Case counts too: the same
        // path in lower case is not found.
        QVERIFY(data.findDefinition(denagard.leftJustified(50)));
        QVERIFY(!data.findDefinition(denagard.toLower().leftJustified(50)));
    }

    void aKeyThatIsNotANumberLeavesTheTablesClosedSilently()
    {
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(m_env.library());
        // A good invoice is read first, so that there is a combination that the failed read could
        // leave behind.
        open(data, key("COMBO"));
        QCOMPARE(data.templatePath, m_env.templatePath(QStringLiteral("AUREO_TYLAN.xlsx")));

        QString broken = key("COMBO");
        // Seven characters replace seven, so the later columns of the key keep their places and
        // only the first number is spoiled.
        broken.replace(0, 7, QStringLiteral("12A4   "));
        open(data, broken);
        QVERIFY(dialogs.messages.isEmpty());
        // The definitions do not depend on the invoice and are open even though its key was
        // refused.
        QVERIFY(data.definitions.isOpen());
        QVERIFY(!data.header.isOpen());
        QVERIFY(!data.drugLines.isOpen());
        QVERIFY(!data.drugMaster.isOpen());
        // The previous invoice's combination is still there; the workbook step reports the closed tables.
        QCOMPARE(data.templatePath, m_env.templatePath(QStringLiteral("AUREO_TYLAN.xlsx")));
        // The one call belongs to the first read; the second added none.
        QCOMPARE(data.multidrugCalls(), 1);
    }

    // Unlike a key that is not a number, this one is well formed but fits no header. It gives no
    // rows and no message, while the drug master is filled all the same. Without drug lines the
    // procedure is not called.
    void aKeyThatMatchesNoInvoiceGivesEmptyTables()
    {
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(m_env.library());
        // A short key has the date 01/01/1900.
        open(data, key("COMBO").left(26));
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(data.header.rowCount(), 0);
        QCOMPARE(data.drugLines.rowCount(), 0);
        QVERIFY(data.drugMaster.rowCount() > 0);
        QCOMPARE(data.multidrugCalls(), 0);
    }

    void theProcedureGetsTheHeadersKeyAndFullSizeBuffers()
    {
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(QStringLiteral("pg_temp"));
        // Exactly 28 characters, the full CHAR(28) of the parameter, so that the cut to
        // kItemLength shows.
        const QString longItem = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ12");
        const QString blankPath(10, QLatin1Char(' '));
        QVERIFY(makeSessionLibrary(true, longItem, QStringLiteral("TYLAN40"), blankPath));
        open(data, key("COMBO"));

        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(data.multidrugCalls(), 1);
        const InvoiceKey k = InvoiceKey::parse(key("COMBO"));
        // The date goes over as one number: 5 March 2024 would be 2024 * 10000 + 3 * 100 + 5 =
        // 20240305. The location comes before it, the reverse of readInvoice's order. The last
        // value shows that the path parameter arrives at its full length although it carries no
        // path yet.
        QCOMPARE(recordedCall(), (QVariantList{k.customer.toInt(), k.invoice.toInt(), k.location.toInt(),
                                               k.date.year() * 10000 + k.date.month() * 100 + k.date.day(),
                                               InvoiceData::kPathParameterLength}));
        // Items longer than kItemLength are cut; the shorter one below is kept as it came, without
        // padding.
        QCOMPARE(data.firstDrugItem, longItem.left(InvoiceData::kItemLength));
        QCOMPARE(data.secondDrugItem, QStringLiteral("TYLAN40"));
        // A CHAR path of blanks only is how the host says "no combination".
        QCOMPARE(data.templatePath, QString());
    }

    void combinationFailuresAreShownWithTheirPrefix_data()
    {
        QTest::addColumn<bool>("withCombinations");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("mentions");
        // The query of UFBBCMB comes before the call, so its failure means that none is made.
        QTest::addRow("UFBBCMB query fails") << false << 0 << QStringLiteral("ufbbcmb");
        // A call is counted when it is tried, even if the procedure does not exist.
        QTest::addRow("procedure fails") << true << 1 << QStringLiteral("multidrugx");
    }

    void combinationFailuresAreShownWithTheirPrefix()
    {
        QFETCH(bool, withCombinations);
        QFETCH(int, calls);
        QFETCH(QString, mentions);
        RecordingDialogs dialogs;
        InvoiceData data(kConnection, dialogs);
        data.setLibrary(QStringLiteral("pg_temp"));
        QVERIFY(makeSessionLibrary(withCombinations, QString(), QString(), QString()));
        // Must follow makeSessionLibrary, which creates the procedure anew each time.
        if (withCombinations)
            QVERIFY(exec(QStringLiteral("DROP PROCEDURE pg_temp.MULTIDRUGX")));
        open(data, key("COMBO"));

        QCOMPARE(dialogs.messages.size(), 1);
        const QString message = dialogs.messages.first();
        QVERIFY2(message.startsWith(QLatin1String("Multidrug Stored Procedure ")), qPrintable(message));
        QVERIFY2(message.contains(mentions, Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(data.multidrugCalls(), calls);
        // The calls table was emptied above, so an empty result shows that the procedure's body
        // never ran.
        QVERIFY(recordedCall().isEmpty());
        // Every line then prints from its own template; the rest of the invoice was read.
        QCOMPARE(data.drugLines.rowCount(), 3);
        QVERIFY(data.firstDrugItem.isEmpty() && data.secondDrugItem.isEmpty() && data.templatePath.isEmpty());
    }
};

TM_TEST_GUILESS_MAIN(TestInvoiceData)
#include "tst_InvoiceData.moc"
