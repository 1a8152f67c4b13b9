/*
 * Runs WorkbookFiller against a RecordingEngine instead of a real spreadsheet program and compares
 * the engine calls, the cell values and the messages. The Run structure brings together the
 * engine, the dialogs, the host lookups and the lists in which their calls are noted; its fill
 * method produces one workbook. The tests change one thing in the standard definition, the values,
 * the lookups or the engine, call fill and then read the recorded state. A normal run goes through
 * start, open, the writes, save, print and quit. The failure tests check how far a run gets and
 * what the user is told.
 */
#include "rxbook/core/WorkbookFiller.h"
#include "shared/core/UserError.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingEngine.h"
#include "support/TestMain.h"
#include "support/WorkbookFixtures.h"

#include <QTest>

// QTest columns and QFETCH carry their values in QVariant, so these types have to be declared to
// Qt's type system, outside any namespace and before the first use.
Q_DECLARE_METATYPE(WorkbookDefinition)
Q_DECLARE_METATYPE(WorkbookValues)
Q_DECLARE_METATYPE(CellValue)

namespace {

const QString kPath = QStringLiteral("/out/Documents/0001001000500120261201 1.xlsx");

// Values with which all thirteen cells are written. Texts keep their trailing blanks, as the tests
// check whether these survive. The scale weight of 4000.5 differs from the load size of 3 tons, or
// 6000 pounds, so the cell shows which of the two was used.
WorkbookValues standardValues()
{
    WorkbookValues v;
    v.HFCNO = 1001;
    v.HFLC = 5;
    v.HFCSNM = QStringLiteral("ACME FARMS                    ");
    v.HFFEDN = QStringLiteral("GROWER 40   ");
    v.HFINV = 5678;
    v.HFDATE = QDate(2020, 1, 15);
    v.HFSCWT = 4000.5;
    v.HFLDSZ = 3;
    v.DFTQTY = 2000.25;
    v.DFLIC = QStringLiteral("VFD123    ");
    v.DGANAM = QStringLiteral("TYLAN 40  ");
    v.DGLBS = 40.5;
    v.secondDrug.quantity = 2000;
    v.secondDrug.description = QStringLiteral("second drug");
    v.secondDrug.grams = 12.5;
    return v;
}

const QDateTime kExpiry(QDate(2027, 6, 30), QTime(0, 0));

// State of one test run. The lookups capture the address of this object, so it must not be copied
// or moved after construction.
struct Run
{
    RecordingEngine engine;
    RecordingDialogs dialogs;
    QStringList openedForUser;
    QList<QPair<qint64, QString>> vfdCalls;
    QList<qint64> locationCalls;
    WorkbookLookups lookups;

    // Installs lookups that succeed and note their arguments. A test that needs a failing or
    // different lookup replaces the function before calling fill.
    Run()
    {
        lookups.vfdExpiry = [this](qint64 customer, const QString& licence) {
            vfdCalls.append({customer, licence});
            return kExpiry;
        };
        lookups.manufacturer = [this](qint64 location) {
            locationCalls << location;
            // The name has 20 characters and the padding 236, which gives a text of 256
            // characters, so a missing trim would show in the cell.
            return QStringLiteral("Elanco Animal Health") + QString(236, QLatin1Char(' '));
        };
    }

    // The filler lives for this call alone; what the tests examine stays in the engine, the
    // dialogs and the lists. The callback merely notes the path, so no workbook is opened on the
    // desktop.
    void fill(const WorkbookDefinition& d, const WorkbookValues& v)
    {
        WorkbookFiller filler(engine, &dialogs, [this](const QString& path) { openedForUser << path; });
        filler.produceWorkbook(kPath, d, v, lookups);
    }
};

} // namespace

