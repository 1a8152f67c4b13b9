#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/StartupSequence.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/core/UserError.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <map>
#include <memory>
#include <signal.h>
#include <unistd.h>

namespace {

// How long one unattended run may take (office start, three workbooks, printing) before it counts as hung.
constexpr int kRunTimeoutMs = 300000;
// How long the host's printer may take to write a job's PDF after the program ended.
constexpr int kPdfWaitMs = 60000;

// One unattended run of the real program from its own program folder.
struct Run
{
    std::unique_ptr<QTemporaryDir> folder;
    int exitCode = -2;
    QString errorOutput;
    // The key the program was given: the sample's, made this run's own by a suffix (printedpdf::runSuffix).
    QString key;

    QString documents() const { return folder->filePath(QStringLiteral("Documents")); }
    QStringList workbooks() const { return QDir(documents()).entryList(QDir::Files, QDir::Name); }
};

QString pad(const char* text, int width)
{
    return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' '));
}

// Day number of a spreadsheet date (serial days from 1899-12-30, the documents' null date).
QDate serialDate(double serial)
{
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(serial));
}

QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The office a program started: its child process running soffice.bin; 0 when there is none.
qint64 officeOf(qint64 programPid)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks, so read from its closing parenthesis.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == programPid &&
            line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == "soffice.bin")
            return pid;
    }
    return 0;
}

// A file in folder that the process has open; empty when none.
QString openFileIn(qint64 pid, const QString& folder)
{
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fdFolder + QLatin1Char('/') + fd).symLinkTarget();
        if (target.startsWith(prefix))
            return target;
    }
    return {};
}

// True when a TCP socket of this machine listens on the port (IPv4 or IPv6).
bool listensOn(int port)
{
    // /proc/net/tcp*: "sl local_address rem_address st ...", addresses as hex "address:port", state 0A = LISTEN.
    const QString portHex = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && QString::fromLatin1(fields.at(1)).endsWith(portHex) && fields.at(3) == "0A")
                return true;
        }
    }
    return false;
}

