#include "rxbook/core/WorkbookFiller.h"
#include "rxbook/office/ActiveSheet.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "rxbook/office/WorkbookFile.h"
#include "support/HostEnv.h"
#include "support/OfficeTemplates.h"
#include "support/PrintedPdf.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"
#include "support/WorkbookFixtures.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace officetemplates;

namespace {

// How long the host's printer may take to write a job's PDF.
constexpr int kPdfWaitMs = 120000;

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Bends an .xlsx package with workbook_edits.py beside this test (python's zipfile): see its commands.
bool editPackage(const QStringList& arguments)
{
    const QString script =
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/tests/rxbook/office/workbook_edits.py");
    return QProcess::execute(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments) == 0;
}

// Wipes the beginning of the second sheet of an .xls: the workbook still lists it where it no longer starts.
bool damageSecondSheet(const QString& xls)
{
    QByteArray file = bytesOf(xls);
    const QByteArray worksheetBof = QByteArray::fromHex("090810000006");
    const qsizetype first = file.indexOf(worksheetBof);
    const qsizetype second = first < 0 ? -1 : file.indexOf(worksheetBof, first + 1);
    const qsizetype third = second < 0 ? -1 : file.indexOf(worksheetBof, second + 1);
    const qsizetype target = third >= 0 ? third : second;
    if (target < 0)
        return false;
    file.replace(target, 8, QByteArray(8, '\0'));
    return writeFile(xls, file);
}

// Gives an .xls a second window record, in place: the writer's access record (116 bytes, which no reader
// needs) becomes a window record showing sheet firstTab and a filler record; the file's own window record, which
// follows, is set to sheet secondTab. A workbook saved while open in two windows holds two such records.
bool addSecondWindow(const QString& xls, quint16 firstTab, quint16 secondTab)
{
    QByteArray file = bytesOf(xls);
    const QByteArray writeAccess = QByteArray::fromHex("5c007000");
    const QByteArray window = QByteArray::fromHex("3d001200");
    const qsizetype access = file.indexOf(writeAccess);
    const qsizetype own = file.indexOf(window);
    if (access < 0 || own < access + 116)
        return false;
    QByteArray first = file.mid(own, 22);
    first[14] = static_cast<char>(firstTab & 0xFF);
    first[15] = static_cast<char>(firstTab >> 8);
    QByteArray filler = QByteArray::fromHex("2301") + QByteArray::fromHex("5a00") + QByteArray(90, '\0');
    file.replace(access, 116, first + filler);
    file[own + 14] = static_cast<char>(secondTab & 0xFF);
    file[own + 15] = static_cast<char>(secondTab >> 8);
    return writeFile(xls, file);
}

const QStringList kTargetCells{QStringLiteral("B4"), QStringLiteral("B5"), QStringLiteral("F4"),  QStringLiteral("F5"),
                               QStringLiteral("B8"), QStringLiteral("B9"), QStringLiteral("B10"), QStringLiteral("B11"),
                               QStringLiteral("F8"), QStringLiteral("F9"), QStringLiteral("F10"), QStringLiteral("F11"),
                               QStringLiteral("B13")};

WorkbookValues valuesFor(const QString& customer)
{
    WorkbookValues v;
    v.HFCNO = 1001;
    v.HFLC = 5;
    v.HFCSNM = customer;
    v.HFFEDN = QStringLiteral("GROWER 40");
    v.HFINV = 5678;
    v.HFDATE = QDate(2020, 1, 15);
    v.HFLDSZ = 3;
    v.DFTQTY = 2000.25;
    v.DGANAM = QStringLiteral("TIAMULIN 10");
    v.DGLBS = 35;
    return v;
}

WorkbookLookups lookups()
{
    WorkbookLookups l;
    l.manufacturer = [](qint64) { return QStringLiteral("Huvepharma Inc"); };
    return l;
}

QString l1(const char* text)
{
    return QString::fromLatin1(text);
}

QStringList words(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << l1(t);
    return out;
}

} // namespace

// Templates as a business keeps them, whole and damaged, each filled by the filler with a real office and
// printed on the simulated host's PDF printer: whether it was printed, what the message says, what was
// saved, and which sheet came out of the printer. Every copy and print job carries this run's own name, so a
// second run against the same host counts none of the first run's PDFs.
class TestWorkbookTemplates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void templateIsPrintedWholeOrRefusedWithItsCause_data();
    void templateIsPrintedWholeOrRefusedWithItsCause();
    void damageIsFoundInTheFileItself_data();
    void damageIsFoundInTheFileItself();

private:
    QString makeTemplate(const QString& name, const QList<TemplateSheet>& sheets, const QString& active,
                         const QString& password = {});
    QString fixture(const QString& kind, const QString& ext, const QString& as);
    QString pdfOf(const QString& copyName, int waitMs);

