/*
 * Drives a real office through LibreOfficeEngine: it fills, saves, prints and reopens workbooks,
 * then breaks the office in several ways and checks that the engine reports it and recovers.
 * Templates are written as flat files, converted by the engine itself and copied, so that each
 * test changes its own copy. The usual order is start, open, read or write, save, quit; quit lets
 * go of the workbook while the office stays up for the next one. Failures arrive as UserError,
 * whose text the tests check. Since a second office is refused, a test that needs its own engine
 * first destroys the shared one.
 */
#include "rxbook/office/ActiveSheet.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/core/UserError.h"
#include "support/HostEnv.h"
#include "support/OfficeTemplates.h"
#include "support/PrintedPdf.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>

using namespace officetemplates;

namespace {

// The first bytes of a file tell its format: .xls is an OLE2 compound file, .xlsx a zip package.
QByteArray fileMagic(const QString& path)
{
    // A file that cannot be opened gives an empty array, which equals neither signature below, so
    // the comparison fails instead of passing by accident.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

const QByteArray kOle2Magic = QByteArray::fromHex("d0cf11e0");
// The length is given so that the array holds exactly the four bytes fileMagic() reads.
const QByteArray kZipMagic = QByteArray("PK\x03\x04", 4);

// Days from 1899-12-30, the null date of every workbook these tests make.
double serialOf(const QDateTime& when)
{
    // Whole days plus the fraction of the day: 2020-01-15 at midnight is 43845, and 2021-03-04 at
    // 18:00 is 44259.75.
    return QDate(1899, 12, 30).daysTo(when.date()) + when.time().msecsSinceStartOfDay() / 86'400'000.0;
}

// Marks every sheet tab of an .xlsx as selected, as a user who grouped the sheets before saving would.
bool selectEverySheetTab(const QString& xlsx)
{
    // The package is written anew beside the original and moved over it once both archives are
    // closed, as zipfile cannot replace an entry in place. Only an explicit false or 0 is changed;
    // a sheet without the attribute stays as it is.
    const QString script = QStringLiteral(R"py(
import re, shutil, sys, zipfile
src = sys.argv[1]
tmp = src + '.tmp'
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename.startswith('xl/worksheets/sheet'):
            data = re.sub(rb'tabSelected="(false|0)"', b'tabSelected="true"', data)
        zout.writestr(item, data)
shutil.move(tmp, src)
)py");
    // The path travels as an argument of its own, with no shell between, so blanks in it do no
    // harm. A python3 that cannot be started or crashes gives a negative result and so counts as
    // failure too.
    return QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, xlsx}) == 0;
}

} // namespace

// The slots run in the order they are declared and share one engine, so the state one test leaves
// is where the next begins. From the hung-office test on, the shared engine is gone until the last
// test makes it again; a test added in between must create its own.
class TestLibreOfficeEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writtenValuesKeepTheirKindAndTheFileItsFormat_data();
    void writtenValuesKeepTheirKindAndTheFileItsFormat();
    void printsOnlyTheActiveSheet_data();
    void printsOnlyTheActiveSheet();
    void printWithoutAnyPrinterFailsInsteadOfPrintingNowhere();
    void openOfAMissingWorkbookFailsNamingIt();
    void openOfAReadOnlyWorkbookFails();
    void macrosOfAWorkbookNeverRun();
    void badCellReferenceFailsWithoutEndingTheOffice();
    void officeKilledMidRunIsStartedAgainForTheNextWorkbook();
    void hungOfficeIsEndedAtTheTimeLimitAndStartedAgain();
    void officeThatCannotStartRaises_data();
    void officeThatCannotStartRaises();
    void secondEngineRefusesToRunASecondOffice();