class TestWorkbookFiller : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryCellWithItsKindThenSavesPrintsAndCloses();
    void cellConditions_data();
    void cellConditions();
    void allBlankReferencesWriteNothingButStillSavePrintAndAskForTheManufacturer();
    void failedVfdLookupWritesTheCurrentDateAndTime();
    void manufacturerIsTrimmedOfBlanksAndControlCharacters_data();
    void manufacturerIsTrimmedOfBlanksAndControlCharacters();
    void failureShowsTheLabelOpensTheWorkbookForTheUserAndNeitherSavesNorPrints_data();
    void failureShowsTheLabelOpensTheWorkbookForTheUserAndNeitherSavesNorPrints();
    void spreadsheetProgramThatCannotStartEndsTheRun();
    void refusedTemplateIsNamedWithItsCauseAndWhatToDo_data();
    void refusedTemplateIsNamedWithItsCauseAndWhatToDo();
    void failureOfANamedTemplateSaysHowFarItGot_data();
    void failureOfANamedTemplateSaysHowFarItGot();
};

// The full successful run: the order of the calls, the value and type of each cell and the
// arguments of both lookups.
void TestWorkbookFiller::writesEveryCellWithItsKindThenSavesPrintsAndCloses()
{
    Run run;
    run.fill(standardDefinition(), standardValues());

    QVERIFY2(run.dialogs.messages.isEmpty(), qPrintable(run.dialogs.messages.join(QLatin1Char('\n'))));
    QVERIFY(run.openedForUser.isEmpty());
    // The whole list is compared, so an additional, missing or moved call fails the test. Saving
    // has to come before printing, and quit has to be last.
    const QStringList expected{
        QStringLiteral("start"),     QStringLiteral("open ") + kPath, QStringLiteral("write B4"),
        QStringLiteral("write B5"),  QStringLiteral("write F4"),      QStringLiteral("write F5"),
        QStringLiteral("write B8"),  QStringLiteral("write B9"),      QStringLiteral("write B10"),
        QStringLiteral("write B11"), QStringLiteral("write F8"),      QStringLiteral("write F9"),
        QStringLiteral("write F10"), QStringLiteral("write F11"),     QStringLiteral("write B13"),
        QStringLiteral("save"),      QStringLiteral("print"),         QStringLiteral("quit")};
    QCOMPARE(run.engine.calls, expected);

    const RecordingEngine& e = run.engine;
    // Texts as read, trailing blanks included; the kinds decide how the template shows them.
    QCOMPARE(e.written(QStringLiteral("B4")), CellValue(QStringLiteral("ACME FARMS                    ")));
    QCOMPARE(e.written(QStringLiteral("B5")), CellValue(QStringLiteral("GROWER 40   ")));
    // A cell value is a variant, so the comparison covers the type as well as the number: a whole
    // number is expected as qint64, and a double 5678.0 would not be equal.
    QCOMPARE(e.written(QStringLiteral("F4")), CellValue(qint64(5678)));
    // A date without a time is written as the start of that day, because cells receive dates as
    // QDateTime.
    QCOMPARE(e.written(QStringLiteral("F5")), CellValue(QDate(2020, 1, 15).startOfDay()));
    QCOMPARE(e.written(QStringLiteral("B8")), CellValue(4000.5));
    QCOMPARE(e.written(QStringLiteral("B9")), CellValue(2000.25));
    QCOMPARE(e.written(QStringLiteral("B10")), CellValue(QStringLiteral("TYLAN 40  ")));
    QCOMPARE(e.written(QStringLiteral("B11")), CellValue(40.5));
    QCOMPARE(e.written(QStringLiteral("F8")), CellValue(kExpiry));
    // The second quantity is a whole number, whereas the first one in B9 is a double with a
    // fraction.
    QCOMPARE(e.written(QStringLiteral("F9")), CellValue(qint64(2000)));
    QCOMPARE(e.written(QStringLiteral("F10")), CellValue(QStringLiteral("second drug")));
    QCOMPARE(e.written(QStringLiteral("F11")), CellValue(12.5));
    // Unlike the texts in B4, B5 and B10, the manufacturer arrives without its padding.
    QCOMPARE(e.written(QStringLiteral("B13")), CellValue(QStringLiteral("Elanco Animal Health")));

    // The licence goes to the host as read, blanks included.
    QCOMPARE(run.vfdCalls, (QList<QPair<qint64, QString>>{{1001, QStringLiteral("VFD123    ")}}));
    QCOMPARE(run.locationCalls, QList<qint64>{5});
}

