// The simulated host's printer: a job sent to its default queue lands as a PDF whose text reads back.

#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Limits how long run() waits for one child process, which may be a quick CUPS tool or a whole
// office start with a fresh profile.
constexpr int kProcessTimeoutMs = 120'000;
// Counted from the moment the submitting command has returned: the queue writes the PDF on its own
// time.
constexpr int kJobWaitMs = 60'000;

// Outcome of one child process, with its standard output and error in one text so that a failed
// check can show both.
struct Run
{
    // -1 stands for a program that did not start or that crashed.
    int exitCode = -1;
    QString out;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted())
        return {-1, program + QStringLiteral(" did not start")};
    p.waitForFinished(kProcessTimeoutMs);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

QString token()
{
    // Eight digits without padding: bounded() excludes its upper limit, so the values run from
    // 10000000 to 99999998.
    return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(10000000, 99999999));
}

// A one-page PDF that shows one line of text, made without any tool.
QByteArray minimalPdf(const QByteArray& text)
{
    // The text goes into a PDF string unescaped, so it must hold no backslash and no unbalanced
    // parenthesis; the caller's mark is only letters, digits and blanks.
    const QByteArray stream = "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET";
    // An object's number is its index plus one, and references such as "5 0 R" rely on that:
    // reordering the list means renumbering them.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R "
        ">>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the table must point at its "N 0 obj" line;
        // the 9-byte header gives the first object offset 9, written as 0000000009.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Five objects give a count of 6, since entry 0 is the head of the free list. An entry is
    // exactly 20 bytes, so the blank before its newline must stay.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

// Prints by two routes, lp with a handmade PDF and headless soffice with a workbook, and reads the
// resulting PDF back with pdftotext. Both tests put a random token in the job's title and find the
// output by it, so files of earlier jobs do no harm.
class TestHostPrinter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void theHostQueueIsTheDefaultPrinter();
    void lpJobLandsAsPdfWhoseTextReadsBack();
    void officePrintsTheActiveSheetOfATemplate_data();
    void officePrintsTheActiveSheetOfATemplate();

private:
    // Waits for the PDF of a job whose title ends the file name; empty when none came.
    QString waitForPdf(const QString& titleSuffix) const;
    QString pdfText(const QString& path) const;

    HostEnv m_env;
    // Filled by initTestCase(); the default printer must have this name, and the office is told to
    // print to it.
    QString m_queue;
};

void TestHostPrinter::initTestCase()
{
    REQUIRE_HOST(m_env);
    m_queue = m_env.value(QStringLiteral("RXHOST_PRINTER"));
    QVERIFY2(!m_queue.isEmpty() && !m_env.pdfDir().isEmpty(), "the host's printer part is not running");
    // lp, lpstat and soffice inherit this process's environment; without the variable they would
    // talk to the machine's usual CUPS server.
    QVERIFY2(qEnvironmentVariable("CUPS_SERVER") == m_env.value(QStringLiteral("CUPS_SERVER")),
             "HostEnv did not export CUPS_SERVER");
}

QString TestHostPrinter::waitForPdf(const QString& titleSuffix) const
{
    QString found;
    const bool arrived = QTest::qWaitFor(
        [&] {
            // The star stands for the job number, so "17-lpcheck12345678.pdf" matches. The first
            // match wins, so the suffix must be unique to the job.
            const QStringList names = QDir(m_env.pdfDir()).entryList({QStringLiteral("*-") + titleSuffix}, QDir::Files);
            if (names.isEmpty())
                return false;
            found = m_env.pdfDir() + QLatin1Char('/') + names.first();
            return true;
        },
        kJobWaitMs);
    return arrived ? found : QString();
}

QString TestHostPrinter::pdfText(const QString& path) const
{
    // The final "-" sends the text to standard output, where run() collects it.
    const Run text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    return text.exitCode == 0 ? text.out : QString();
}