private:
    // A template made from the flat file by the engine; ext is "xls" or "xlsx".
    QString makeTemplate(const QString& name, const QList<TemplateSheet>& sheets, const QString& active);
    // Gives an empty string if the copy fails.
    QString copyOf(const QString& templatePath, const QString& name);

    // Declared before the engine so that it is destroyed after it: the folder must outlast an
    // office that may still have files open there.
    QTemporaryDir m_dir;
    // May be null: tests that run an engine of their own reset it first.
    std::unique_ptr<LibreOfficeEngine> m_engine;
};

void TestLibreOfficeEngine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();
}

void TestLibreOfficeEngine::cleanupTestCase()
{
    m_engine.reset();
}

QString TestLibreOfficeEngine::makeTemplate(const QString& name, const QList<TemplateSheet>& sheets,
                                            const QString& active)
{
    // The flat source keeps the full name in front, so "kinds.xls" comes from "kinds.xls.fods" and
    // the templates for xls and xlsx do not share a source.
    const QString fods = m_dir.filePath(name + QStringLiteral(".fods"));
    // Only a flat file that could not be written gives the empty result; trouble in the engine
    // leaves as an exception.
    if (!writeFods(fods, sheets, active))
        return {};
    m_engine->open(fods);
    // Must come before the copy is saved, because the copy's own mark of the active sheet is what
    // later opens go by.
    m_engine->setActiveSheet(active);
    // The name brings its extension along, and that is all saveCopyAs() is given to tell the
    // format by.
    const QString path = m_dir.filePath(name);
    m_engine->saveCopyAs(path);
    m_engine->quit();
    return path;
}

QString TestLibreOfficeEngine::copyOf(const QString& templatePath, const QString& name)
{
    const QString path = m_dir.filePath(name);
    // QFile::copy() does not overwrite, so a file of that name must go first. That there was none
    // is no error, hence the ignored result.
    QFile::remove(path);
    return QFile::copy(templatePath, path) ? path : QString();
}

void TestLibreOfficeEngine::writtenValuesKeepTheirKindAndTheFileItsFormat_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QByteArray>("magic");
    QTest::addRow("xls") << QStringLiteral("xls") << kOle2Magic;
    QTest::addRow("xlsx") << QStringLiteral("xlsx") << kZipMagic;
}

void TestLibreOfficeEngine::writtenValuesKeepTheirKindAndTheFileItsFormat()
{
    QFETCH(QString, ext);
    QFETCH(QByteArray, magic);
    const QString tmpl = makeTemplate(QStringLiteral("kinds.") + ext, {dataSheet()}, QStringLiteral("Data"));
    QVERIFY(!tmpl.isEmpty());
    // A name with blanks, as output folders have them.
    const QString out = copyOf(tmpl, QStringLiteral("filled copy.") + ext);
    QVERIFY(!out.isEmpty());

    const QDateTime invoiceDate(QDate(2020, 1, 15), QTime(0, 0));
    const QDateTime expiry(QDate(2021, 3, 4), QTime(18, 0));
    m_engine->start();
    m_engine->open(out);
    // The trailing blanks are part of the test: they must come back as written.
    m_engine->write(QStringLiteral("B4"), QStringLiteral("ACME FEEDS   "));
    // A number must be stored as a number; below it has to come back as a Value, not as the text
    // "5678".
    m_engine->write(QStringLiteral("F4"), qint64(5678));
    m_engine->write(QStringLiteral("B8"), 6000.5);
    m_engine->write(QStringLiteral("F5"), invoiceDate);
    m_engine->write(QStringLiteral("F8"), expiry);
    m_engine->save();
    // Letting go of the workbook and opening it again makes the reads below come from the saved
    // file, not from what the office still held in memory.
    m_engine->quit();

    // Saving must keep the format the file came in, not turn it into the office's own.
    QCOMPARE(fileMagic(out), magic);
    m_engine->open(out);
    const CellContent name = m_engine->read(QStringLiteral("B4"));
    QCOMPARE(name.type, CellContent::Type::Text);
    QCOMPARE(name.text, QStringLiteral("ACME FEEDS   "));
    const CellContent invoice = m_engine->read(QStringLiteral("F4"));
    QCOMPARE(invoice.type, CellContent::Type::Value);
    QCOMPARE(invoice.value, 5678.0);
    QCOMPARE(m_engine->read(QStringLiteral("B8")).value, 6000.5);
    const CellContent date = m_engine->read(QStringLiteral("F5"));
    QCOMPARE(date.type, CellContent::Type::Value);
    // An exact comparison works here because midnight makes the serial a whole number, 43845.
    QCOMPARE(date.value, serialOf(invoiceDate));
    QVERIFY2(date.dateFormat, qPrintable(date.formatString));
    // A date cell holds a number, and its text is what the cell shows, so this also checks the
    // display format.
    QCOMPARE(date.text, QStringLiteral("01/15/2020"));
    const CellContent vfd = m_engine->read(QStringLiteral("F8"));
    // The tolerance is in days: 1e-6 is about 0.09 seconds, room for rounding in the time of day
    // but not for a wrong second.
    QVERIFY(qAbs(vfd.value - serialOf(expiry)) < 1e-6);
    QVERIFY2(vfd.dateFormat, qPrintable(vfd.formatString));
    m_engine->quit();
}