// Each row changes the standard case in one respect and looks at a single cell. Where the cell
// must stay unwritten, the last column holds an empty value that is not compared.
void TestWorkbookFiller::cellConditions_data()
{
    QTest::addColumn<WorkbookDefinition>("definition");
    QTest::addColumn<WorkbookValues>("values");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("written");
    QTest::addColumn<CellValue>("value");

    const WorkbookDefinition d = standardDefinition();
    WorkbookValues v = standardValues();

    WorkbookValues noScale = v;
    noScale.HFSCWT = 0;
    // Without a scale weight the load size is converted from tons: 3 x 2000 = 6000 pounds, written
    // as a double.
    QTest::addRow("no scale weight: load size in pounds")
        << d << noScale << QStringLiteral("B8") << true << CellValue(6000.0);
    WorkbookValues partPound = v;
    // 0.4 is greater than zero and still leads to the load size, so a plain comparison with zero
    // would not be enough.
    partPound.HFSCWT = 0.4;
    QTest::addRow("scale weight under a pound counts as none")
        << d << partPound << QStringLiteral("B8") << true << CellValue(6000.0);
    WorkbookValues blankLicence = v;
    // A licence of blanks alone counts as none. The second drug's description follows a different
    // rule, shown further down.
    blankLicence.DFLIC = QStringLiteral("      ");
    QTest::addRow("blank licence leaves the expiry cell")
        << d << blankLicence << QStringLiteral("F8") << false << CellValue();
    WorkbookValues noQty2 = v;
    noQty2.secondDrug.quantity = 0;
    QTest::addRow("second quantity 0") << d << noQty2 << QStringLiteral("F9") << false << CellValue();
    // The row above already holds a copy of the values, so the same variable can be changed for
    // the next one.
    noQty2.secondDrug.quantity = -5;
    QTest::addRow("second quantity negative") << d << noQty2 << QStringLiteral("F9") << false << CellValue();
    WorkbookValues noDesc2 = v;
    noDesc2.secondDrug.description.clear();
    QTest::addRow("empty second description") << d << noDesc2 << QStringLiteral("F10") << false << CellValue();
    // Only an empty description is skipped; three blanks are a text and are written as they are.
    noDesc2.secondDrug.description = QStringLiteral("   ");
    QTest::addRow("blank second description is written")
        << d << noDesc2 << QStringLiteral("F10") << true << CellValue(QStringLiteral("   "));
    WorkbookValues noGrams2 = v;
    noGrams2.secondDrug.grams = 0;
    QTest::addRow("second grams 0") << d << noGrams2 << QStringLiteral("F11") << false << CellValue();
    // Negative grams are written although a negative quantity is not: for the grams just zero
    // means that there is nothing to write.
    noGrams2.secondDrug.grams = -0.5;
    QTest::addRow("second grams negative are written")
        << d << noGrams2 << QStringLiteral("F11") << true << CellValue(-0.5);

    WorkbookDefinition noDrug = d;
    // A blank reference turns off this one cell. The grams belong to the same drug but have a
    // reference of their own, so they are still written, as the second row shows.
    noDrug.BBDRUG = QStringLiteral("    ");
    QTest::addRow("blank drug reference skips the drug")
        << noDrug << v << QStringLiteral("B10") << false << CellValue();
    QTest::addRow("blank drug reference still writes the grams")
        << noDrug << v << QStringLiteral("B11") << true << CellValue(40.5);
    WorkbookDefinition zeros = d;
    // The row part is read as a number, so 05 leads to cell C5, the name under which the engine
    // has to see it.
    zeros.BBINV = QStringLiteral("C 05");
    // The column and the row may be separated by a comma as well as by a blank.
    zeros.BBFEDN = QStringLiteral("D,5");
    QTest::addRow("leading zeros in the row") << zeros << v << QStringLiteral("C5") << true << CellValue(qint64(5678));
    QTest::addRow("comma separator") << zeros << v << QStringLiteral("D5") << true << CellValue(v.HFFEDN);
}

