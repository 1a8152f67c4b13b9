#include "rxbook/office/LibreOfficeEngine.h"
#include "support/HostEnv.h"
#include "support/OfficeTemplates.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace officetemplates;

namespace {

// How long the unattended run may take, and the host's printer to write a job's PDF.
constexpr int kRunTimeoutMs = 300000;
constexpr int kPdfWaitMs = 120000;

// The invoice this test puts on the host: Hillcrest's, its own number, one line per template below and a
// last line of the sample Tylan template, which prints.
constexpr int kInvoice = 59901;
const QString kInvoiceKey = QStringLiteral("000100100599010000120261201");

struct TemplateCase
{
    const char* item;     // the drug of its line
    const char* fileName; // beside the sample templates on the host
    const char* cause;    // what the message says of it
};

const TemplateCase kCases[] = {
    {"RTCUT", "RTCUT.xlsx", "is damaged"},
    {"RTTEXT", "RTTEXT.xls", "is not a workbook"},
    {"RTPASS", "RTPASS.xls", "is protected by a password"},
    {"RTLOCK", "RTLOCK.xlsx", "is locked"},
};

QString l1(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// Templates on the host that are not whole workbooks, printed unattended as the data queue server starts
// rxbook: the run ends with exit code 2, every refused template is named in a message as its definition
// spells it, its copy in Documents is the template as fetched, and only the whole template is printed.
class TestUnattendedTemplates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedTemplatesEndTheRunWithCodeTwoAndOnlyTheWholeOnePrints();

private:
    bool superuser(const QString& statements, QString* output = nullptr);
    static QString removalSql();
    QString makeTemplates(const QString& folder);

    HostEnv m_env;
    QTemporaryDir m_dir;
    QString m_sqlError;
    QString m_tylanPath;      // the sample template's BBPATH
    QString m_templateFolder; // where the FTP server keeps it
    QString m_prefix;         // what the definitions write before a template's name
};

bool TestUnattendedTemplates::superuser(const QString& statements, QString* output)
{
    QProcess psql;
    psql.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("runuser -u postgres -- psql -X -q -At -v ON_ERROR_STOP=1 -h %1 -p %2 -d %3")
                    .arg(m_env.value(QStringLiteral("RXHOST_PG_SOCKET")), m_env.value(QStringLiteral("RXHOST_DB_PORT")),
                         m_env.value(QStringLiteral("RXHOST_DB_NAME")))});
    psql.write(statements.toUtf8());
    psql.closeWriteChannel();
    if (!psql.waitForFinished(30000) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
        m_sqlError = QString::fromUtf8(psql.readAllStandardError()) + psql.errorString();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(psql.readAllStandardOutput());
    return true;
}

// The bad templates, made by a real office and bent, written into the host's template folder; empty text
// when done.
QString TestUnattendedTemplates::makeTemplates(const QString& folder)
{
    LibreOfficeEngine engine;
    engine.start();
    const auto made = [&](const QString& name, TemplateSheet sheet, const QString& password = {}) {
        const QString fods = m_dir.filePath(name + QStringLiteral(".fods"));
        if (!writeFods(fods, {sheet}, sheet.name))
            return QString();
        engine.open(fods);
        const QString path = m_dir.filePath(name);
        engine.saveCopyAs(path, password);
        engine.quit();
        return path;
    };
    const QString whole = made(QStringLiteral("whole.xlsx"), dataSheet());
    TemplateSheet locked = dataSheet();
    locked.isProtected = true;
    const QString lockedPath = made(QStringLiteral("locked.xlsx"), locked);
    const QString passwordPath = made(QStringLiteral("password.xls"), dataSheet(), QStringLiteral("feed2026"));
    if (whole.isEmpty() || lockedPath.isEmpty() || passwordPath.isEmpty())
        return QStringLiteral("the office did not make the templates");
    const QByteArray wholeBytes = readBytes(whole);
    writeBytes(folder + QStringLiteral("/RTCUT.xlsx"), wholeBytes.left(wholeBytes.size() / 2));
    writeBytes(folder + QStringLiteral("/RTTEXT.xls"), QByteArrayLiteral("Customer;Invoice\nHILLCREST;59901\n"));
    writeBytes(folder + QStringLiteral("/RTPASS.xls"), readBytes(passwordPath));
    writeBytes(folder + QStringLiteral("/RTLOCK.xlsx"), readBytes(lockedPath));
    return {};
}

