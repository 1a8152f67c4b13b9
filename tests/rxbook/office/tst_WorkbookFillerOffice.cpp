/*
 * Drives WorkbookFiller through a real LibreOfficeEngine and checks the result from three sides:
 * the saved file's bytes, its cells read back, and the text of the PDF that came off the host's
 * printer. Each case copies a served template into a temporary folder and hands the copy to
 * produceWorkbook, so the templates themselves are not written to. One engine, created in
 * initTestCase once the host environment is set, serves all cases. The success cases cover both
 * file formats, and the refusal case also shows that the engine can still fill a workbook
 * afterwards.
 */
#include "rxbook/core/WorkbookFiller.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"
#include "support/WorkbookFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The filler with a real office on the simulated host's templates, printing to its PDF printer.
class TestWorkbookFillerOffice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void filledWorkbookIsSavedInItsFormatAndItsActiveSheetPrinted_data();
    void filledWorkbookIsSavedInItsFormatAndItsActiveSheetPrinted();
    void malformedReferenceLeavesTheWorkbookUnsavedAndUnprinted();

private:
    // Gives the path of the fresh copy, or an empty string if copying failed, which callers check
    // before filling.
    QString copyTemplate(const QString& name, const QString& as);

    HostEnv m_host;
    QString m_templates;
    QTemporaryDir m_dir;
    // Declared last, so that it is destroyed before the temporary folder and the host environment
    // even if cleanupTestCase did not reset it.
    std::unique_ptr<LibreOfficeEngine> m_engine;
};

namespace {

// The inputs whose results the read-back expects cell by cell; changing a number here means
// changing its expectation there. Not all arrive as given: HFLDSZ is 3 and B8 is expected to hold
// 6000, that is 3 times 2000, while DFTQTY reaches B9 unchanged as 2000.25.
WorkbookValues standardValues(const QString& customer)
{
    WorkbookValues v;
    v.HFCNO = 1001;
    v.HFLC = 5;
    // The six trailing blanks must survive: B4 is compared with them included.
    v.HFCSNM = customer + QStringLiteral("      ");
    v.HFFEDN = QStringLiteral("GROWER 40   ");
    v.HFINV = 5678;
    v.HFDATE = QDate(2020, 1, 15);
    v.HFSCWT = 0;
    v.HFLDSZ = 3;
    v.DFTQTY = 2000.25;
    v.DFLIC = QStringLiteral("VFD123    ");
    v.DGANAM = QStringLiteral("TIAMULIN 10");
    v.DGLBS = 35;
    v.secondDrug.quantity = 1500;
    v.secondDrug.description = QStringLiteral("CTC 90");
    v.secondDrug.grams = 12.5;
    return v;
}

WorkbookLookups lookups()
{
    WorkbookLookups l;
    // Midnight keeps the expected serial a whole number; a time of day would add a fraction to it.
    l.vfdExpiry = [](qint64, const QString&) { return QDateTime(QDate(2027, 6, 30), QTime(0, 0)); };
    // 14 characters and 242 blanks make a 256-character value. Unlike the customer's name, it is
    // expected in B13 without its padding.
    l.manufacturer = [](qint64) { return QStringLiteral("Huvepharma Inc") + QString(242, QLatin1Char(' ')); };
    return l;
}

// Counts days from 30 December 1899, the day zero of the sheet's dates: 15 January 2020 gives
// 43845 and 30 June 2027 gives 46568.
double serialOf(const QDate& date)
{
    return QDate(1899, 12, 30).daysTo(date);
}

// An unreadable file gives an empty array instead of a hash.
QByteArray sha1Of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1) : QByteArray();
}

} // namespace