    HostEnv m_host;
    QTemporaryDir m_dir;
    QString m_run; // this run's part of every file and job name
    std::unique_ptr<LibreOfficeEngine> m_engine;
};

void TestWorkbookTemplates::initTestCase()
{
    REQUIRE_HOST(m_host);
    if (m_host.pdfDir().isEmpty() || m_host.value(QStringLiteral("CUPS_SERVER")).isEmpty())
        QFAIL("The simulated host has no printer (CUPS_SERVER, RXHOST_PDF_DIR): start it with host/start");
    QVERIFY(m_dir.isValid());
    m_run = QStringLiteral("rt") + printedpdf::runSuffix();
    // Started after HostEnv exported CUPS_SERVER, so that the office prints to the host's printer.
    m_engine = std::make_unique<LibreOfficeEngine>();
    m_engine->start();
}

void TestWorkbookTemplates::cleanupTestCase()
{
    m_engine.reset();
}

QString TestWorkbookTemplates::makeTemplate(const QString& name, const QList<TemplateSheet>& sheets,
                                            const QString& active, const QString& password)
{
    const QString fods = m_dir.filePath(name + QStringLiteral(".fods"));
    if (!writeFods(fods, sheets, active))
        return {};
    m_engine->open(fods);
    m_engine->setActiveSheet(active);
    const QString path = m_dir.filePath(name);
    m_engine->saveCopyAs(path, password);
    m_engine->quit();
    return path;
}