void TestHostPrinter::theHostQueueIsTheDefaultPrinter()
{
    const Run lpstat = run(QStringLiteral("lpstat"), {QStringLiteral("-d")});
    QVERIFY2(lpstat.exitCode == 0, qPrintable(lpstat.out));
    QVERIFY2(lpstat.out.contains(m_queue), qPrintable(lpstat.out));
}

void TestHostPrinter::lpJobLandsAsPdfWhoseTextReadsBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mark = QStringLiteral("RXHOST PRINT CHECK ") + token();
    const QString title = QStringLiteral("lpcheck") + token();
    QFile pdf(dir.filePath(QStringLiteral("check.pdf")));
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write(minimalPdf(mark.toLatin1()));
    // Closing flushes the file, which lp opens by name in another process.
    pdf.close();

    const Run lp = run(QStringLiteral("lp"), {QStringLiteral("-t"), title, pdf.fileName()});
    QVERIFY2(lp.exitCode == 0, qPrintable(lp.out));
    // The greedy \S+ runs to the last hyphen, so a queue name with hyphens is fine: "my-queue-17"
    // yields 17.
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("request id is \\S+-(\\d+)")).match(lp.out);
    QVERIFY2(id.hasMatch(), qPrintable(lp.out));

    const QString path = waitForPdf(title + QStringLiteral(".pdf"));
    QVERIFY2(!path.isEmpty(), "no PDF arrived for the job");
    QCOMPARE(QFileInfo(path).fileName(), id.captured(1) + QLatin1Char('-') + title + QStringLiteral(".pdf"));
    QVERIFY2(pdfText(path).contains(mark), qPrintable(pdfText(path)));
}

void TestHostPrinter::officePrintsTheActiveSheetOfATemplate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("notPrinted");
    QTest::addRow("xlsx") << QStringLiteral("TYLAN.xlsx") << QStringLiteral("TYLAN (tylosin) Medicated Feed Record")
                          << QString();
    // DENAGARD's active sheet is its second one, "Form"; the sheet "Data" does not print
    QTest::addRow("xls with two sheets") << QStringLiteral("DENAGARD.xls")
                                         << QStringLiteral("DENAGARD (tiamulin) VFD Feed Record")
                                         << QStringLiteral("Values written by the workbook printer");
}

void TestHostPrinter::officePrintsTheActiveSheetOfATemplate()
{
    QFETCH(QString, file);
    QFETCH(QString, printed);
    QFETCH(QString, notPrinted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // a name of its own, so that this job's PDF is told apart from earlier ones
    const QString copy = dir.filePath(token() + QLatin1Char('_') + file);
    // The copy's name becomes the job's title: 12345678_TYLAN.xlsx is awaited below as a file
    // ending in -12345678_TYLAN.xlsx.pdf.
    QVERIFY(QFile::copy(m_env.servedTemplate(file), copy));

    // A profile of its own keeps this run from handing the file to an office instance that is
    // already open.
    const Run office =
        run(QStringLiteral("soffice"),
            {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
             QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
             QStringLiteral("--pt"), m_queue, copy});
    QVERIFY2(office.exitCode == 0, qPrintable(office.out));

    const QString path = waitForPdf(QFileInfo(copy).fileName() + QStringLiteral(".pdf"));
    QVERIFY2(!path.isEmpty(), "no PDF arrived for the office's job");
    QFile pdf(path);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY2(pdf.read(4) == "%PDF", "the queue did not keep the office's PDF");
    const QString text = pdfText(path);
    // Must come before the negative check: pdfText() is empty on failure, and an empty text would
    // pass that one.
    QVERIFY2(text.contains(printed), qPrintable(text));
    if (!notPrinted.isEmpty())
        QVERIFY2(!text.contains(notPrinted), qPrintable(text));
}

TM_TEST_GUILESS_MAIN(TestHostPrinter)
#include "tst_HostPrinter.moc"
