#include "rxbook/core/DocumentAssembly.h"
#include "rxbook/core/InvoiceData.h"
#include "shared/core/HostText.h"
#include "shared/core/UserError.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QTest>

namespace {

// Host CHAR columns come back padded to their width.
QString pad(const char* text, int width)
{
    // leftJustified does not cut, so a text longer than the width stays whole.
    return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' '));
}
// Items are matched with their padding, so test data has to pass through here to be found in the
// drug master.
QString item(const char* text)
{
    return pad(text, 15);
}
QString rate(const char* text)
{
    return pad(text, 6);
}
QString path50(const char* text)
{
    return pad(text, 50);
}

// One drug line of an invoice, written as plain text and padded when Invoice builds its table. The
// tests initialise it by position, so the order of the fields matters.
struct Line
{
    int seq;
    const char* item;
    const char* rate;
    double qty;
    const char* desc;
};

// The drug master of the simulated host, in short: TYLAN40 at two rates.
const QList<QList<QVariant>> kDrugs = {
    // DGITEM, DGRATE, DGANAM, DGLBS, DGUNIT2, DGBK1, DGDGTMP
    {item("TYLAN40"), rate("0040"), pad("Tylan 40", 30), 40.0, 0.5, pad("Tylosin premix", 30), path50("TYLAN.xlsx")},
    {item("TYLAN40"), rate("0100"), pad("Tylan 40", 30), 100.0, 1.25, pad("Tylosin premix", 30), path50("TYLAN.xlsx")},
    {item("AUREO50"), rate("0400"), pad("Aureomycin 50", 30), 400.0, 8.0, pad("CTC 50", 30), path50("AUREOMYCIN.xls")},
    {item("DENAGARD10"), rate("0035"), pad("Denagard 10", 30), 35.0, 3.5, pad("Tiamulin", 30),
     path50("  denagard.XLS ")},
    {item("BMD50"), rate("0050"), pad("BMD 50", 30), 50.0, 1.0, pad("Bacitracin", 30), path50("BMD.xlsx")},
    {item("NODEF"), rate("0010"), pad("No definition", 30), 10.0, 1.0, pad("x", 30), path50("NODEF.xlsx")},
    {item("CAPS"), rate("0010"), pad("Capitals", 30), 10.0, 1.0, pad("x", 30), path50("CAPS.XLSX")},
};

// NODEF.xlsx is named in the drug master but missing here, which gives a drug without a
// definition. The master's "  denagard.XLS " differs from DENAGARD.xls in blanks and case, so
// finding it needs the looser comparison.
const QList<QList<QVariant>> kDefinitions = {
    {path50("TYLAN.xlsx")},   {path50("AUREOMYCIN.xls")}, {path50("AUREO_TYLAN.xlsx")},
    {path50("DENAGARD.xls")}, {path50("BMD.xlsx")},       {path50("CAPS.XLSX")},
};

// One invoice in memory, as readInvoice leaves it.
struct Invoice
{
    // Must stay declared before data, which is initialised with it; members are constructed in the
    // order of declaration.
    RecordingDialogs dialogs;
    InvoiceData data{QStringLiteral("none"), dialogs};

    // The three texts describe a combined pair and its template; left empty, the invoice has no
    // combination.
    explicit Invoice(const QList<Line>& lines, const QString& firstDrugItem = {}, const QString& secondDrugItem = {},
                     const QString& templatePath = {})
    {
        data.definitions.assign({QStringLiteral("BBPATH")}, kDefinitions);
        // An interactive run builds its file name prefix from these values: 1234, 5678, 2 and the
        // date give "12345678220200115".
        data.header.assign(
            {QStringLiteral("HFCNO"), QStringLiteral("HFINV"), QStringLiteral("HFLC"), QStringLiteral("HFDATE")},
            {{1234.0, 5678.0, 2.0, QDate(2020, 1, 15)}});
        QList<QList<QVariant>> rows;
        // Values are placed by position and must follow the order of the column names given below.
        // The sequence is stored as a double, yet has to appear as "1" in the file names.
        for (const Line& l : lines)
            rows.append({static_cast<double>(l.seq), item(l.item), rate(l.rate), l.qty, pad(l.desc, 30)});
        data.drugLines.assign({QStringLiteral("DFSEQ"), QStringLiteral("DFITEM"), QStringLiteral("DFURAT"),
                               QStringLiteral("DFTQTY"), QStringLiteral("DFDESC")},
                              rows);
        data.drugMaster.assign({QStringLiteral("DGITEM"), QStringLiteral("DGRATE"), QStringLiteral("DGANAM"),
                                QStringLiteral("DGLBS"), QStringLiteral("DGUNIT2"), QStringLiteral("DGBK1"),
                                QStringLiteral("DGDGTMP")},
                               kDrugs);
        // Set directly, without looking at the lines, so a test can name a pair in either line
        // order or without a template.
        data.firstDrugItem = firstDrugItem;
        data.secondDrugItem = secondDrugItem;
        data.templatePath = templatePath;
    }
};