// The template of a row, copied to the name the filler gets.
QString TestWorkbookTemplates::fixture(const QString& kind, const QString& ext, const QString& as)
{
    const QString path = m_dir.filePath(as);
    const auto fromTemplate = [&](const QList<TemplateSheet>& sheets, const QString& active,
                                  const QString& password = {}) {
        const QString made = makeTemplate(kind + QStringLiteral("-made.") + ext, sheets, active, password);
        QFile::remove(path);
        return !made.isEmpty() && QFile::copy(made, path);
    };
    const QList<TemplateSheet> twoSheets{dataSheet(), formSheet()};
    bool ok = false;
    if (kind == QLatin1String("whole")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form"));
    } else if (kind == QLatin1String("cut short")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form"));
        const QByteArray whole = bytesOf(path);
        ok = ok && writeFile(path, whole.left(whole.size() / 2));
    } else if (kind == QLatin1String("text")) {
        ok = writeFile(path, QByteArrayLiteral("Customer;Invoice;Date\nHILLCREST;5678;2020-01-15\n"));
    } else if (kind == QLatin1String("part with a bad check sum")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form")) &&
             editPackage({QStringLiteral("damage-crc"), path, QStringLiteral("xl/worksheets/sheet2.xml")});
    } else if (kind == QLatin1String("part cut short")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form")) &&
             editPackage({QStringLiteral("damage-xml"), path, QStringLiteral("xl/worksheets/sheet2.xml")});
    } else if (kind == QLatin1String("two windows")) {
        // The first window shows the form, the second the data sheet.
        ok = fromTemplate(twoSheets, QStringLiteral("Data")) && addSecondWindow(path, 1, 0) &&
             activesheet::indexInFile(path) == 1 && !workbookfile::damageInFile(path);
    } else if (kind == QLatin1String("locked target") || kind == QLatin1String("unlocked targets")) {
        TemplateSheet data = dataSheet();
        data.isProtected = true;
        if (kind == QLatin1String("unlocked targets"))
            for (const QString& cell : kTargetCells)
                data.cells.insert(cell, {TemplateCell::Kind::Unlocked, {}});
        else
            for (const QString& cell : kTargetCells.mid(1))
                data.cells.insert(cell, {TemplateCell::Kind::Unlocked, {}});
        ok = fromTemplate({data, formSheet()}, QStringLiteral("Form"));
    } else if (kind == QLatin1String("two workbook views")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Data")) &&
             editPackage({QStringLiteral("two-views"), path, QStringLiteral("1"), QStringLiteral("0")}) &&
             activesheet::indexInFile(path) == 1;
    } else if (kind == QLatin1String("chart sheet")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form")) && editPackage({QStringLiteral("chart-sheet"), path}) &&
             activesheet::indexInFile(path) == 2 && !workbookfile::damageInFile(path);
    } else if (kind == QLatin1String("damaged sheet")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form")) && damageSecondSheet(path);
    } else if (kind == QLatin1String("open xml")) {
        // Made as .xlsx, named as ext says.
        const QString made = makeTemplate(kind + QStringLiteral("-made.xlsx"), twoSheets, QStringLiteral("Form"));
        QFile::remove(path);
        ok = !made.isEmpty() && QFile::copy(made, path);
    } else if (kind == QLatin1String("binary")) {
        const QString made = makeTemplate(kind + QStringLiteral("-made.xls"), twoSheets, QStringLiteral("Form"));
        QFile::remove(path);
        ok = !made.isEmpty() && QFile::copy(made, path);
    } else if (kind == QLatin1String("password")) {
        ok = fromTemplate(twoSheets, QStringLiteral("Form"), QStringLiteral("feed2026"));
    } else if (kind == QLatin1String("default password")) {
        // Excel's own default: the file is encrypted, but opens without asking anybody.
        ok = fromTemplate(twoSheets, QStringLiteral("Form"), QStringLiteral("VelvetSweatshop"));
    }
    return ok ? path : QString();
}

QString TestWorkbookTemplates::pdfOf(const QString& copyName, int waitMs)
{
    return waitMs > 0 ? printedpdf::waitForPdfOf(m_host.pdfDir(), copyName, waitMs)
                      : printedpdf::pdfsOf(m_host.pdfDir(), copyName).value(0);
}