void TestUnattendedTemplates::initTestCase()
{
    REQUIRE_HOST(m_env);
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo(QStringLiteral(RXBOOK_EXECUTABLE)).isExecutable());
    // The new templates go where the host keeps the sample Tylan template, named as its definition names it.
    QString out;
    QVERIFY2(superuser(QStringLiteral("SELECT trim(BBPATH) FROM COUDATA.UFBBDEF WHERE upper(BBPATH) LIKE "
                                      "'%TYLAN.XLSX' AND upper(BBPATH) NOT LIKE '%AUREO%';"),
                       &out),
             qPrintable(m_sqlError));
    m_tylanPath = out.trimmed();
    QVERIFY2(!m_tylanPath.isEmpty(), "no definition of the Tylan template");
    const QString root = m_env.value(QStringLiteral("RXHOST_FTP_ROOT"));
    const QString tylanName = m_tylanPath.section(QLatin1Char('/'), -1);
    // As the printer takes the path: as it stands when absolute, else from the library folder.
    const QString hostPath = m_tylanPath.startsWith(QLatin1Char('/'))
                                 ? m_tylanPath
                                 : QStringLiteral("/QSYS.LIB/%1.LIB/%2").arg(m_env.library(), m_tylanPath);
    const QFileInfo served(root + QDir::cleanPath(hostPath));
    QVERIFY2(served.isFile(), qPrintable(QStringLiteral("%1 not found under %2").arg(m_tylanPath, root)));
    m_templateFolder = served.absolutePath();
    const QString problem = makeTemplates(m_templateFolder);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The invoice, its lines, their drugs and the definitions, made again at every run.
    m_prefix = m_tylanPath.left(m_tylanPath.size() - tylanName.size());
    const QString& prefix = m_prefix;
    QString sql = QStringLiteral("BEGIN;\n") + removalSql() +
                  QStringLiteral("INSERT INTO COUDATA.UFHFTRN (HFCNO, HFINV, HFLC, HFDATE, HFCSNM, HFFEDN, HFSCWT, "
                                 "HFLDSZ) VALUES (1001, %1, 1, '2026-12-01', 'Hillcrest Hog Farm', 'Starter', 4000, "
                                 "2);\n")
                      .arg(kInvoice);
    int seq = 0;
    for (const TemplateCase& c : kCases) {
        const QString path = prefix + l1(c.fileName);
        sql += QStringLiteral("DELETE FROM COUDATA.UFBBDEF WHERE BBPATH = '%1';\n"
                              "INSERT INTO COUDATA.UFBBDEF VALUES ('%1', 'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', "
                              "'B 10', 'B,011', 'F 8', 'F 9', 'F 10', 'F 11', 'B 13');\n"
                              "INSERT INTO COUDATA.UFPDRUGS (DGITEM, DGANAM, DGLBS, DGRATE, DGDGTMP) VALUES "
                              "('%2', 'Drug %2', 10, '0010', '%1');\n"
                              "INSERT INTO COUDATA.UFDFTRN (DFCNO, DFINV, DFLC, DFDATE, DFSEQ, DFITEM, DFDESC, DFQTY, "
                              "DFTQTY, DFURAT, DFCAT) VALUES (1001, %3, 1, '2026-12-01', %4, '%2', 'Drug %2', 1, 4000, "
                              "'0010', 'MED');\n")
                   .arg(path, l1(c.item))
                   .arg(kInvoice)
                   .arg(++seq);
    }
    sql += QStringLiteral("INSERT INTO COUDATA.UFDFTRN (DFCNO, DFINV, DFLC, DFDATE, DFSEQ, DFITEM, DFDESC, DFQTY, "
                          "DFTQTY, DFURAT, DFCAT) VALUES (1001, %1, 1, '2026-12-01', %2, 'TYLAN40', 'Tylan 40 premix', "
                          "2, 4000, '0040', 'MED');\nCOMMIT;\n")
               .arg(kInvoice)
               .arg(++seq);
    QVERIFY2(superuser(sql), qPrintable(m_sqlError));
}