void TestWorkbookFillerOffice::initTestCase()
{
    REQUIRE_HOST(m_host);
    // Without a printer the print checks could not succeed, so this fails at once instead of
    // letting each case wait for a PDF.
    if (m_host.pdfDir().isEmpty() || m_host.value(QStringLiteral("CUPS_SERVER")).isEmpty())
        QFAIL("The simulated host has no printer (CUPS_SERVER, RXHOST_PDF_DIR): start it with host/start");
    // One served template is enough to find the folder; copyTemplate takes the others from there
    // by name.
    m_templates = QFileInfo(m_host.servedTemplate(QStringLiteral("DENAGARD.xls"))).path();
    QVERIFY2(QFileInfo::exists(m_templates + QStringLiteral("/DENAGARD.xls")), qPrintable(m_templates));
    QVERIFY(m_dir.isValid());
    // Started after HostEnv exported CUPS_SERVER, so that the office prints to the host's printer.
    m_engine = std::make_unique<LibreOfficeEngine>();
}

void TestWorkbookFillerOffice::cleanupTestCase()
{
    m_engine.reset();
}

QString TestWorkbookFillerOffice::copyTemplate(const QString& name, const QString& as)
{
    const QString path = m_dir.filePath(as);
    // QFile::copy does not overwrite an existing file, so an earlier copy of that name has to go
    // first.
    QFile::remove(path);
    return QFile::copy(m_templates + QLatin1Char('/') + name, path) ? path : QString();
}

void TestWorkbookFillerOffice::filledWorkbookIsSavedInItsFormatAndItsActiveSheetPrinted_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<QString>("printedTitle");
    // Text that must be absent from the PDF; an empty string leaves the check out.
    QTest::addColumn<QString>("notPrinted");
    QTest::addRow("xlsx") << QStringLiteral("TYLAN.xlsx") << QStringLiteral("TYLAN (tylosin) Medicated Feed Record")
                          << QString();
    QTest::addRow("xls") << QStringLiteral("AUREOMYCIN.xls") << QStringLiteral("AUREOMYCIN") << QString();
    // Values go to the first sheet; the second, active one shows them and is the one printed.
    QTest::addRow("xls, form on the active second sheet")
        << QStringLiteral("DENAGARD.xls") << QStringLiteral("DENAGARD (tiamulin) VFD Feed Record")
        << QStringLiteral("DENAGARD data");
}