// What the assembly asked of its steps, with the rows that were current at the filling.
struct Recorder
{
    QStringList events;
    QStringList failFetchOf; // templates whose fetch reports failure
    QString throwAtFill;     // output path whose filling throws
    QStringList failFillOf;  // output paths whose filling reports failure
    bool fetchAhead = false; // record the fetch-ahead step too
    bool moveRows = false;   // the filling leaves every table on its first row, as lookups of its own would

    DocumentAssembly::Steps steps(Invoice& invoice)
    {
        DocumentAssembly::Steps s;
        s.fetchTemplate = [this](const QString& from, const QString& to) {
            events << QStringLiteral("ftp %1 -> %2").arg(from, to);
            return !failFetchOf.contains(from);
        };
        if (fetchAhead)
            s.fetchAhead = [this](const QString& from, const QString& to) {
                events << QStringLiteral("ahead %1 -> %2").arg(from, to);
            };
        s.showPath = [this](const QString& path) { events << QStringLiteral("show %1").arg(path); };
        s.produceWorkbook = [this, &invoice](const QString& path, const SecondDrug& second) {
            InvoiceData& d = invoice.data;
            events << QStringLiteral("fill %1 def=%2 seq=%3 drug=%4/%5 qty2=%6 desc2=%7 grams2=%8")
                          .arg(path, d.definitions.field(QStringLiteral("BBPATH")).toString().trimmed(),
                               hosttext::numberText(d.drugLines.field(QStringLiteral("DFSEQ"))),
                               d.drugMaster.field(QStringLiteral("DGITEM")).toString().trimmed(),
                               d.drugMaster.field(QStringLiteral("DGRATE")).toString().trimmed())
                          .arg(second.quantity)
                          .arg(QLatin1Char('[') + second.description + QLatin1Char(']'))
                          .arg(second.grams);
            if (path == throwAtFill)
                throw UserError(QStringLiteral("LibreOffice could not be started"));
            if (moveRows) {
                d.drugLines.first();
                d.drugMaster.first();
                d.definitions.first();
            }
            return !failFillOf.contains(path);
        };
        return s;
    }
};

const QString kDir = QStringLiteral("/p/Documents");
// The header's values again, but filled with zeros: 0001234, 0005678, 00002 and 20200115. It
// differs from the interactive prefix, so a test can tell which of the two named the files.
const QString kKey = QStringLiteral("000123400056780000220200115");

} // namespace

// The workbook assembly on invoices in memory, with the fetch and the filling recorded.
class TestDocumentAssembly : public QObject
{
    Q_OBJECT

private:
    static QStringList run(Invoice& invoice, Recorder& recorder, bool unattended = true, QString* prefix = nullptr,
                           int* unprinted = nullptr)
    {
        DocumentAssembly assembly(invoice.data, recorder.steps(invoice));
        assembly.printWorkbooks(unattended ? kKey : QString(), kDir);
        if (prefix)
            *prefix = assembly.fileNamePrefix();
        if (unprinted)
            *unprinted = static_cast<int>(assembly.unprintedTemplates().size());
        return recorder.events;
    }

private slots:
    // The simulated master holds TYLAN40 at 0040 and 0100, so a rate of 0050 has to land on 0100
    // and a rate of 0200 on nothing.
    void drugLookupFindsTheFirstRateAtOrAboveTheLines_data()
    {
        QTest::addColumn<QString>("lineItem");
        QTest::addColumn<QString>("lineRate");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("foundRate");
        QTest::addRow("exact rate") << item("TYLAN40") << rate("0040") << true << QStringLiteral("0040");
        QTest::addRow("rate between two: the next higher")
            << item("TYLAN40") << rate("0050") << true << QStringLiteral("0100");
        QTest::addRow("rate below all: the smallest")
            << item("TYLAN40") << rate("0001") << true << QStringLiteral("0040");
        QTest::addRow("rate above all of the item") << item("TYLAN40") << rate("0200") << false << QString();
        QTest::addRow("item not in the master") << item("LINCOMIX20") << rate("0040") << false << QString();
        QTest::addRow("a shorter item is another item") << item("TYLAN4") << rate("0040") << false << QString();
        // The text lacks the padding to 15 characters that the master's item has, so it is a
        // different item.
        QTest::addRow("blanks count") << QStringLiteral("TYLAN40") << rate("0040") << false << QString();
        QTest::addRow("case counts") << item("tylan40") << rate("0040") << false << QString();
    }