void TestWorkbookFiller::cellConditions()
{
    QFETCH(WorkbookDefinition, definition);
    QFETCH(WorkbookValues, values);
    QFETCH(QString, cell);
    QFETCH(bool, written);
    QFETCH(CellValue, value);

    Run run;
    run.fill(definition, values);
    QVERIFY2(run.dialogs.messages.isEmpty(), qPrintable(run.dialogs.messages.join(QLatin1Char('\n'))));
    QCOMPARE(run.engine.wasWritten(cell), written);
    // The value is read only if the cell was written; in the other rows there is nothing to
    // compare.
    if (written)
        QCOMPARE(run.engine.written(cell), value);
    // A skipped cell must not stop the run, so the workbook has to be printed in all rows.
    QVERIFY(run.engine.calls.contains(QStringLiteral("print")));
}

// Blank references are allowed and mean that the workbook has no such cell. This differs from a
// missing column, which the failure test further down expects to be reported as an error.
void TestWorkbookFiller::allBlankReferencesWriteNothingButStillSavePrintAndAskForTheManufacturer()
{
    WorkbookDefinition blank;
    for (std::optional<QString>* ref :
         {&blank.BBCSNM, &blank.BBFEDN, &blank.BBINV, &blank.BBDATE, &blank.BBTQTY, &blank.BBDLBS, &blank.BBDRUG,
          &blank.BBGRAM, &blank.BBVFDDT, &blank.BBDLBS2, &blank.BBDRUG2, &blank.BBGRAM2, &blank.BBMANF})
        *ref = QStringLiteral("   ");
    // One reference is empty instead of blank, so that both forms are covered.
    blank.BBMANF = QString();
    Run run;
    run.fill(blank, standardValues());
    QCOMPARE(run.engine.calls, (QStringList{QStringLiteral("start"), QStringLiteral("open ") + kPath,
                                            QStringLiteral("save"), QStringLiteral("print"), QStringLiteral("quit")}));
    // The manufacturer is looked up even though there is no cell for it. The expiry date is not,
    // although the licence is filled in, because its cell reference is blank.
    QCOMPARE(run.locationCalls.size(), 1);
    QVERIFY(run.vfdCalls.isEmpty());
}

// Goes through three ways of getting no expiry date: the lookup throws, it returns an invalid
// date, or there is no lookup function. In all three the run goes on without a message and prints.
void TestWorkbookFiller::failedVfdLookupWritesTheCurrentDateAndTime()
{
    for (int variant = 0; variant < 3; ++variant) {
        Run run;
        if (variant == 0)
            run.lookups.vfdExpiry = [](qint64, const QString&) -> QDateTime {
                throw UserError(QStringLiteral("SQL0204"));
            };
        else if (variant == 1)
            run.lookups.vfdExpiry = [](qint64, const QString&) { return QDateTime(); }; // the host returned NULL
        else
            run.lookups.vfdExpiry = nullptr;
        // The time written cannot be known exactly, so it is enclosed between one reading before
        // the run and one after it.
        const QDateTime before = QDateTime::currentDateTime();
        run.fill(standardDefinition(), standardValues());
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(run.dialogs.messages.isEmpty());
        const CellValue v = run.engine.written(QStringLiteral("F8"));
        // The type is checked first, because std::get throws if the variant holds something else.
        QVERIFY(std::holds_alternative<QDateTime>(v));
        const QDateTime when = std::get<QDateTime>(v);
        QVERIFY2(when >= before && when <= after, qPrintable(when.toString(Qt::ISODateWithMs)));
        QVERIFY(run.engine.calls.contains(QStringLiteral("print")));
    }
}