void TestLibreOfficeEngine::printsOnlyTheActiveSheet_data()
{
    QTest::addColumn<QString>("ext");
    // Has the tabs grouped in the copy after the office wrote it, so the template itself stays
    // ungrouped.
    QTest::addColumn<bool>("allSheetsSelected");
    QTest::addColumn<QString>("active");
    // Workbooks are loaded hidden, which keeps no active sheet: the engine takes it from the file.
    QTest::addRow("xls") << QStringLiteral("xls") << false << QStringLiteral("Form");
    QTest::addRow("xlsx") << QStringLiteral("xlsx") << false << QStringLiteral("Form");
    QTest::addRow("xls, first sheet active") << QStringLiteral("xls") << false << QStringLiteral("Data");
    QTest::addRow("xlsx, first sheet active") << QStringLiteral("xlsx") << false << QStringLiteral("Data");
    // Saved with both sheet tabs selected (a group), which would print both.
    QTest::addRow("xlsx with both sheets selected") << QStringLiteral("xlsx") << true << QStringLiteral("Form");
}

void TestLibreOfficeEngine::printsOnlyTheActiveSheet()
{
    QFETCH(QString, ext);
    QFETCH(bool, allSheetsSelected);
    QFETCH(QString, active);
    // The sheet that must not appear on paper.
    const QString other = active == QStringLiteral("Form") ? QStringLiteral("Data") : QStringLiteral("Form");
    HostEnv host;
    REQUIRE_HOST(host);
    const QString pdfDir = host.pdfDir();
    // Both facts are needed: the server to print to, and the folder where the finished PDF turns
    // up.
    if (pdfDir.isEmpty() || host.value(QStringLiteral("CUPS_SERVER")).isEmpty())
        QSKIP("The simulated host has no printer (no CUPS_SERVER, RXHOST_PDF_DIR in its facts)");
    // The office reads CUPS_SERVER when it starts; HostEnv has just exported it.
    m_engine.reset();
    m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();

    const QString tmpl =
        makeTemplate(QStringLiteral("twosheets-%1.").arg(active) + ext, {dataSheet(), formSheet()}, active);
    QVERIFY(!tmpl.isEmpty());
    // The PDF is found by the print job's title, the workbook's file name.
    const QString out = copyOf(tmpl, QStringLiteral("print") + printedpdf::runSuffix() + QLatin1Char('.') + ext);
    if (allSheetsSelected)
        QVERIFY(selectEverySheetTab(out));
    // The file as the office wrote it names its active sheet where the engine looks for it.
    QCOMPARE(activesheet::indexInFile(out), active == QStringLiteral("Form") ? 1 : 0);
    const QString customer = QStringLiteral("PRINTED CUSTOMER %1").arg(ext.toUpper());

    m_engine->open(out);
    QCOMPARE(m_engine->sheetCount(), 2);
    QCOMPARE(m_engine->activeSheetName(), active);
    // No sheet is named, so the value goes to the active one; finding it in the PDF later shows
    // that the sheet written to is the sheet printed.
    m_engine->write(QStringLiteral("B4"), customer);
    m_engine->save();
    try {
        m_engine->printActiveSheet();
    } catch (const UserError& e) {
        QFAIL(qPrintable(QStringLiteral("%1 (is the simulated host's cupsd running? host/start)").arg(e.text())));
    }
    m_engine->quit();
    // The saved workbook still marks the sheet that was active.
    QCOMPARE(activesheet::indexInFile(out), active == QStringLiteral("Form") ? 1 : 0);

    // The print job is finished by the print server after the call has returned, so the PDF has to
    // be waited for.
    const QString pdf = printedpdf::waitForPdfOf(pdfDir, out);
    QVERIFY2(!pdf.isEmpty(), qPrintable(QStringLiteral("no PDF of %1 in %2").arg(out, pdfDir)));
    // The count alone would accept one page of the wrong sheet, and the text alone could miss an
    // extra blank page, so both are checked.
    QCOMPARE(printedpdf::pageCount(pdf), 1);
    const QString text = printedpdf::text(pdf);
    QVERIFY2(text.contains(active.toUpper() + QStringLiteral(" PAGE")), qPrintable(text));
    QVERIFY2(text.contains(customer), qPrintable(text));
    // Each sheet prints its own heading, such as "FORM PAGE" or "DATA PAGE"; the other one's must
    // be absent.
    QVERIFY2(!text.contains(other.toUpper() + QStringLiteral(" PAGE")), qPrintable(text));
}