void TestWorkbookTemplates::templateIsPrintedWholeOrRefusedWithItsCause_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("printed");
    QTest::addColumn<QStringList>("messageHas"); // besides the template's path and the copy's
    QTest::addColumn<QString>("printedSheet");   // its heading; the other sheet's must not show

    const QString form = QStringLiteral("FORM PAGE");
    QTest::addRow("whole .xls prints its marked sheet") << l1("whole") << l1("xls") << true << QStringList() << form;
    QTest::addRow("whole .xlsx prints its marked sheet") << l1("whole") << l1("xlsx") << true << QStringList() << form;
    QTest::addRow(".xls cut short is refused as damaged")
        << l1("cut short") << l1("xls") << false << words({"is damaged", "needs replacing"}) << QString();
    QTest::addRow(".xlsx cut short is refused as damaged")
        << l1("cut short") << l1("xlsx") << false << words({"is damaged", "needs replacing"}) << QString();
    // The office would read it with its text import and print pages of it.
    QTest::addRow("text under an .xls name is refused as no workbook")
        << l1("text") << l1("xls") << false << words({"is not a workbook", "as text"}) << QString();
    // The office would open it and leave the damaged sheet empty.
    QTest::addRow("one part with a bad check sum is refused as damaged")
        << l1("part with a bad check sum") << l1("xlsx") << false << words({"is damaged", "xl/worksheets/sheet2.xml"})
        << QString();
    QTest::addRow("one part cut short is refused as damaged")
        << l1("part cut short") << l1("xlsx") << false << words({"is damaged", "xl/worksheets/sheet2.xml"})
        << QString();
    // Excel shows the first window's sheet; the office on its own would take the last window's.
    QTest::addRow("two window records: the first window's sheet prints")
        << l1("two windows") << l1("xls") << true << QStringList() << form;
    QTest::addRow("two workbook views: the first view's sheet prints")
        << l1("two workbook views") << l1("xlsx") << true << QStringList() << form;
    QTest::addRow("active chart sheet prints its chart")
        << l1("chart sheet") << l1("xlsx") << true << QStringList() << QStringLiteral("CHART PAGE");
    QTest::addRow(".xls whose second sheet is damaged is refused")
        << l1("damaged sheet") << l1("xls") << false << words({"is damaged", "workbook stream"}) << QString();
    // A template named ".XLSX" in capitals is copied as .xls; Excel opens that too.
    QTest::addRow("Office Open XML under an .xls name prints")
        << l1("open xml") << l1("xls") << true << QStringList() << form;
    QTest::addRow("binary workbook under an .xlsx name is refused")
        << l1("binary") << l1("xlsx") << false << words({"is not a workbook", "under an .xlsx name"}) << QString();
    QTest::addRow("locked target cell on a protected sheet, .xls")
        << l1("locked target") << l1("xls") << false << words({"Cell for BBCSNM ", "locked", "protected"}) << QString();
    QTest::addRow("locked target cell on a protected sheet, .xlsx")
        << l1("locked target") << l1("xlsx") << false << words({"Cell for BBCSNM ", "locked", "protected"})
        << QString();
    QTest::addRow("unlocked target cells on a protected sheet print")
        << l1("unlocked targets") << l1("xlsx") << true << QStringList() << form;
    QTest::addRow("password-protected .xls is refused")
        << l1("password") << l1("xls") << false << words({"is protected by a password", "without a password"})
        << QString();
    QTest::addRow("encrypted with Excel's default password prints")
        << l1("default password") << l1("xls") << true << QStringList() << form;
}