void TestUnattendedTemplates::cleanupTestCase()
{
    // The host's sample data as other tests count it: none of this test's rows or files stay.
    QString sql = removalSql();
    for (const TemplateCase& c : kCases)
        sql += QStringLiteral("DELETE FROM COUDATA.UFBBDEF WHERE BBPATH = '%1';\n").arg(m_prefix + l1(c.fileName));
    if (!superuser(sql))
        qWarning("The test's rows stay on the host: %s", qPrintable(m_sqlError));
    if (m_templateFolder.isEmpty())
        return;
    for (const TemplateCase& c : kCases)
        QFile::remove(m_templateFolder + QLatin1Char('/') + l1(c.fileName));
}

QString TestUnattendedTemplates::removalSql()
{
    return QStringLiteral("DELETE FROM COUDATA.UFDFTRN WHERE DFINV = %1;\n"
                          "DELETE FROM COUDATA.UFHFTRN WHERE HFINV = %1;\n"
                          "DELETE FROM COUDATA.UFPDRUGS WHERE DGITEM LIKE 'RT%%';\n")
        .arg(kInvoice);
}

void TestUnattendedTemplates::refusedTemplatesEndTheRunWithCodeTwoAndOnlyTheWholeOnePrints()
{
    // Characters after the key's 27th name this run's workbooks and print jobs.
    const QString suffix = printedpdf::runSuffix();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString problem = programfolder::prepare(folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                                   {m_env.address(), m_env.library(), m_env.user(), m_env.password()});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QProcess rxbook;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
    rxbook.setProcessEnvironment(env);
    rxbook.start(folder.filePath(QStringLiteral("rxbook")), {kInvoiceKey + suffix});
    QVERIFY(rxbook.waitForFinished(kRunTimeoutMs));
    const QString errors = QString::fromLocal8Bit(rxbook.readAllStandardError());

    QCOMPARE(rxbook.exitStatus(), QProcess::NormalExit);
    QVERIFY2(rxbook.exitCode() == 2, qPrintable(QStringLiteral("exit code %1\n%2").arg(rxbook.exitCode()).arg(errors)));
    const QString documents = folder.filePath(QStringLiteral("Documents"));
    const QString prefix = m_tylanPath.left(m_tylanPath.size() - m_tylanPath.section(QLatin1Char('/'), -1).size());
    int seq = 0;
    for (const TemplateCase& c : kCases) {
        ++seq;
        const QString copy = QDir(documents).filePath(kInvoiceKey + suffix + QString::number(seq) + QLatin1Char('.') +
                                                      QFileInfo(l1(c.fileName)).suffix());
        // One message naming the template as its definition spells it, its copy and the cause.
        const QStringList lines = errors.split(QLatin1Char('\n'));
        const auto message = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(QLatin1String("rxbook message: ")) && line.contains(copy);
        });
        QVERIFY2(message != lines.end(), qPrintable(QStringLiteral("no message names %1:\n%2").arg(copy, errors)));
        QVERIFY2(message->contains(prefix + l1(c.fileName)), qPrintable(*message));
        QVERIFY2(message->contains(l1(c.cause)), qPrintable(*message));
        // The copy is the template as fetched: nothing was saved into it.
        QCOMPARE(readBytes(copy), readBytes(m_templateFolder + QLatin1Char('/') + l1(c.fileName)));
    }
    // Only the whole template printed; its job comes after every refused one's would have.
    const QString printed = kInvoiceKey + suffix + QString::number(++seq) + QStringLiteral(".xlsx");
    QVERIFY2(!printedpdf::waitForPdfOf(m_env.pdfDir(), printed, kPdfWaitMs).isEmpty(), qPrintable(printed));
    const QStringList pdfs =
        QDir(m_env.pdfDir()).entryList({QStringLiteral("*-") + kInvoiceKey + suffix + QStringLiteral("*.pdf")});
    QCOMPARE(pdfs.size(), 1);
    QVERIFY2(pdfs.first().endsWith(printed + QStringLiteral(".pdf")), qPrintable(pdfs.first()));
}

TM_TEST_MAIN(TestUnattendedTemplates)
#include "tst_UnattendedTemplates.moc"