    void drugLookupFindsTheFirstRateAtOrAboveTheLines()
    {
        QFETCH(QString, lineItem);
        QFETCH(QString, lineRate);
        QFETCH(bool, found);
        QFETCH(QString, foundRate);
        Invoice invoice({});
        // A successful search leaves the drug master on the row it found, which is where the
        // assembly later reads the drug's values.
        QCOMPARE(invoice.data.findDrug(lineItem, lineRate), found);
        // After a failed search the current row means nothing here, so it is not checked.
        if (found)
            QCOMPARE(invoice.data.drugMaster.field(QStringLiteral("DGRATE")).toString().trimmed(), foundRate);
    }

    void workbooksPerInvoice_data()
    {
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QStringList>("combination"); // firstDrugItem, secondDrugItem, templatePath
        QTest::addColumn<QStringList>("failFetchOf");
        QTest::addColumn<QStringList>("events");

        // The fractions are there to show that quantities are cut, not rounded: 6000.75 becomes
        // 6000 and 5999.5 becomes 5999.
        const QList<Line> three{{1, "TYLAN40", "0100", 6000.75, "Tylan premix"},
                                {2, "DENAGARD10", "0035", 6000, "Denagard premix"},
                                {3, "BMD50", "0050", 5999.5, "BMD premix"}};
        // Without a pair, the second drug is filled from the line's own drug: its description from
        // DGBK1 and its grams from DGUNIT2, so TYLAN40 at rate 0100 gives 1.25.
        QTest::addRow("three lines, no combination: one workbook each, second drug from the line itself")
            << three << QStringList() << QStringList()
            << QStringList{
                   QStringLiteral("ftp TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("fill {P}1.xlsx def=TYLAN.xlsx seq=1 drug=TYLAN40/0100 qty2=6000 "
                                  "desc2=[Tylosin premix                ] grams2=1.25"),
                   QStringLiteral("ftp DENAGARD.xls -> {P}2.xls"),
                   QStringLiteral("show {P}2.xls"),
                   QStringLiteral("fill {P}2.xls def=DENAGARD.xls seq=2 drug=DENAGARD10/0035 qty2=6000 "
                                  "desc2=[Tiamulin                      ] grams2=3.5"),
                   QStringLiteral("ftp BMD.xlsx -> {P}3.xlsx"),
                   QStringLiteral("show {P}3.xlsx"),
                   QStringLiteral("fill {P}3.xlsx def=BMD.xlsx seq=3 drug=BMD50/0050 qty2=5999 "
                                  "desc2=[Bacitracin                    ] grams2=1"),
               };

        const QList<Line> combo{{1, "AUREO50", "0400", 6000, "Aureomycin premix"},
                                {2, "TYLAN40", "0100", 6000.9, "Tylan premix"},
                                {3, "DENAGARD10", "0035", 6000, "Denagard premix"}};
        // Padded to 14 characters while the lines hold 15, so the pair has to match its lines
        // despite the different widths.
        const QStringList pair{pad("AUREO50", 14), pad("TYLAN40", 14), QStringLiteral("AUREO_TYLAN.xlsx")};
        // With a pair, the second drug's description comes from its invoice line and its grams
        // from DGLBS, here 100. These values stay in place for the third line's workbook, which is
        // not part of the pair.
        QTest::addRow("combined pair and a third line: the pair's workbook at the first item's line")
            << combo << pair << QStringList()
            << QStringList{
                   QStringLiteral("ftp AUREO_TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("fill {P}1.xlsx def=AUREO_TYLAN.xlsx seq=1 drug=AUREO50/0400 qty2=6000 "
                                  "desc2=[Tylan premix                  ] grams2=100"),
                   QStringLiteral("ftp DENAGARD.xls -> {P}3.xls"),
                   QStringLiteral("show {P}3.xls"),
                   QStringLiteral("fill {P}3.xls def=DENAGARD.xls seq=3 drug=DENAGARD10/0035 qty2=6000 "
                                  "desc2=[Tylan premix                  ] grams2=100"),
               };

        const QList<Line> reversed{{1, "TYLAN40", "0100", 6000, "Tylan premix"},
                                   {2, "AUREO50", "0400", 48, "Aureomycin premix"}};
        QTest::addRow("the pair's workbook carries the first item's line sequence, whatever the line order")
            << reversed << pair << QStringList()
            << QStringList{
                   QStringLiteral("ftp AUREO_TYLAN.xlsx -> {P}2.xlsx"),
                   QStringLiteral("show {P}2.xlsx"),
                   QStringLiteral("fill {P}2.xlsx def=AUREO_TYLAN.xlsx seq=2 drug=AUREO50/0400 qty2=6000 "
                                  "desc2=[Tylan premix                  ] grams2=100"),
               };

        const QList<Line> noPath{{1, "AUREO50", "0400", 5000, "Aureomycin premix"},
                                 {2, "BMD50", "0050", 5000, "BMD premix"}};
        // The two lines still count as a pair, so they do not fall back to a workbook each,
        // although both drugs have a definition.
        QTest::addRow("a pair without a combined template: no workbook for either line")
            << noPath << QStringList{pad("AUREO50", 14), pad("BMD50", 14), QString()} << QStringList() << QStringList();
        QTest::addRow("a pair whose template path is blank: no workbook for either line")
            << noPath << QStringList{pad("AUREO50", 14), pad("BMD50", 14), QStringLiteral("   ")} << QStringList()
            << QStringList();

        // Each line fails at a different stage: no definition, no rate high enough, no such item,
        // a failed fetch. The last line proves that the run goes on, and that the extension .XLSX
        // in capitals gives an .xls file.
        const QList<Line> skips{{1, "NODEF", "0010", 1, "no definition"},
                                {2, "TYLAN40", "0200", 1, "rate above every rate"},
                                {3, "LINCOMIX20", "0040", 1, "not in the master"},
                                {4, "AUREO50", "0400", 1, "fetch fails"},
                                {5, "CAPS", "0010", 2.5, "capital extension"}};
        QTest::addRow("lines without a drug, a definition or a fetched template are skipped; the rest go on")
            << skips << QStringList() << QStringList{QStringLiteral("AUREOMYCIN.xls")}
            << QStringList{
                   QStringLiteral("ftp AUREOMYCIN.xls -> {P}4.xls"),
                   QStringLiteral("ftp CAPS.XLSX -> {P}5.xls"),
                   QStringLiteral("show {P}5.xls"),
                   QStringLiteral("fill {P}5.xls def=CAPS.XLSX seq=5 drug=CAPS/0010 qty2=2 "
                                  "desc2=[x                             ] grams2=1"),
               };
    }