void TestWorkbookTemplates::templateIsPrintedWholeOrRefusedWithItsCause()
{
    QFETCH(QString, kind);
    QFETCH(QString, ext);
    QFETCH(bool, printed);
    QFETCH(QStringList, messageHas);
    QFETCH(QString, printedSheet);
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .split(QLatin1Char(' '))
                            .first()
                            .remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    const QString copyName =
        QStringLiteral("%1-%2-%3.%4").arg(m_run, QString(kind).replace(QLatin1Char(' '), QLatin1Char('_')), tag, ext);
    const QString copy = fixture(kind, ext, copyName);
    QVERIFY2(!copy.isEmpty(), qPrintable(kind));
    const QByteArray before = bytesOf(copy);
    const QString customer = QStringLiteral("CUSTOMER %1").arg(m_run.toUpper());

    WorkbookDefinition definition = standardDefinition();
    definition.BBPATH = QStringLiteral("/home/rxdata/templates/FORM %1.%2").arg(kind.toUpper(), ext);
    RecordingDialogs dialogs;
    QStringList openedForUser;
    WorkbookFiller filler(*m_engine, &dialogs, [&](const QString& p) { openedForUser << p; });
    const bool done = filler.produceWorkbook(copy, definition, valuesFor(customer), lookups());

    QCOMPARE(done, printed);
    if (printed) {
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        // Saved in its own format, whole, with the values in the first sheet.
        QVERIFY2(!workbookfile::damageInFile(copy), qPrintable(workbookfile::damageInFile(copy).value_or(QString())));
        QCOMPARE(workbookfile::containerOf(bytesOf(copy)), workbookfile::containerOf(before));
        m_engine->open(copy);
        QCOMPARE(m_engine->read(QStringLiteral("B4")).text, customer);
        QCOMPARE(m_engine->read(QStringLiteral("F4")).value, 5678.0);
        m_engine->quit();
        const QString pdf = pdfOf(copyName, kPdfWaitMs);
        QVERIFY2(!pdf.isEmpty(), qPrintable(QStringLiteral("no PDF of %1").arg(copyName)));
        QCOMPARE(printedpdf::pageCount(pdf), 1);
        const QString text = printedpdf::text(pdf);
        QVERIFY2(text.contains(printedSheet), qPrintable(text));
        for (const char* heading : {"FORM PAGE", "DATA PAGE", "CHART PAGE"})
            if (printedSheet != QLatin1String(heading))
                QVERIFY2(!text.contains(QLatin1String(heading)), qPrintable(text));
        // The form shows the values through its formulas.
        if (printedSheet == QLatin1String("FORM PAGE"))
            QVERIFY2(text.contains(customer), qPrintable(text));
        return;
    }

    // Refused: one message that names the template as the definition spells it, the copy and the cause.
    QCOMPARE(dialogs.messages.size(), 1);
    const QString message = dialogs.messages.first();
    QVERIFY2(message.contains(definition.BBPATH), qPrintable(message));
    QVERIFY2(message.contains(copy), qPrintable(message));
    for (const QString& part : messageHas)
        QVERIFY2(message.contains(part), qPrintable(message));
    QCOMPARE(openedForUser, QStringList{copy});
    // Nothing was saved into the copy.
    QVERIFY(bytesOf(copy) == before);
    // Nothing was printed: a workbook printed after the refusal comes out of the queue, jobs in order, and
    // the refused copy's job is not before it.
    const QString markerName = QStringLiteral("%1-marker-%2.xlsx").arg(m_run, tag);
    const QString marker = fixture(QStringLiteral("whole"), QStringLiteral("xlsx"), markerName);
    QVERIFY(!marker.isEmpty());
    QVERIFY(filler.produceWorkbook(marker, standardDefinition(), valuesFor(customer), lookups()));
    QVERIFY2(!pdfOf(markerName, kPdfWaitMs).isEmpty(), "the workbook printed after the refusal never came");
    QVERIFY2(pdfOf(copyName, 0).isEmpty(), qPrintable(QStringLiteral("%1 was printed").arg(copyName)));
}

void TestWorkbookTemplates::damageIsFoundInTheFileItself_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("damaged");
    QTest::addRow("whole .xls") << l1("whole") << l1("xls") << false;
    QTest::addRow("whole .xlsx") << l1("whole") << l1("xlsx") << false;
    QTest::addRow(".xls cut short") << l1("cut short") << l1("xls") << true;
    QTest::addRow(".xlsx cut short") << l1("cut short") << l1("xlsx") << true;
    QTest::addRow("part with a bad check sum") << l1("part with a bad check sum") << l1("xlsx") << true;
    QTest::addRow("part cut short") << l1("part cut short") << l1("xlsx") << true;
    QTest::addRow("two window records") << l1("two windows") << l1("xls") << false;
    QTest::addRow("encrypted .xls") << l1("password") << l1("xls") << false;
    QTest::addRow("text: not judged here") << l1("text") << l1("xls") << false;
}

void TestWorkbookTemplates::damageIsFoundInTheFileItself()
{
    QFETCH(QString, kind);
    QFETCH(QString, ext);
    QFETCH(bool, damaged);
    const QString path = fixture(kind, ext, QStringLiteral("judged.") + ext);
    QVERIFY(!path.isEmpty());
    QCOMPARE(workbookfile::damageInFile(path).has_value(), damaged);
}

TM_TEST_MAIN(TestWorkbookTemplates)
#include "tst_WorkbookTemplates.moc"