void TestLibreOfficeEngine::printWithoutAnyPrinterFailsInsteadOfPrintingNowhere()
{
    // Made while the shared engine still runs with the usual environment; only the office started
    // below is to lack a printer.
    const QString tmpl = makeTemplate(QStringLiteral("noprinter.xlsx"), {dataSheet()}, QStringLiteral("Data"));
    // An office started while no print server answers finds no printer at all.
    const QByteArray cupsServer = qgetenv("CUPS_SERVER");
    // Names a socket in the test's own folder that nothing listens on. The office inherits the
    // variable when it starts, so the engine must be made anew after this.
    qputenv("CUPS_SERVER", m_dir.filePath(QStringLiteral("no-cupsd.sock")).toLocal8Bit());
    m_engine.reset();
    m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();
    // The running office keeps its own copy of the environment, so the variable can be put back at
    // once, before any check can leave the test early. One that was not set is removed again
    // rather than left empty.
    if (cupsServer.isNull())
        qunsetenv("CUPS_SERVER");
    else
        qputenv("CUPS_SERVER", cupsServer);

    m_engine->open(copyOf(tmpl, QStringLiteral("noprinter-out.xlsx")));
    try {
        m_engine->printActiveSheet();
        QFAIL("printing without a printer succeeded");
    } catch (const UserError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("No printer")), qPrintable(e.text()));
    }
    m_engine->quit();
    // This office would go on finding no printer, so the tests that follow get one started with
    // the restored environment.
    m_engine.reset();
    m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();
}

void TestLibreOfficeEngine::openOfAMissingWorkbookFailsNamingIt()
{
    m_engine->start();
    const QString missing = m_dir.filePath(QStringLiteral("missing.xlsx"));
    try {
        m_engine->open(missing);
        QFAIL("a missing workbook opened");
    } catch (const UserError& e) {
        // The whole path is expected in the message, not just the file name.
        QVERIFY2(e.text().contains(missing), qPrintable(e.text()));
    }
}