    void workbooksPerInvoice()
    {
        QFETCH(QList<Line>, lines);
        QFETCH(QStringList, combination);
        QFETCH(QStringList, failFetchOf);
        QFETCH(QStringList, events);
        Invoice invoice(lines, combination.value(0), combination.value(1), combination.value(2));
        Recorder recorder;
        recorder.failFetchOf = failFetchOf;
        QString prefix;
        const QStringList got = run(invoice, recorder, true, &prefix);
        // {P}: the output folder and the key
        events.replaceInStrings(QStringLiteral("{P}"), kDir + QLatin1Char('/') + kKey);
        QCOMPARE(got, events);
        // Unattended: the prefix stays the command line's key; nothing is shown by the assembly itself.
        QCOMPARE(prefix, kKey);
        QVERIFY(invoice.dialogs.messages.isEmpty());

        // The run follows its plan: a filling that moves the tables' rows changes nothing of the next workbook.
        Invoice again(lines, combination.value(0), combination.value(1), combination.value(2));
        Recorder moving;
        moving.failFetchOf = failFetchOf;
        moving.moveRows = true;
        QCOMPARE(run(again, moving), events);
    }

    // The next template is asked for right before the current workbook is filled, only for a workbook the run
    // makes, and its fetch at its own turn still decides it; the filling reads its own rows.
    void nextTemplateIsFetchedAheadOfTheFilling_data()
    {
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QStringList>("combination"); // firstDrugItem, secondDrugItem, templatePath
        QTest::addColumn<QStringList>("failFetchOf");
        QTest::addColumn<QStringList>("events"); // fill events up to the drug
        QTest::addColumn<QStringList>("unprinted");

        const QList<Line> three{{1, "TYLAN40", "0100", 6000, "Tylan premix"},
                                {2, "DENAGARD10", "0035", 6000, "Denagard premix"},
                                {3, "BMD50", "0050", 6000, "BMD premix"}};
        // For each workbook the order is fetch, show, fetch ahead, fill. The template fetched
        // ahead is asked for again at its own turn, with the same two paths.
        QTest::addRow("three workbooks: each next one ahead, none past the last")
            << three << QStringList() << QStringList()
            << QStringList{
                   QStringLiteral("ftp TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("ahead DENAGARD.xls -> {P}2.xls"),
                   QStringLiteral("fill {P}1.xlsx def=TYLAN.xlsx seq=1 drug=TYLAN40/0100"),
                   QStringLiteral("ftp DENAGARD.xls -> {P}2.xls"),
                   QStringLiteral("show {P}2.xls"),
                   QStringLiteral("ahead BMD.xlsx -> {P}3.xlsx"),
                   QStringLiteral("fill {P}2.xls def=DENAGARD.xls seq=2 drug=DENAGARD10/0035"),
                   QStringLiteral("ftp BMD.xlsx -> {P}3.xlsx"),
                   QStringLiteral("show {P}3.xlsx"),
                   QStringLiteral("fill {P}3.xlsx def=BMD.xlsx seq=3 drug=BMD50/0050"),
               }
            << QStringList();
        // The fetch-ahead step belongs to a filling. DENAGARD.xls is not filled, so BMD.xlsx is
        // first asked for at its own turn.
        QTest::addRow("a failed fetch counts for its own workbook; nothing ahead after it")
            << three << QStringList() << QStringList{QStringLiteral("DENAGARD.xls")}
            << QStringList{
                   QStringLiteral("ftp TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("ahead DENAGARD.xls -> {P}2.xls"),
                   QStringLiteral("fill {P}1.xlsx def=TYLAN.xlsx seq=1 drug=TYLAN40/0100"),
                   QStringLiteral("ftp DENAGARD.xls -> {P}2.xls"),
                   QStringLiteral("ftp BMD.xlsx -> {P}3.xlsx"),
                   QStringLiteral("show {P}3.xlsx"),
                   QStringLiteral("fill {P}3.xlsx def=BMD.xlsx seq=3 drug=BMD50/0050"),
               }
            << QStringList{QStringLiteral("DENAGARD.xls")};

        const QList<Line> skips{{1, "TYLAN40", "0100", 1, "Tylan premix"},
                                {2, "NODEF", "0010", 1, "no definition"},
                                {3, "LINCOMIX20", "0040", 1, "not in the master"},
                                {4, "BMD50", "0050", 1, "BMD premix"},
                                {5, "NODEF", "0010", 1, "no definition, last"}};
        QTest::addRow("lines without a drug or a definition are never fetched ahead")
            << skips << QStringList() << QStringList()
            << QStringList{
                   QStringLiteral("ftp TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("ahead BMD.xlsx -> {P}4.xlsx"),
                   QStringLiteral("fill {P}1.xlsx def=TYLAN.xlsx seq=1 drug=TYLAN40/0100"),
                   QStringLiteral("ftp BMD.xlsx -> {P}4.xlsx"),
                   QStringLiteral("show {P}4.xlsx"),
                   QStringLiteral("fill {P}4.xlsx def=BMD.xlsx seq=4 drug=BMD50/0050"),
               }
            << QStringList();

        const QList<Line> combo{{1, "AUREO50", "0400", 6000, "Aureomycin premix"},
                                {2, "TYLAN40", "0100", 6000, "Tylan premix"},
                                {3, "DENAGARD10", "0035", 6000, "Denagard premix"}};
        QTest::addRow("a combined pair: the pair's workbook, then the third line's")
            << combo << QStringList{pad("AUREO50", 14), pad("TYLAN40", 14), QStringLiteral("AUREO_TYLAN.xlsx")}
            << QStringList()
            << QStringList{
                   QStringLiteral("ftp AUREO_TYLAN.xlsx -> {P}1.xlsx"),
                   QStringLiteral("show {P}1.xlsx"),
                   QStringLiteral("ahead DENAGARD.xls -> {P}3.xls"),
                   QStringLiteral("fill {P}1.xlsx def=AUREO_TYLAN.xlsx seq=1 drug=AUREO50/0400"),
                   QStringLiteral("ftp DENAGARD.xls -> {P}3.xls"),
                   QStringLiteral("show {P}3.xls"),
                   QStringLiteral("fill {P}3.xls def=DENAGARD.xls seq=3 drug=DENAGARD10/0035"),
               }
            << QStringList();
    }

    void nextTemplateIsFetchedAheadOfTheFilling()
    {
        QFETCH(QList<Line>, lines);
        QFETCH(QStringList, combination);
        QFETCH(QStringList, failFetchOf);
        QFETCH(QStringList, events);
        QFETCH(QStringList, unprinted);
        Invoice invoice(lines, combination.value(0), combination.value(1), combination.value(2));
        Recorder recorder;
        // Set before steps() is called, because the step is put in place there.
        recorder.fetchAhead = true;
        recorder.failFetchOf = failFetchOf;
        DocumentAssembly assembly(invoice.data, recorder.steps(invoice));
        assembly.printWorkbooks(kKey, kDir);
        QStringList got = recorder.events;
        // Cuts the quantities and descriptions of the second drug, which workbooksPerInvoice
        // checks in full.
        for (QString& event : got)
            if (event.startsWith(QLatin1String("fill ")))
                event = event.section(QStringLiteral(" qty2="), 0, 0);
        events.replaceInStrings(QStringLiteral("{P}"), kDir + QLatin1Char('/') + kKey);
        QCOMPARE(got, events);
        // The failed templates are listed by the definition's spelling, DENAGARD.xls, not by that
        // of the drug master.
        QCOMPARE(assembly.unprintedTemplates(), unprinted);
        // A workbook counts as planned once its own fetch is due, even if that fetch fails; the
        // "ahead" events do not match the filter and are not counted twice.
        QCOMPARE(assembly.plannedWorkbooks(), static_cast<int>(events.filter(QStringLiteral("ftp ")).size()));
    }

    // A workbook is unprinted if its fetch or its filling reports failure. Lines that need no
    // workbook leave the count at 0.
    void workbooksNotPrintedAreCounted_data()
    {
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QStringList>("failFetchOf");
        QTest::addColumn<QStringList>("failFillOf"); // endings after the key
        QTest::addColumn<int>("unprinted");
        QTest::addColumn<int>("fetches");
        const QList<Line> three{{1, "TYLAN40", "0100", 6000, "Tylan premix"},
                                {2, "DENAGARD10", "0035", 6000, "Denagard premix"},
                                {3, "BMD50", "0050", 6000, "BMD premix"}};
        QTest::addRow("every workbook printed") << three << QStringList() << QStringList() << 0 << 3;
        QTest::addRow("a fetch failed") << three << QStringList{QStringLiteral("DENAGARD.xls")} << QStringList() << 1
                                        << 3;
        QTest::addRow("a filling failed") << three << QStringList() << QStringList{QStringLiteral("3.xlsx")} << 1 << 3;
        // The first workbook fails at the fetch and the second at the filling: two of three are
        // unprinted, yet three fetches were made.
        QTest::addRow("one of each") << three << QStringList{QStringLiteral("TYLAN.xlsx")}
                                     << QStringList{QStringLiteral("2.xls")} << 2 << 3;
        QTest::addRow("lines without a drug or a definition need no workbook")
            << QList<Line>{{1, "NODEF", "0010", 1, "no definition"}, {2, "LINCOMIX20", "0040", 1, "not in the master"}}
            << QStringList() << QStringList() << 0 << 0;
    }

    void workbooksNotPrintedAreCounted()
    {
        QFETCH(QList<Line>, lines);
        QFETCH(QStringList, failFetchOf);
        QFETCH(QStringList, failFillOf);
        QFETCH(int, unprinted);
        QFETCH(int, fetches);
        Invoice invoice(lines);
        Recorder recorder;
        recorder.failFetchOf = failFetchOf;
        // The recorder compares whole output paths, so each ending such as "3.xlsx" is put behind
        // the folder and the key.
        for (const QString& ending : failFillOf)
            recorder.failFillOf << kDir + QLatin1Char('/') + kKey + ending;
        // A value no count can have, so a counter that was not written cannot pass for 0.
        int counted = -1;
        run(invoice, recorder, true, nullptr, &counted);
        QCOMPARE(counted, unprinted);
        // A workbook not printed does not stop the run: every line with a definition was fetched.
        QCOMPARE(recorder.events.filter(QStringLiteral("ftp ")).size(), fetches);
    }

    void interactiveRunNamesTheFilesAfterTheHeader()
    {
        Invoice invoice({{1, "TYLAN40", "0040", 4000, "Tylan premix"}});
        Recorder recorder;
        QString prefix;
        // No key is given, so the prefix comes from the header. The line's sequence 1 follows it
        // without a separator, giving "123456782202001151.xlsx".
        const QStringList got = run(invoice, recorder, false, &prefix);
        QCOMPARE(prefix, QStringLiteral("12345678220200115"));
        QCOMPARE(got.value(0), QStringLiteral("ftp TYLAN.xlsx -> %1/123456782202001151.xlsx").arg(kDir));
    }

    // The extension is .xlsx if the definition contains ".xlsx" in small letters, and .xls in the
    // other rows.
    void outputNamesFollowTheDefinitionsSpelling_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("name");
        const QString k = QStringLiteral("K");
        QTest::addRow("xlsx") << k << QStringLiteral("TYLAN.xlsx") << QStringLiteral("/d/K7.xlsx");
        QTest::addRow("XLSX in capitals") << k << QStringLiteral("TYLAN.XLSX") << QStringLiteral("/d/K7.xls");
        QTest::addRow("xls") << k << QStringLiteral("AUREOMYCIN.xls") << QStringLiteral("/d/K7.xls");
        // The text is found in the folder part, so the file is named .xlsx although the definition
        // itself ends in .xls.
        QTest::addRow(".xlsx inside the path")
            << k << QStringLiteral("FORMS.xlsx/AUREO.xls") << QStringLiteral("/d/K7.xlsx");
        QTest::addRow("no extension") << k << QStringLiteral("TYLAN") << QStringLiteral("/d/K7.xls");
        // The key is not trimmed: three blanks before and one after it remain in the name, ahead
        // of the sequence 7.
        QTest::addRow("blanks of the key kept")
            << QStringLiteral("   1234 ") << QStringLiteral("TYLAN.xlsx") << QStringLiteral("/d/   1234 7.xlsx");
        // Each slash or backslash becomes one underscore while the dots stay, so "K/../.." turns
        // into "K_.._.." and names no parent folder.
        QTest::addRow("separators in the key stay inside the folder")
            << QStringLiteral("K/../..\\etc/x") << QStringLiteral("TYLAN.xlsx")
            << QStringLiteral("/d/K_.._.._etc_x7.xlsx");
    }

    void outputNamesFollowTheDefinitionsSpelling()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, definition);
        QFETCH(QString, name);
        QCOMPARE(DocumentAssembly::outputPath(QStringLiteral("/d"), prefix, QStringLiteral("7"), definition), name);
    }