void TestWorkbookFillerOffice::filledWorkbookIsSavedInItsFormatAndItsActiveSheetPrinted()
{
    QFETCH(QString, templateName);
    QFETCH(QString, printedTitle);
    QFETCH(QString, notPrinted);
    const QString ext = QFileInfo(templateName).suffix();
    // The PDF is found by the print job's title, the workbook's file name.
    const QString path =
        copyTemplate(templateName, QStringLiteral("0001001 filled") + printedpdf::runSuffix() + QLatin1Char('.') + ext);
    QVERIFY(!path.isEmpty());
    // Differs from row to row, so a page showing another row's data fails the text check.
    const QString customer = QStringLiteral("CUSTOMER OF %1").arg(templateName.toUpper());

    RecordingDialogs dialogs;
    QStringList openedForUser;
    // The filler's callback writes to openedForUser by reference, so the list is declared before
    // the filler and outlives it.
    WorkbookFiller filler(*m_engine, &dialogs, [&](const QString& p) { openedForUser << p; });
    filler.produceWorkbook(path, standardDefinition(), standardValues(customer), lookups());
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
    QVERIFY(openedForUser.isEmpty());

    // Saved in place, in its own format.
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray head = saved.read(4);
    // An .xls must still begin as a compound file and an .xlsx as a zip package; a save in the
    // other format under the old name would fail here.
    QCOMPARE(head, ext == QLatin1String("xls") ? QByteArray::fromHex("d0cf11e0") : QByteArray("PK\x03\x04", 4));

    // Reopened from disk, so the values compared are the ones that were saved.
    m_engine->open(path);
    QCOMPARE(m_engine->read(QStringLiteral("B4")).text, customer + QStringLiteral("      "));
    QCOMPARE(m_engine->read(QStringLiteral("F4")).value, 5678.0);
    const CellContent date = m_engine->read(QStringLiteral("F5"));
    QCOMPARE(date.value, serialOf(QDate(2020, 1, 15)));
    // The serial alone would match even if the cell showed a bare 43845; the format must make it a
    // date.
    QVERIFY2(date.dateFormat, qPrintable(date.formatString));
    QCOMPARE(m_engine->read(QStringLiteral("B8")).value, 6000.0);
    QCOMPARE(m_engine->read(QStringLiteral("B9")).value, 2000.25);
    QCOMPARE(m_engine->read(QStringLiteral("B10")).text, QStringLiteral("TIAMULIN 10"));
    QCOMPARE(m_engine->read(QStringLiteral("B11")).value, 35.0);
    const CellContent expiry = m_engine->read(QStringLiteral("F8"));
    QCOMPARE(expiry.value, serialOf(QDate(2027, 6, 30)));
    QVERIFY2(expiry.dateFormat, qPrintable(expiry.formatString));
    QCOMPARE(m_engine->read(QStringLiteral("F9")).value, 1500.0);
    QCOMPARE(m_engine->read(QStringLiteral("F10")).text, QStringLiteral("CTC 90"));
    QCOMPARE(m_engine->read(QStringLiteral("F11")).value, 12.5);
    QCOMPARE(m_engine->read(QStringLiteral("B13")).text, QStringLiteral("Huvepharma Inc"));
    m_engine->quit();

    const QString pdf = printedpdf::waitForPdfOf(m_host.pdfDir(), path);
    QVERIFY2(!pdf.isEmpty(), "nothing was printed");
    // A second page would mean that more than the one-page active sheet was printed.
    QCOMPARE(printedpdf::pageCount(pdf), 1);
    const QString text = printedpdf::text(pdf);
    QVERIFY2(text.contains(printedTitle), qPrintable(text));
    QVERIFY2(text.contains(customer), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Huvepharma Inc")), qPrintable(text));
    if (!notPrinted.isEmpty())
        QVERIFY2(!text.contains(notPrinted), qPrintable(text));
}

// A bad cell reference must end in one message and in the copy being handed to the user, with its
// bytes unchanged and no print job.
void TestWorkbookFillerOffice::malformedReferenceLeavesTheWorkbookUnsavedAndUnprinted()
{
    const QString path =
        copyTemplate(QStringLiteral("TYLAN.xlsx"),
                     QStringLiteral("0001001 malformed") + printedpdf::runSuffix() + QStringLiteral(".xlsx"));
    QVERIFY(!path.isEmpty());
    const QByteArray original = sha1Of(path);
    WorkbookDefinition d = standardDefinition();
    // Has a column but no row number; the message is expected to quote the 'X' that stands in its
    // place.
    d.BBFEDN = QStringLiteral("F X");

    RecordingDialogs dialogs;
    QStringList openedForUser;
    WorkbookFiller filler(*m_engine, &dialogs, [&](const QString& p) { openedForUser << p; });
    filler.produceWorkbook(path, d, standardValues(QStringLiteral("NEVER SAVED")), lookups());

    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().startsWith(QStringLiteral("Cell for BBFEDN 'X' ")),
             qPrintable(dialogs.messages.first()));
    // The callback gets the copy's path only on this refusal; after a successful fill the list
    // stays empty.
    QCOMPARE(openedForUser, QStringList{path});
    QCOMPARE(sha1Of(path), original);
    // Absence can only be shown by waiting, here for 3 seconds, so this case always spends that
    // time when it passes.
    QVERIFY(printedpdf::waitForPdfOf(m_host.pdfDir(), path, 3000).isEmpty());

    // The office is still there for the next workbook.
    const QString next = copyTemplate(QStringLiteral("TYLAN.xlsx"), QStringLiteral("0001001 next.xlsx"));
    filler.produceWorkbook(next, standardDefinition(), standardValues(QStringLiteral("NEXT")), lookups());
    // The recorder still holds the refusal's message, so a count of 1 means the second fill added
    // none.
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(sha1Of(next) != original);
}

TM_TEST_MAIN(TestWorkbookFillerOffice)
#include "tst_WorkbookFillerOffice.moc"