void TestLibreOfficeEngine::openOfAReadOnlyWorkbookFails()
{
    m_engine->start();

    const QString tmpl = makeTemplate(QStringLiteral("readonly.xlsx"), {dataSheet()}, QStringLiteral("Data"));
    const QString out = copyOf(tmpl, QStringLiteral("locked.xlsx"));
    // Taken from the copy only, and for the owner as well, since the owner is who runs the test.
    QFile::setPermissions(out, QFile::ReadOwner | QFile::ReadGroup);
    // Permission bits do not hold back root: the file stays writable then and the open would
    // rightly succeed.
    if (QFileInfo(out).isWritable())
        QSKIP("running as a user who may write any file");
    try {
        m_engine->open(out);
        QFAIL("a read-only workbook opened for writing");
    } catch (const UserError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("read-only")), qPrintable(e.text()));
    }
}

// A flat workbook whose Basic macro, bound to the document's load event, writes `marker`.
static bool writeWorkbookWithLoadMacro(const QString& path, const QString& marker)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The listener for dom:load points to Standard.Module1.Main with location=document, so the
    // code that would run is the module embedded in this very file. The marker's path is put in as
    // XML text, hence the escaping: an ampersand in it would otherwise make the document
    // malformed.
    file.write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                       "xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\" "
                       "xmlns:ooo=\"http://openoffice.org/2004/office\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                       "xmlns:dom=\"http://www.w3.org/2001/xml-events\" "
                       "office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
                       "<office:scripts><office:script script:language=\"ooo:Basic\"><ooo:libraries>"
                       "<ooo:library-embedded ooo:name=\"Standard\"><ooo:module ooo:name=\"Module1\"><ooo:source-code>"
                       "Sub Main\n Dim n As Integer\n n = FreeFile\n Open \"%1\" For Output As #n\n Print #n, \"ran\"\n"
                       " Close #n\nEnd Sub\n</ooo:source-code></ooo:module></ooo:library-embedded></ooo:libraries>"
                       "</office:script><office:event-listeners><script:event-listener script:language=\"ooo:script\" "
                       "script:event-name=\"dom:load\" xlink:type=\"simple\" xlink:href=\"vnd.sun.star.script:"
                       "Standard.Module1.Main?language=Basic&amp;location=document\"/></office:event-listeners>"
                       "</office:scripts>\n<office:body><office:spreadsheet><table:table table:name=\"Data\">"
                       "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>template</text:p>"
                       "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
                       "</office:document>\n")
            .arg(marker.toHtmlEscaped())
            .toUtf8());
    return file.error() == QFileDevice::NoError;
}

void TestLibreOfficeEngine::macrosOfAWorkbookNeverRun()
{
    // Templates come from the host: a macro in one must not run on the workstation.
    const QString marker = m_dir.filePath(QStringLiteral("macro-ran.txt"));
    const QString workbook = m_dir.filePath(QStringLiteral("with-macro.fods"));
    QVERIFY(writeWorkbookWithLoadMacro(workbook, marker));
    m_engine->start();
    m_engine->open(workbook);
    // Shows that the workbook really loaded. Without this, a load that failed quietly would leave
    // no marker either, and the test would pass for nothing.
    QCOMPARE(m_engine->read(QStringLiteral("A1")).text, QStringLiteral("template"));
    m_engine->write(QStringLiteral("B1"), QStringLiteral("filled"));
    // Saving and closing are done as well, so the marker is looked for after a full run and not
    // just after the load.
    m_engine->save();
    m_engine->quit();
    QVERIFY2(!QFile::exists(marker), "the workbook's load macro ran");
}