    // The sequence is replaced in the same way as the key, because it too becomes part of the file
    // name; a line break also turns into an underscore.
    void hostSequenceStaysInsideTheFolder_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("name");
        QTest::addRow("number") << QStringLiteral("12") << QStringLiteral("/d/K12.xlsx");
        QTest::addRow("parent folder") << QStringLiteral("/../../x") << QStringLiteral("/d/K_.._.._x.xlsx");
        QTest::addRow("backslash") << QStringLiteral("1\\2") << QStringLiteral("/d/K1_2.xlsx");
        QTest::addRow("line break") << QStringLiteral("3\n") << QStringLiteral("/d/K3_.xlsx");
    }

    void hostSequenceStaysInsideTheFolder()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, name);
        QCOMPARE(DocumentAssembly::outputPath(QStringLiteral("/d"), QStringLiteral("K"), sequence,
                                              QStringLiteral("TYLAN.xlsx")),
                 name);
    }

    void definitionIsFoundExactlyFirstThenWithoutBlanksAndCase()
    {
        Invoice invoice({{1, "TYLAN40", "0040", 1, "x"}});
        // Both rows equal the drug's TYLAN.xlsx once blanks and case are ignored. The exact one
        // stands second, so a search that took the first loose match would be caught.
        invoice.data.definitions.assign(
            {QStringLiteral("BBPATH"), QStringLiteral("BBCSNM")},
            {{path50(" tylan.XLSX"), QStringLiteral("first")}, {path50("TYLAN.xlsx"), QStringLiteral("exact")}});
        Recorder recorder;
        QString used;
        DocumentAssembly::Steps steps = recorder.steps(invoice);
        // Replaces the recorder's filling to note which definition row was current; the fetch is
        // still recorded as before.
        steps.produceWorkbook = [&](const QString&, const SecondDrug&) {
            used = invoice.data.definitions.field(QStringLiteral("BBCSNM")).toString();
            return true;
        };
        DocumentAssembly exact(invoice.data, steps);
        exact.printWorkbooks(kKey, kDir);
        QCOMPARE(used, QStringLiteral("exact"));

        // Without an exact match, the first row equal up to blanks and case wins; its path, trimmed, is fetched.
        invoice.data.drugMaster.assign(
            {QStringLiteral("DGITEM"), QStringLiteral("DGRATE"), QStringLiteral("DGDGTMP"), QStringLiteral("DGLBS"),
             QStringLiteral("DGUNIT2"), QStringLiteral("DGBK1")},
            {{item("TYLAN40"), rate("0040"), QStringLiteral("Tylan.xlsx"), 1.0, 1.0, QStringLiteral("b")}});
        recorder.events.clear();
        // The same assembly runs again and has to see the changed master, so it may not keep
        // results of the first run. "Tylan.xlsx" matches neither row exactly.
        exact.printWorkbooks(kKey, kDir);
        QCOMPARE(used, QStringLiteral("first"));
        // ".XLSX" in capitals names an .xls file.
        QCOMPARE(recorder.events.value(0),
                 QStringLiteral("ftp tylan.XLSX -> ") + kDir + QLatin1Char('/') + kKey + QStringLiteral("1.xls"));
    }

    void closedTablesEscapeWithoutAnyWorkbook_data()
    {
        QTest::addColumn<QString>("closed");
        QTest::addRow("header") << QStringLiteral("Invoice header (UFHFTRN)");
        QTest::addRow("detail") << QStringLiteral("Drug lines (UFDFTRN)");
        QTest::addRow("drug master") << QStringLiteral("Drug master (UFPDRUGS)");
    }

    void closedTablesEscapeWithoutAnyWorkbook()
    {
        QFETCH(QString, closed);
        Invoice invoice({{1, "TYLAN40", "0040", 1, "x"}});
        // Closes the one table whose name matches the row and leaves the other two open.
        for (MemTable* t : {&invoice.data.header, &invoice.data.drugLines, &invoice.data.drugMaster})
            if (t->name() == closed)
                t->close();
        Recorder recorder;
        try {
            // Run without a key, since the files are then named after the header, one of the
            // tables closed here.
            run(invoice, recorder, false);
            QFAIL("no error");
        } catch (const UserError& e) {
            QVERIFY2(errorText(e).contains(closed), qPrintable(errorText(e)));
        }
        // The error has to come before the first step, so that no template is fetched for an
        // invoice that cannot be read.
        QVERIFY(recorder.events.isEmpty());
    }

    // A filling that reports false lets the run go on, but one that throws ends it, and the error
    // reaches the caller unchanged in type.
    void anErrorEscapingTheFillingEndsTheRun()
    {
        Invoice invoice({{1, "TYLAN40", "0040", 1, "x"}, {2, "BMD50", "0050", 1, "y"}});
        Recorder recorder;
        recorder.throwAtFill = kDir + QLatin1Char('/') + kKey + QStringLiteral("1.xlsx");
        QVERIFY_THROWS_EXCEPTION(UserError, run(invoice, recorder));
        // The first template stays fetched; the second line is never looked at.
        QCOMPARE(recorder.events.size(), 3);
        QVERIFY(recorder.events.constLast().startsWith(QLatin1String("fill ")));
    }

    void anInvoiceWithoutLinesPrintsNothing()
    {
        Invoice invoice({});
        // The header table is open but has no rows, which is not an error, unlike the closed
        // header tested above.
        invoice.data.header.assign({QStringLiteral("HFCNO")}, {});
        Recorder recorder;
        QString prefix;
        QVERIFY(run(invoice, recorder, false, &prefix).isEmpty());
        // No header to name the files after, and no file was named.
        QVERIFY(prefix.isEmpty());
    }
};

// The moc include below is needed because the class with Q_OBJECT is defined in this source file
// and not in a header.
TM_TEST_GUILESS_MAIN(TestDocumentAssembly)
#include "tst_DocumentAssembly.moc"