// Covers what may surround a name returned by the host. Blanks, NUL and other control characters
// go at both ends, and what stands between the words is kept.
void TestWorkbookFiller::manufacturerIsTrimmedOfBlanksAndControlCharacters_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("returned");
    QTest::addColumn<QString>("expected");
    QTest::addRow("blank padded") << false << QStringLiteral("  Zoetis Inc  ") << QStringLiteral("Zoetis Inc");
    // Ten NUL characters follow the name. They are part of the QString and count in a comparison,
    // so the cell would differ if they were kept.
    QTest::addRow("nul padded") << false << QStringLiteral("Zoetis Inc") + QString(10, QChar(0))
                                << QStringLiteral("Zoetis Inc");
    QTest::addRow("control characters around")
        << false << QStringLiteral("\t\r\nPhibro Animal Health\x1f ") << QStringLiteral("Phibro Animal Health");
    QTest::addRow("inner blanks kept") << false << QStringLiteral("Huvepharma  Inc ")
                                       << QStringLiteral("Huvepharma  Inc");
    // A failed lookup does not end the run: a fixed text takes the place of the name in the cell,
    // and no message is shown.
    QTest::addRow("lookup fails") << true << QString() << QStringLiteral("Error retrieving Manufacturer");
}

void TestWorkbookFiller::manufacturerIsTrimmedOfBlanksAndControlCharacters()
{
    QFETCH(bool, fails);
    QFETCH(QString, returned);
    QFETCH(QString, expected);
    Run run;
    // Replaces the standard lookup before fill. The lambda refers to the fetched variables, which
    // stay alive until the run is over.
    run.lookups.manufacturer = [&](qint64) -> QString {
        if (fails)
            throw UserError(QStringLiteral("LOCNAME failed"));
        return returned;
    };
    run.fill(standardDefinition(), standardValues());
    QVERIFY(run.dialogs.messages.isEmpty());
    QCOMPARE(run.engine.written(QStringLiteral("B13")), CellValue(expected));
}

// Rows with an empty failAt fail through the definition, the others through the engine call named
// there. The messages show which label was current at the time of the failure.
void TestWorkbookFiller::failureShowsTheLabelOpensTheWorkbookForTheUserAndNeitherSavesNorPrints_data()
{
    QTest::addColumn<WorkbookDefinition>("definition");
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("message");

    const WorkbookDefinition d = standardDefinition();
    WorkbookDefinition badFedn = d;
    // The part after the separator is X, which the message quotes along with the whole stored
    // reference.
    badFedn.BBFEDN = QStringLiteral("F X");
    QTest::addRow("row is not a number")
        << badFedn << QString()
        << QStringLiteral("Cell for BBFEDN 'X' is not a valid row number in the stored cell reference 'F X'; correct "
                          "the workbook definition.");
    WorkbookDefinition noSeparator = d;
    // Without a separator nothing is left for the row, so the message quotes an empty row number
    // although C5 looks like a complete reference.
    noSeparator.BBINV = QStringLiteral("C5");
    QTest::addRow("no separator")
        << noSeparator << QString()
        << QStringLiteral("Cell for BBINV '' is not a valid row number in the stored cell reference 'C5'; correct the "
                          "workbook definition.");
    WorkbookDefinition noColumn = d;
    // Resetting the optional stands for a column that the definition does not have at all, as
    // opposed to a blank reference, which is skipped without a message.
    noColumn.BBDRUG.reset();
    QTest::addRow("missing column") << noColumn << QString()
                                    << QStringLiteral("Cell for BBDRUG The workbook definition has no column BBDRUG.");
    // Opening comes before the first cell, so there is no label yet and the engine's text stands
    // alone.
    QTest::addRow("open fails: no label")
        << d << QStringLiteral("open ") + kPath << QStringLiteral("engine refused open ") + kPath;
    QTest::addRow("cell rejected") << d << QStringLiteral("write F4")
                                   << QStringLiteral("Cell for BBINV engine refused write F4");
    // The expected text has no blank between the label and the engine's text, in contrast to the
    // other labels.
    QTest::addRow("expiry label has no blank")
        << d << QStringLiteral("write F8") << QStringLiteral("Cell for BBVFDDTengine refused write F8");
    // The label of the last cell remains in force after the writes, so failures in saving and
    // printing are reported under BBMANF too.
    QTest::addRow("save fails") << d << QStringLiteral("save") << QStringLiteral("Cell for BBMANF engine refused save");
    QTest::addRow("print fails") << d << QStringLiteral("print")
                                 << QStringLiteral("Cell for BBMANF engine refused print");
}