void TestLibreOfficeEngine::badCellReferenceFailsWithoutEndingTheOffice()
{
    const QString tmpl = makeTemplate(QStringLiteral("badref.xls"), {dataSheet()}, QStringLiteral("Data"));
    // The office that made the template is still running after quit(), so its process id can be
    // compared at the end.
    const qint64 pid = m_engine->officeProcessId();
    m_engine->start();
    m_engine->open(copyOf(tmpl, QStringLiteral("badref-out.xls")));
    // One without a column, one with a row below 1, and one whose column is no letter.
    for (const QString& bad : {QStringLiteral("15"), QStringLiteral("B0"), QStringLiteral("?7")}) {
        try {
            m_engine->write(bad, QStringLiteral("x"));
            QFAIL(qPrintable(QStringLiteral("cell %1 was written").arg(bad)));
        } catch (const UserError& e) {
            QVERIFY2(e.text().contains(bad), qPrintable(e.text()));
        }
    }
    // Three refused writes must leave the workbook open and usable.
    m_engine->write(QStringLiteral("B4"), QStringLiteral("still working"));
    m_engine->quit();
    m_engine->start();
    // The same id means that the errors did not cost a restart, and that start() leaves a running
    // office alone.
    QCOMPARE(m_engine->officeProcessId(), pid);
}

void TestLibreOfficeEngine::officeKilledMidRunIsStartedAgainForTheNextWorkbook()
{
    const QString tmpl = makeTemplate(QStringLiteral("killed.xlsx"), {dataSheet()}, QStringLiteral("Data"));
    m_engine->start();
    // Used negated in the kill below, which addresses the whole process group of that number, so
    // that child processes of the office die with it.
    const qint64 first = m_engine->officeProcessId();
    m_engine->open(copyOf(tmpl, QStringLiteral("killed-1.xlsx")));
    ::kill(-static_cast<pid_t>(first), SIGKILL);
    // The loss may show at the write or only at the save, so both stand in the try block.
    try {
        m_engine->write(QStringLiteral("B4"), QStringLiteral("lost"));
        m_engine->save();
        QFAIL("a killed office answered");
    } catch (const UserError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("ended")), qPrintable(e.text()));
    }
    // Must not raise although there is no office left to talk to; an exception here would fail the
    // test.
    m_engine->quit();

    m_engine->start();
    // A new id shows that a new process was started and the dead one not taken for alive.
    QVERIFY(m_engine->officeProcessId() != first);
    const QString next = copyOf(tmpl, QStringLiteral("killed-2.xlsx"));
    m_engine->open(next);
    m_engine->write(QStringLiteral("B4"), QStringLiteral("next workbook"));
    m_engine->save();
    m_engine->quit();
    // Read back from the file, so the restarted office is shown to have saved and not just
    // accepted the value.
    m_engine->open(next);
    QCOMPARE(m_engine->read(QStringLiteral("B4")).text, QStringLiteral("next workbook"));
    m_engine->quit();
}

void TestLibreOfficeEngine::hungOfficeIsEndedAtTheTimeLimitAndStartedAgain()
{
    const QString tmpl = makeTemplate(QStringLiteral("hung.xlsx"), {dataSheet()}, QStringLiteral("Data"));
    // The template needed the shared engine; now its office has to go before the local engine may
    // start one.
    m_engine.reset();
    LibreOfficeOptions options;
    // Short, so that the test does not sit out the usual limit; the message expected below names
    // the same 3 seconds.
    options.documentSeconds = 3;
    LibreOfficeEngine engine(options);
    engine.start();
    const qint64 first = engine.officeProcessId();
    engine.open(copyOf(tmpl, QStringLiteral("hung-1.xlsx")));
    // A stopped office answers nothing, like one that hangs.
    ::kill(-static_cast<pid_t>(first), SIGSTOP);
    // Started after the open, so it measures just the call that hangs.
    QElapsedTimer timer;
    timer.start();
    try {
        engine.write(QStringLiteral("B4"), QStringLiteral("never"));
        QFAIL("a stopped office answered");
    } catch (const UserError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("within 3 s")), qPrintable(e.text()));
    }
    // Far above the 3 seconds on purpose: a slow machine and the ending of the stopped office also
    // take time. It checks that the wait ends, not how exact it is.
    QVERIFY(timer.elapsed() < 60000);
    // A stopped process does not act on SIGTERM until it is continued, whereas SIGKILL ends it at
    // once; the engine has to get rid of such an office before the next start.
    engine.quit();
    engine.start();
    QVERIFY(engine.officeProcessId() != first);
    engine.open(copyOf(tmpl, QStringLiteral("hung-2.xlsx")));
    engine.write(QStringLiteral("B4"), QStringLiteral("after the restart"));
    engine.save();
    engine.quit();
}