bool processRuns(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Profile folders of offices in a temporary folder.
QStringList officeProfiles(const QString& tempFolder)
{
    return QDir(tempFolder).entryList({QStringLiteral("rxbook-office-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// The unattended printer as the data queue server starts it: the real rxbook executable with an invoice
// key, against the simulated host, a real office and the host's PDF printer. Every sample invoice is printed
// once at the start; the checks then read the saved workbooks back and look at the printed PDFs.
class TestUnattendedPrint : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    std::map<QString, Run> m_runs; // by sample name
    std::unique_ptr<LibreOfficeEngine> m_reader;

    QString key(const QString& sample) const { return m_env.value(QStringLiteral("RXHOST_INVOICE_") + sample); }

    // Starts the real program in a program folder of its own for the invoice of the key, with a suffix that
    // makes its workbooks and PDFs this run's own; finish() waits for its end.
    std::unique_ptr<QProcess> start(Run& r, const QString& library, const QString& invoiceKey,
                                    const QProcessEnvironment& extra = {})
    {
        return startWith(r, library, QStringList{invoiceKey + printedpdf::runSuffix()}, extra);
    }

    std::unique_ptr<QProcess> startWith(Run& r, const QString& library, const QStringList& arguments,
                                        const QProcessEnvironment& extra = {})
    {
        r.folder = std::make_unique<QTemporaryDir>();
        const QString problem = programfolder::prepare(r.folder->path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                                       {m_env.address(), library, m_env.user(), m_env.password()});
        if (!problem.isEmpty())
            qFatal("%s", qPrintable(problem));
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A message box closes itself at once and its text goes to standard error.
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
        for (const QString& k : extra.keys())
            env.insert(k, extra.value(k));
        p->setProcessEnvironment(env);
        p->setProgram(r.folder->filePath(QStringLiteral("rxbook")));
        p->setArguments(arguments);
        r.key = arguments.value(0);
        p->start();
        return p;
    }

    static void finish(Run& r, QProcess& p)
    {
        // waitForFinished is false for a process that has already ended.
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            r.exitCode = -1;
        } else {
            r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        r.errorOutput = QString::fromLocal8Bit(p.readAllStandardError());
    }

    Run run(const QString& library, const QString& invoiceKey, const QProcessEnvironment& extra = {})
    {
        Run r;
        const std::unique_ptr<QProcess> p = start(r, library, invoiceKey, extra);
        finish(r, *p);
        return r;
    }

    // PDFs the printer wrote for a workbook (job title = file name); a run's workbook names are its own.
    QStringList pdfsOf(const QString& workbook) const { return printedpdf::pdfsOf(m_env.pdfDir(), workbook); }

    // Waits until `count` PDFs of the workbook are there (and no longer growing), or the wait ran out.
    QStringList waitForPdfs(const QString& workbook, int count) const
    {
        QElapsedTimer timer;
        timer.start();
        QStringList found = pdfsOf(workbook);
        while (found.size() < count && timer.elapsed() < kPdfWaitMs) {
            QThread::msleep(250);
            found = pdfsOf(workbook);
        }
        for (const QString& pdf : found)
            if (!waitForCompletePdf(pdf, kPdfWaitMs))
                qWarning("%s is not complete", qPrintable(pdf));
        return found;
    }

    LibreOfficeEngine& reader()
    {
        if (!m_reader) {
            m_reader = std::make_unique<LibreOfficeEngine>();
            m_reader->start();
        }
        return *m_reader;
    }

    // Changes the feed-name reference of BMD.xlsx's definition in the second library; empty text when done.
    QString setFeedNameReference(const QString& reference)
    {
        const QString name = QStringLiteral("e2e");
        if (!QSqlDatabase::contains(name)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            try {
                hostdatabase::open(db, {m_env.dataSource(), m_env.user(), m_env.password(), m_env.library()});
            } catch (const UserError& e) {
                return e.text();
            }
        }
        QSqlDatabase db = QSqlDatabase::database(name);
        QSqlQuery q(db);
        // BMD's definition, whichever folder its path names.
        q.prepare(QStringLiteral("UPDATE CO8DATA.UFBBDEF SET BBFEDN = ? WHERE trim(BBPATH) LIKE ?"));
        q.addBindValue(reference);
        q.addBindValue(QStringLiteral("%/BMD.xlsx"));
        if (!q.exec())
            return q.lastError().text();
        return q.numRowsAffected() == 1 ? QString() : QStringLiteral("no definition BMD.xlsx in CO8DATA");
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QVERIFY(QFileInfo(QStringLiteral(RXBOOK_EXECUTABLE)).isExecutable());
        const QList<std::pair<QString, QString>> samples{
            {QStringLiteral("SINGLE"), m_env.library()},
            {QStringLiteral("THREE"), m_env.library()},
            {QStringLiteral("COMBO"), m_env.library()},
            {QStringLiteral("NOTEMPLATE"), m_env.library()},
            {QStringLiteral("COMBO_NOPATH"), m_env.library()},
            {QStringLiteral("HOSTFAIL"), m_env.library()},
            {QStringLiteral("CO8_SINGLE"), m_env.value(QStringLiteral("RXHOST_LIBRARY2"))},
        };
        for (const auto& [sample, library] : samples) {
            QVERIFY2(!key(sample).isEmpty(), qPrintable(sample));
            m_runs.emplace(sample, run(library, key(sample)));
        }
    }

    void cleanupTestCase()
    {
        if (m_reader)
            m_reader.reset();
        // Whatever happened in between, the second library's definition gets its reference back.
        if (QSqlDatabase::contains(QStringLiteral("e2e")))
            setFeedNameReference(QStringLiteral("B,5"));
    }

    void everySampleInvoiceGivesItsWorkbooksEachPrintedOnce_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QStringList>("endings"); // line sequence and extension after the key
        QTest::addRow("one Tylan line") << QStringLiteral("SINGLE") << QStringList{QStringLiteral("1.xlsx")};
        // Tylan and Denagard under absolute paths, BMD under one relative to the library folder and out of it.
        QTest::addRow("three lines, no combination")
            << QStringLiteral("THREE")
            << QStringList{QStringLiteral("1.xlsx"), QStringLiteral("2.xls"), QStringLiteral("3.xlsx")};
        QTest::addRow("combined pair at its first line, third line of its own")
            << QStringLiteral("COMBO") << QStringList{QStringLiteral("1.xlsx"), QStringLiteral("3.xls")};
        QTest::addRow("drug without a template") << QStringLiteral("NOTEMPLATE") << QStringList();
        QTest::addRow("pair without a combined template") << QStringLiteral("COMBO_NOPATH") << QStringList();
        QTest::addRow("both host lookups fail") << QStringLiteral("HOSTFAIL") << QStringList{QStringLiteral("1.xlsx")};
        QTest::addRow("second data library") << QStringLiteral("CO8_SINGLE") << QStringList{QStringLiteral("1.xlsx")};
    }

    void everySampleInvoiceGivesItsWorkbooksEachPrintedOnce()
    {
        QFETCH(QString, sample);
        QFETCH(QStringList, endings);
        const Run& r = m_runs.at(sample);
        QVERIFY2(r.exitCode == 0, qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.errorOutput)));
        QVERIFY2(!r.errorOutput.contains(QLatin1String("rxbook message:")), qPrintable(r.errorOutput));
        // Every template fetched ahead was taken at its turn, none given up and fetched again.
        QVERIFY2(!r.errorOutput.contains(QLatin1String("started ahead")), qPrintable(r.errorOutput));
        QStringList expected;
        for (const QString& ending : endings)
            expected << r.key + ending;
        QCOMPARE(r.workbooks(), expected);
        for (const QString& workbook : expected)
            QCOMPARE(waitForPdfs(workbook, 1).size(), 1);
    }

    void savedWorkbooksHoldTheInvoicesValues_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QVariant>("expected"); // QString: text, double: number, QDate: date

        const QDate today = QDate::currentDate();
        // Combined Aureomycin + Tylan form, line 1 of MAPLEVIEW's invoice.
        const QString c1 = QStringLiteral("1.xlsx");
        QTest::addRow("customer name with its blanks")
            << "COMBO" << c1 << "B4" << QVariant(pad("Maple View Swine LLC", 30));
        QTest::addRow("feed name") << "COMBO" << c1 << "B5" << QVariant(pad("Nursery 20% w/ Aureo-Tylan", 30));
        QTest::addRow("invoice number") << "COMBO" << c1 << "F4" << QVariant(50201.0);
        QTest::addRow("invoice date") << "COMBO" << c1 << "F5" << QVariant(QDate(2026, 12, 3));
        QTest::addRow("scale weight") << "COMBO" << c1 << "B8" << QVariant(6000.5);
        QTest::addRow("line quantity") << "COMBO" << c1 << "B9" << QVariant(6000.0);
        QTest::addRow("first drug's name") << "COMBO" << c1 << "B10" << QVariant(pad("Aureomycin 50", 30));
        QTest::addRow("first drug's grams") << "COMBO" << c1 << "B11" << QVariant(400.0);
        QTest::addRow("VFD expiry from the host") << "COMBO" << c1 << "F8" << QVariant(QDate(2027, 3, 31));
        QTest::addRow("second drug's quantity") << "COMBO" << c1 << "F9" << QVariant(6000.0);
        QTest::addRow("second drug's line description")
            << "COMBO" << c1 << "F10" << QVariant(pad("Tylan 40 premix", 30));
        QTest::addRow("second drug's grams") << "COMBO" << c1 << "F11" << QVariant(100.0);
        QTest::addRow("manufacturer without its padding")
            << "COMBO" << c1 << "B13" << QVariant(QStringLiteral("Tillmark Feeds - Cedar Falls Mill"));
        // The third line (Denagard, .xls) keeps the combination's second-drug values; no licence, so the
        // template's expiry cell stays as it was (empty).
        const QString c3 = QStringLiteral("3.xls");
        QTest::addRow("third line's drug") << "COMBO" << c3 << "B10" << QVariant(pad("Denagard 10", 30));
        QTest::addRow("third line, combination's quantity") << "COMBO" << c3 << "F9" << QVariant(6000.0);
        QTest::addRow("third line, combination's drug")
            << "COMBO" << c3 << "F10" << QVariant(pad("Tylan 40 premix", 30));
        QTest::addRow("third line, combination's grams") << "COMBO" << c3 << "F11" << QVariant(100.0);
        QTest::addRow("no licence: expiry cell untouched") << "COMBO" << c3 << "F8" << QVariant();
        // Single-drug workbooks: the drug's own second-drug values; no scale weight: 3 loads x 2000 lb.
        const QString t1 = QStringLiteral("1.xlsx");
        QTest::addRow("load size times 2000") << "THREE" << t1 << "B8" << QVariant(6000.0);
        QTest::addRow("drug row of the line's rate") << "THREE" << t1 << "B11" << QVariant(100.0);
        QTest::addRow("single drug: whole line quantity") << "THREE" << t1 << "F9" << QVariant(6000.0);
        QTest::addRow("single drug: DGBK1") << "THREE" << t1 << "F10" << QVariant(pad("Tylosin 40 g/lb premix", 30));
        QTest::addRow("single drug: DGUNIT2") << "THREE" << t1 << "F11" << QVariant(1.25);
        // BMD's definition has blank drug and expiry references: the template's texts stay.
        const QString t3 = QStringLiteral("3.xlsx");
        QTest::addRow("blank reference keeps the template's text")
            << "THREE" << t3 << "B10" << QVariant(QStringLiteral("Bacitracin methylene disalicylate"));
        QTest::addRow("blank expiry reference") << "THREE" << t3 << "F8" << QVariant(QStringLiteral("Not required"));
        QTest::addRow("filling goes on after a blank reference") << "THREE" << t3 << "B11" << QVariant(50.0);
        QTest::addRow("licence of the single invoice") << "SINGLE" << t1 << "F8" << QVariant(QDate(2027, 6, 30));
        QTest::addRow("unknown licence: today") << "HOSTFAIL" << t1 << "F8" << QVariant(today);
        QTest::addRow("location without a name")
            << "HOSTFAIL" << t1 << "B13" << QVariant(QStringLiteral("Error retrieving Manufacturer"));
        QTest::addRow("second library's manufacturer")
            << "CO8_SINGLE" << t1 << "B13" << QVariant(QStringLiteral("Tillmark Feeds - Osage Mill"));
    }

    void savedWorkbooksHoldTheInvoicesValues()
    {
        QFETCH(QString, sample);
        QFETCH(QString, ending);
        QFETCH(QString, cell);
        QFETCH(QVariant, expected);
        const Run& r = m_runs.at(sample);
        const QString path = QDir(r.documents()).filePath(r.key + ending);
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        LibreOfficeEngine& office = reader();
        office.open(path);
        const CellContent c = office.read(cell);
        office.quit();
        const QString shown = QStringLiteral("type %1, text '%2', value %3, format %4")
                                  .arg(static_cast<int>(c.type))
                                  .arg(c.text)
                                  .arg(c.value, 0, 'f', 6)
                                  .arg(c.formatString);
        switch (expected.typeId()) {
        case QMetaType::QString:
            QVERIFY2(c.type == CellContent::Type::Text, qPrintable(shown));
            QCOMPARE(c.text, expected.toString());
            break;
        case QMetaType::Double:
            QVERIFY2(c.type == CellContent::Type::Value && !c.dateFormat, qPrintable(shown));
            QCOMPARE(c.value, expected.toDouble());
            break;
        case QMetaType::QDate:
            QVERIFY2(c.type == CellContent::Type::Value && c.dateFormat, qPrintable(shown));
            // The fallback date carries the time of day; the day may have turned since.
            if (expected.toDate() == QDate::currentDate())
                QVERIFY2(serialDate(c.value) == expected.toDate() ||
                             serialDate(c.value) == expected.toDate().addDays(-1),
                         qPrintable(shown));
            else
                QCOMPARE(serialDate(c.value), expected.toDate());
            break;
        default:
            QVERIFY2(c.type == CellContent::Type::Empty, qPrintable(shown));
        }
    }

    void printedPdfShowsOnlyTheActiveSheet_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("notShown");
        QTest::addRow("Denagard .xls: the Form sheet, filled through its formulas")
            << "THREE"
            << "2.xls"
            << "DENAGARD (tiamulin) VFD Feed Record"
            << "DENAGARD data";
        QTest::addRow("Tylan .xlsx") << "SINGLE"
                                     << "1.xlsx"
                                     << "Hillcrest Hog Farm"
                                     << "DENAGARD";
    }

    void printedPdfShowsOnlyTheActiveSheet()
    {
        QFETCH(QString, sample);
        QFETCH(QString, ending);
        QFETCH(QString, shown);
        QFETCH(QString, notShown);
        const Run& r = m_runs.at(sample);
        const QStringList pdfs = waitForPdfs(r.key + ending, 1);
        QCOMPARE(pdfs.size(), 1);
        const QString info = toolOutput(QStringLiteral("pdfinfo"), {pdfs.first()});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))), qPrintable(info));
        const QString text =
            toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs.first(), QStringLiteral("-")});
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY2(!text.contains(notShown), qPrintable(text));
        // The values reach the printed form.
        QVERIFY2(text.contains(QLatin1String("Hillcrest Hog Farm")), qPrintable(text));
    }

    void malformedReferenceShowsTheLabelAndLeavesTheWorkbookUnsavedAndUnprinted()
    {
        // A definition whose feed-name reference has no row number, for this test only.
        const QString changed = setFeedNameReference(QStringLiteral("F X"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        const Run r = run(m_env.value(QStringLiteral("RXHOST_LIBRARY2")), key(QStringLiteral("CO8_SINGLE")));
        const QString restored = setFeedNameReference(QStringLiteral("B,5"));
        QVERIFY2(restored.isEmpty(), qPrintable(restored));

        // The run went through, but its one workbook was not printed.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.errorOutput.contains(QLatin1String("rxbook message: Cell for BBFEDN 'X' is not a valid row number")),
                 qPrintable(r.errorOutput));
        const QString workbook = r.key + QStringLiteral("1.xlsx");
        QCOMPARE(r.workbooks(), QStringList{workbook});
        // The fetched template, byte for byte: nothing was saved into it.
        QFile saved(QDir(r.documents()).filePath(workbook));
        QFile original(m_env.servedTemplate(QStringLiteral("BMD.xlsx"), QStringLiteral("CO8DATA")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == original.readAll());
        QThread::sleep(3);
        QCOMPARE(pdfsOf(workbook).size(), 0);
    }

    void refusedParametersEndTheRunBeforeAnything_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("port"); // must not be listened on while and after it runs; 0: none
        QTest::addRow("network display") << QStringList{QStringLiteral("-platform"), QStringLiteral("vnc:port=5960")}
                                         << QStringLiteral("rxbook message: refused parameter '-platform'") << 5960;
        QTest::addRow("X display") << QStringList{QStringLiteral("-display"), QStringLiteral(":9")}
                                   << QStringLiteral("rxbook message: refused parameter '-display'") << 0;
        QTest::addRow("style sheet") << QStringList{QStringLiteral("-stylesheet"), QStringLiteral("x")}
                                     << QStringLiteral("rxbook message: refused parameter '-stylesheet'") << 0;
        QTest::addRow("unknown option") << QStringList{QStringLiteral("-x")}
                                        << QStringLiteral("rxbook message: refused parameter '-x'") << 0;
        QTest::addRow("key too long for its file names")
            << QStringList{key(QStringLiteral("SINGLE")).leftJustified(250, QLatin1Char('9'))}
            << QStringLiteral("rxbook message: refused invoice key of 250 characters") << 0;
        // A key that cannot name an invoice is refused before the host is asked, saying what is wrong with it.
        QTest::addRow("short key") << QStringList{QStringLiteral("123")}
                                   << QStringLiteral("rxbook message: refused invoice key '123': it has 3 "
                                                     "characters, and an invoice key has 27")
                                   << 0;
        QTest::addRow("key that is not a number")
            << QStringList{QStringLiteral("00010A2005020100002X0261203")}
            << QStringLiteral("rxbook message: refused invoice key '00010A2005020100002X0261203': its customer "
                              "number \"00010A2\" is no whole number")
            << 0;
    }

    void refusedParametersEndTheRunBeforeAnything()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFETCH(int, port);
        if (port)
            QVERIFY2(!listensOn(port), "the port is taken before the run");
        Run r;
        const std::unique_ptr<QProcess> p = startWith(r, m_env.library(), arguments);
        QVERIFY(p->waitForStarted(kEventWaitMs));
        bool listened = false;
        QElapsedTimer timer;
        timer.start();
        while (p->state() != QProcess::NotRunning && !listened && timer.elapsed() < kRunTimeoutMs) {
            listened = port && listensOn(port);
            p->waitForFinished(10);
        }
        finish(r, *p);
        QVERIFY(!listened);
        if (port)
            QVERIFY(!listensOn(port));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errorOutput.contains(message), qPrintable(r.errorOutput));
        // Refused before the settings were read: not even the output folder was made.
        QVERIFY(!QFileInfo::exists(r.documents()));
    }

    // An unattended run started where there is no display at all (a terminal over ssh, a service) runs on no
    // screen, says on standard error what its boxes say and never waits for a click.
    void runWithoutAnyDisplaySpeaksAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // on standard error; empty: none
        QTest::addColumn<int>("workbooks");
        // Only the first parameter decides: the option after the key is ignored and the invoice printed.
        QTest::addRow("three workbooks, --version after the key")
            << QStringList{key(QStringLiteral("THREE")) + printedpdf::runSuffix(), QStringLiteral("--version")} << 0
            << QString() << 3;
        QTest::addRow("invoice the host does not have")
            << QStringList{QStringLiteral("000999900099990000120261201")} << int(StartupSequence::kExitInvoiceNotFound)
            << QStringLiteral("rxbook message: Invoice 0009999 of customer 0009999 (location 00001, dated "
                              "2026-12-01) is not in library %1 on the host: nothing was printed")
                   .arg(m_env.library())
            << 0;
        QTest::addRow("short key") << QStringList{QStringLiteral("123")} << 1
                                   << QStringLiteral("rxbook message: refused invoice key '123'") << 0;
    }

    void runWithoutAnyDisplaySpeaksAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(int, workbooks);
        QProcessEnvironment noDisplay;
        // Emptied rather than removed: startWith() merges these into the whole environment.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "RXBOOK_MESSAGE_SECONDS"})
            noDisplay.insert(QLatin1String(name), QString());
        Run r;
        const std::unique_ptr<QProcess> p = startWith(r, m_env.library(), arguments, noDisplay);
        finish(r, *p);
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        QVERIFY2(r.exitCode == exitCode,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.errorOutput)));
        if (message.isEmpty())
            QVERIFY2(!r.errorOutput.contains(QLatin1String("rxbook message:")), qPrintable(r.errorOutput));
        else
            QVERIFY2(r.errorOutput.contains(message), qPrintable(r.errorOutput));
        QVERIFY2(!r.errorOutput.contains(QLatin1String("platform plugin")), qPrintable(r.errorOutput));
        QVERIFY2(!out.contains(QLatin1String("rxbook ")), qPrintable(out));
        QCOMPARE(r.workbooks().size(), workbooks);
        for (const QString& workbook : r.workbooks())
            QCOMPARE(waitForPdfs(workbook, 1).size(), 1);
    }

    // Timed boxes (as the service gives them) and a connection that fails: the run ends with its message and
    // says what to fix, instead of showing the setup dialog to nobody.
    void failedConnectionEndsATimedRunWithItsMessage_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("freeze"); // the host's database accepts no session meanwhile (postmaster stopped)
        QTest::addRow("a host that is no data source") << QStringLiteral("NOSUCHHOST") << false;
        QTest::addRow("a database that does not answer") << m_env.address() << true;
    }

    void failedConnectionEndsATimedRunWithItsMessage()
    {
        QFETCH(QString, host);
        QFETCH(bool, freeze);
        QTemporaryDir folder;
        const QString problem = programfolder::prepare(folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                                       {host, m_env.library(), m_env.user(), m_env.password()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        pid_t postmaster = 0;
        const auto thaw = qScopeGuard([&postmaster] {
            if (postmaster > 0)
                ::kill(postmaster, SIGCONT);
        });
        if (freeze) {
            const QString pidFile =
                m_env.value(QStringLiteral("RXHOST_STATE")) + QStringLiteral("/pg/data/postmaster.pid");
            const pid_t pid = pid_t(QString::fromUtf8(readBytes(pidFile)).section(QLatin1Char('\n'), 0, 0).toInt());
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            postmaster = pid;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("2"));
        p.setProcessEnvironment(env);
        p.start(QDir(folder.path()).filePath(QStringLiteral("rxbook")), {key(QStringLiteral("SINGLE"))});
        QVERIFY(p.waitForStarted(60000));
        const bool ended = p.waitForFinished(kRunTimeoutMs);
        if (!ended)
            p.kill();
        const QString said = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(ended, qPrintable(said));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 1, qPrintable(said));
        // The message names the host, and what to do instead of the dialog.
        QVERIFY2(said.contains(QStringLiteral("DATABASE=") + host), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("The setup dialog cannot be shown in this run")), qPrintable(said));
    }

    void officeThatCannotStartEndsTheRunWithExitCode1()
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("RXBOOK_SOFFICE"), QStringLiteral("/nonexistent/soffice"));
        const Run r = run(m_env.library(), key(QStringLiteral("THREE")), extra);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.errorOutput.contains(
                     QLatin1String("rxbook message: The spreadsheet program LibreOffice could not be started")),
                 qPrintable(r.errorOutput));
        // The first template was fetched before the office was needed and stays; nothing further happened.
        QCOMPARE(r.workbooks(), QStringList{r.key + QStringLiteral("1.xlsx")});
        QThread::sleep(2);
        QCOMPARE(pdfsOf(r.workbooks().value(0)).size(), 0);
    }

    void officeKilledMidInvoiceEndsTheRunWithAnExitCodeAndEveryWorkbookAccountedFor()
    {
        Run r;
        const std::unique_ptr<QProcess> p = start(r, m_env.library(), key(QStringLiteral("THREE")));
        const QStringList expected{r.key + QStringLiteral("1.xlsx"), r.key + QStringLiteral("2.xls"),
                                   r.key + QStringLiteral("3.xlsx")};
        QVERIFY(p->waitForStarted(kRunTimeoutMs));
        const qint64 program = p->processId();
        // The office is killed while it has a file of the program's open (a workbook, or its temporary file
        // while it saves one), or else as soon as the first workbook's PDF is there; the program goes on.
        qint64 killedOffice = 0;
        QElapsedTimer timer;
        timer.start();
        while (!killedOffice && p->state() != QProcess::NotRunning && timer.elapsed() < kRunTimeoutMs) {
            const qint64 office = officeOf(program);
            const QString open = office ? openFileIn(office, r.documents()) : QString();
            if (office && (!open.isEmpty() || !pdfsOf(expected.first()).isEmpty())) {
                QCOMPARE(::kill(-static_cast<pid_t>(office), SIGKILL), 0);
                killedOffice = office;
                qInfo("office killed %s",
                      open.isEmpty() ? "after the first PDF" : qPrintable(QStringLiteral("with %1 open").arg(open)));
            } else {
                p->waitForFinished(5);
            }
        }
        finish(r, *p);
        QVERIFY2(p->exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by a signal: %1").arg(r.errorOutput)));
        // A workbook the program reported as not printed makes it exit with 2.
        bool reported = false;
        for (const QString& workbook : expected)
            reported = reported || r.errorOutput.contains(workbook);
        if (reported && r.errorOutput.contains(QLatin1String("rxbook message:")))
            QVERIFY2(r.exitCode == 2,
                     qPrintable(QStringLiteral("exit code %1: %2").arg(r.exitCode).arg(r.errorOutput)));
        else
            QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.errorOutput));
        if (!killedOffice)
            qInfo("the run ended before its office could be killed");
        else
            qInfo("office killed; the program said: %s", qPrintable(r.errorOutput.trimmed()));
        // Nothing half-written stays beside the workbooks (the office's temporary file of a save).
        QCOMPARE(r.workbooks(), expected);
        // Each workbook was printed, or a message names it.
        for (const QString& workbook : expected) {
            if (r.errorOutput.contains(QLatin1String("rxbook message:")) && r.errorOutput.contains(workbook))
                continue;
            QVERIFY2(
                waitForPdfs(workbook, 1).size() == 1,
                qPrintable(QStringLiteral("%1 was neither printed nor reported: %2").arg(workbook, r.errorOutput)));
        }
    }

    void programKilledMidRunLeavesNoOfficeProfileForGood()
    {
        QTemporaryDir temp;
        QProcessEnvironment privateTemp;
        privateTemp.insert(QStringLiteral("TMPDIR"), temp.path());
        Run killed;
        const std::unique_ptr<QProcess> p = start(killed, m_env.library(), key(QStringLiteral("THREE")), privateTemp);
        QVERIFY(p->waitForStarted(kRunTimeoutMs));
        const qint64 program = p->processId();
        qint64 office = 0;
        QVERIFY(
            QTest::qWaitFor([&] { return (office = officeOf(program)) != 0 && !officeProfiles(temp.path()).isEmpty(); },
                            kRunTimeoutMs));
        p->kill();
        QVERIFY(p->waitForFinished(kRunTimeoutMs));
        // The office ends with its program.
        QVERIFY(QTest::qWaitFor([&] { return !processRuns(office); }, kRunTimeoutMs));
        const QStringList left = officeProfiles(temp.path());
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QStringLiteral("rxbook-office-%1-").arg(program)), qPrintable(left.first()));

        // The next run clears it away and leaves nothing of its own.
        const Run next = run(m_env.library(), key(QStringLiteral("SINGLE")), privateTemp);
        QVERIFY2(next.exitCode == 0, qPrintable(next.errorOutput));
        QCOMPARE(officeProfiles(temp.path()), QStringList());
    }

    // Ended from a terminal (kill, Ctrl+C, the terminal closed), the interactive program takes its office along:
    // no profile and no socket of it stays behind, and the exit code tells the signal.
    void programEndedBySignalTakesItsOfficeAlong_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
        QTest::addRow("SIGHUP") << int(SIGHUP);
    }

    void programEndedBySignalTakesItsOfficeAlong()
    {
        QFETCH(int, signo);
        QTemporaryDir temp;
        QTemporaryDir runtime; // the toolkit's, which it would otherwise make in the temporary folder
        QProcessEnvironment privateTemp;
        privateTemp.insert(QStringLiteral("TMPDIR"), temp.path());
        privateTemp.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        Run ended;
        const std::unique_ptr<QProcess> p = startWith(ended, m_env.library(), {}, privateTemp);
        QVERIFY(p->waitForStarted(kRunTimeoutMs));
        const qint64 program = p->processId();
        // The office's pipe, wherever the office puts it (the temporary folder, or /tmp).
        const QString pipe = QStringLiteral("OSL_PIPE_%1_rxbook_%2_*").arg(::getuid()).arg(program);
        const auto pipes = [&] {
            return QDir(temp.path()).entryList({pipe}, QDir::System | QDir::Files) +
                   QDir(QStringLiteral("/tmp")).entryList({pipe}, QDir::System | QDir::Files);
        };
        qint64 office = 0;
        // The interactive window starts its office in the background.
        QVERIFY(QTest::qWaitFor(
            [&] {
                office = officeOf(program);
                return office != 0 && !officeProfiles(temp.path()).isEmpty() && !pipes().isEmpty();
            },
            kRunTimeoutMs));
        ::kill(static_cast<pid_t>(program), signo);
        QVERIFY(p->waitForFinished(kRunTimeoutMs));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 128 + signo);
        QVERIFY(QTest::qWaitFor([&] { return !processRuns(office); }, kRunTimeoutMs));
        QCOMPARE(officeProfiles(temp.path()), QStringList());
        QCOMPARE(pipes(), QStringList());
        // Nothing of it at all in its temporary folder (the second socket neither, when it lies there).
        const QStringList left =
            QDir(temp.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

TM_TEST_GUILESS_MAIN(TestUnattendedPrint)
#include "tst_UnattendedPrint.moc"