// The failure must not leave fill as an exception. It ends in one message, the workbook is handed
// to the user once, and the engine is closed.
void TestWorkbookFiller::failureShowsTheLabelOpensTheWorkbookForTheUserAndNeitherSavesNorPrints()
{
    QFETCH(WorkbookDefinition, definition);
    QFETCH(QString, failAt);
    QFETCH(QString, message);

    Run run;
    run.engine.failAt = failAt;
    run.fill(definition, standardValues()); // returns normally

    QCOMPARE(run.dialogs.messages, QStringList{message});
    QCOMPARE(run.openedForUser, QStringList{kPath});
    const QStringList& calls = run.engine.calls;
    // Only a failing save or print got as far as those steps.
    QCOMPARE(calls.contains(QStringLiteral("save")),
             failAt == QLatin1String("save") || failAt == QLatin1String("print"));
    QCOMPARE(calls.contains(QStringLiteral("print")), failAt == QLatin1String("print"));
    QCOMPARE(calls.last(), QStringLiteral("quit"));
    // The engine has to be closed exactly once whichever step failed, so that no spreadsheet
    // program stays running and none is closed twice.
    QCOMPARE(calls.count(QStringLiteral("quit")), 1);
}

// A start that fails is treated differently from the later steps: the exception reaches the
// caller, with no message and no workbook opened for the user. No quit follows, since nothing was
// started.
void TestWorkbookFiller::spreadsheetProgramThatCannotStartEndsTheRun()
{
    Run run;
    run.engine.failAt = QStringLiteral("start");
    try {
        run.fill(standardDefinition(), standardValues());
        QFAIL("the start failure was swallowed");
    } catch (const UserError& e) {
        QCOMPARE(e.text(), QStringLiteral("engine refused start"));
    }
    QCOMPARE(run.engine.calls, QStringList{QStringLiteral("start")});
    QVERIFY(run.dialogs.messages.isEmpty());
    QVERIFY(run.openedForUser.isEmpty());
}

// Pairs each cause with its complete message. The words "what was found" are the detail that the
// test's engine supplies, and the advice at the end depends on the cause.
void TestWorkbookFiller::refusedTemplateIsNamedWithItsCauseAndWhatToDo_data()
{
    using Cause = WorkbookRefused::Cause;
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("templatePath");
    QTest::addColumn<QString>("message");
    const QString host = QStringLiteral("/home/rxdata/FORM 1.xls");
    QTest::addRow("damaged") << int(Cause::Damaged) << host
                             << QStringLiteral("The template /home/rxdata/FORM 1.xls on the host is damaged: what was "
                                               "found. Its copy %1 was neither filled, saved nor printed. The template "
                                               "on the host needs replacing with a whole copy.")
                                    .arg(kPath);
    QTest::addRow("not a workbook") << int(Cause::NotAWorkbook) << host
                                    << QStringLiteral("The template /home/rxdata/FORM 1.xls on the host is not a "
                                                      "workbook: what was found. Its copy %1 was neither filled, saved "
                                                      "nor printed. The template on the host needs replacing with the "
                                                      "workbook it should be.")
                                           .arg(kPath);
    QTest::addRow("password") << int(Cause::PasswordProtected) << host
                              << QStringLiteral("The template /home/rxdata/FORM 1.xls on the host is protected by a "
                                                "password: what was found. Its copy %1 was neither filled, saved nor "
                                                "printed. The template on the host needs saving again without a "
                                                "password to open it.")
                                     .arg(kPath);
    QTest::addRow("repaired") << int(Cause::RepairedByOffice) << host
                              << QStringLiteral("The template /home/rxdata/FORM 1.xls on the host is damaged and could "
                                                "only be opened repaired by the office: what was found. Its copy %1 "
                                                "was neither filled, saved nor printed. The template on the host "
                                                "needs replacing with a whole copy.")
                                     .arg(kPath);
    // Without a template path the message can name only the copy, so its first sentences change;
    // the advice still speaks of the template on the host.
    QTest::addRow("definition without a path: the copy alone")
        << int(Cause::Damaged) << QString()
        << QStringLiteral("The workbook %1 is damaged: what was found. It was neither filled, saved nor printed. The "
                          "template on the host needs replacing with a whole copy.")
               .arg(kPath);
}