void TestLibreOfficeEngine::officeThatCannotStartRaises_data()
{
    QTest::addColumn<QString>("program");
    // Pieces of the message, each of which must appear in it.
    QTest::addColumn<QStringList>("reasons");
    // Only a program that could not be run at all points at the installation.
    QTest::addColumn<bool>("namesTheInstallation");
    QTest::addRow("missing program") << QStringLiteral("/nonexistent/libreoffice/soffice")
                                     << QStringList{QStringLiteral("did not run")} << true;
    // Runs, but is no office: it ends at once.
    QTest::addRow("program that ends") << QStringLiteral("/bin/false")
                                       << QStringList{QStringLiteral("before it accepted"),
                                                      QStringLiteral("exit code 1")}
                                       << false;
    // An office that aborts at its start, as one does that cannot read the shared extension cache: the report
    // says how it ended and what it wrote, not that Calc may be missing.
    QTest::addRow("office that aborts") << QStringLiteral("aborting-office")
                                        << QStringList{QStringLiteral("before it accepted"),
                                                       QStringLiteral("signal 6 (SIGABRT)"),
                                                       QStringLiteral("DeploymentException: cache folder not readable")}
                                        << false;
}

void TestLibreOfficeEngine::officeThatCannotStartRaises()
{
    QFETCH(QString, program);
    QFETCH(QStringList, reasons);
    QFETCH(bool, namesTheInstallation);
    // The table is filled without a file to point to, so this row carries a bare name that is
    // replaced here by a script in the test's folder.
    if (program == QLatin1String("aborting-office")) {
        program = m_dir.filePath(program);
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script ends itself with a real signal, not an exit code, to tell the two reports
        // apart; $$ is the shell's own process id. The core limit of 0 keeps the abort from
        // leaving a dump behind.
        script.write("#!/bin/sh\nulimit -c 0\necho 'loading the extensions' >&2\n"
                     "echo 'DeploymentException: cache folder not readable' >&2\nkill -ABRT $$\n");
        // Writes the buffered text out before the script is run; Linux can also refuse to execute
        // a file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Otherwise the engine below could be refused because of the office already running, and the
    // test would see the wrong error.
    m_engine.reset();
    LibreOfficeOptions options;
    options.sofficePath = program;
    // An upper bound for the wait. The programs that end at once must be reported as ended, with
    // their exit code or signal, not as a timeout.
    options.startSeconds = 10;
    LibreOfficeEngine engine(options);
    try {
        engine.start();
        QFAIL("an office started");
    } catch (const UserError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("could not be started")), qPrintable(e.text()));
        for (const QString& reason : reasons)
            QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
        // Compares both ways: the hint must be there for the missing program and must be absent
        // for the two that did run.
        QCOMPARE(e.text().contains(QStringLiteral("Calc is installed")), namesTheInstallation);
    }
    // 0 stands for no office, so a failed start leaves no process id behind.
    QCOMPARE(engine.officeProcessId(), 0);
}

void TestLibreOfficeEngine::secondEngineRefusesToRunASecondOffice()
{
    // Null when the tests before it have run, but already made by initTestCase() when this test is
    // run by itself.
    if (!m_engine)
        m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();
    LibreOfficeEngine second;
    // Creating a second engine is allowed; it is start() that must refuse.
    QVERIFY_THROWS_EXCEPTION(UserError, second.start());
    // The first one goes on working.
    m_engine->start();
}

TM_TEST_MAIN(TestLibreOfficeEngine)
#include "tst_LibreOfficeEngine.moc"