// Lets the engine refuse the workbook on opening, before any cell is written. The user still gets
// the copy opened, but nothing may be written, saved or printed.
void TestWorkbookFiller::refusedTemplateIsNamedWithItsCauseAndWhatToDo()
{
    QFETCH(int, cause);
    QFETCH(QString, templatePath);
    QFETCH(QString, message);
    Run run;
    // The exception carries the path of the copy. The path of the template comes from BBPATH in
    // the definition, and the message needs both.
    run.engine.onOpen = [&](const QString& path) {
        throw WorkbookRefused(static_cast<WorkbookRefused::Cause>(cause), path, QStringLiteral("what was found"));
    };
    WorkbookDefinition d = standardDefinition();
    d.BBPATH = templatePath;
    run.fill(d, standardValues());
    QCOMPARE(run.dialogs.messages, QStringList{message});
    QCOMPARE(run.openedForUser, QStringList{kPath});
    QVERIFY(run.engine.writes.isEmpty());
    QVERIFY(!run.engine.calls.contains(QStringLiteral("save")));
    QVERIFY(!run.engine.calls.contains(QStringLiteral("print")));
}

// With a template named in the definition, the usual failure text gains an addition in
// parentheses. Its ending depends on the step that failed: cell, save or print.
void TestWorkbookFiller::failureOfANamedTemplateSaysHowFarItGot_data()
{
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("message");
    const QString where = QStringLiteral(" (Template T.xls on the host; its copy %1 ").arg(kPath);
    QTest::addRow("cell") << QStringLiteral("write F4")
                          << QStringLiteral("Cell for BBINV engine refused write F4") + where +
                                 QStringLiteral("was neither saved nor printed.)");
    // After a refused save the text says only that the copy was not printed, and makes no
    // statement about saving.
    QTest::addRow("save") << QStringLiteral("save")
                          << QStringLiteral("Cell for BBMANF engine refused save") + where +
                                 QStringLiteral("was not printed.)");
    // Printing comes after a successful save, so here the copy does hold the filled cells and the
    // message says so.
    QTest::addRow("print") << QStringLiteral("print")
                           << QStringLiteral("Cell for BBMANF engine refused print") + where +
                                  QStringLiteral("was saved but not printed.)");
}

void TestWorkbookFiller::failureOfANamedTemplateSaysHowFarItGot()
{
    QFETCH(QString, failAt);
    QFETCH(QString, message);
    Run run;
    run.engine.failAt = failAt;
    WorkbookDefinition d = standardDefinition();
    // Setting BBPATH is what brings the template and its copy into the message; the failures are
    // otherwise the same as in the test with the standard definition.
    d.BBPATH = QStringLiteral("T.xls");
    run.fill(d, standardValues());
    QCOMPARE(run.dialogs.messages, QStringList{message});
}

TM_TEST_MAIN(TestWorkbookFiller)
#include "tst_WorkbookFiller.moc"
