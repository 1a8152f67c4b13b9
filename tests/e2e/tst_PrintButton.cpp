#include "Config.h"
#include "HostEnv.h"
#include "IniFile.h"
#include "LibreOfficeEngine.h"
#include "RecordingDialogs.h"
#include "excelprt1.h"
#include "TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int kPdfWaitMs = 60000;

} // namespace

// "Print" in the interactive window against the simulated host and a real office: file names made from the
// invoice header, the path shown in Edit1, one office for the whole session, a second print replacing the
// first one's workbooks.
class tst_PrintButton : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    int pdfCount(const QString& workbook) const
    {
        return static_cast<int>(QDir(m_env.pdfDir())
                                    .entryList({QStringLiteral("*-") + workbook + QStringLiteral(".pdf")}, QDir::Files)
                                    .size());
    }

    bool waitForPdfCount(const QString& workbook, int count) const
    {
        QElapsedTimer timer;
        timer.start();
        while (pdfCount(workbook) < count && timer.elapsed() < kPdfWaitMs)
            QThread::msleep(250);
        return pdfCount(workbook) == count;
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void interactivePrintNamesTheFilesAfterTheHeaderAndReusesOneOffice()
    {
        QTemporaryDir dir;
        {
            IniFile ini(iniName(dir.path()));
            ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
            ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), m_env.library());
            ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
            writePassword(ini, m_env.password());
        }
        RecordingDialogs dialogs;
        const QStringList none;
        TForm1 form(dir.path(), &none, &dialogs);
        form.setEndProgram([](int) {});
        form.FormShow();
        QCOMPARE(form.lastOutcome(), StartupSequence::Outcome::Interactive);

        // MAPLEVIEW's invoice 50201 at location 2 of 3 December 2026: the combined form and a Denagard line.
        form.OpenTables(QStringLiteral("1002"), QStringLiteral("50201"), QDate(2026, 12, 3), QStringLiteral("2"));
        const QString prefix = QStringLiteral("100250201220261203");
        const QStringList names{prefix + QStringLiteral("1.xlsx"), prefix + QStringLiteral("3.xls")};
        const int pdfsBefore0 = pdfCount(names.at(0));
        const int pdfsBefore1 = pdfCount(names.at(1));

        form.btPrintClick();
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        const QDir documents(dir.filePath(QStringLiteral("Documents")));
        QCOMPARE(documents.entryList(QDir::Files, QDir::Name), names);
        QCOMPARE(form.startup().myparm, prefix);
        QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(),
                 QDir::toNativeSeparators(documents.filePath(names.at(1))));
        // The last workbook's second-drug values: the combination's.
        QCOMPARE(form.dgqty2, 6000);
        QCOMPARE(form.dgdesc2.trimmed(), QStringLiteral("Tylan 40 premix"));
        QCOMPARE(form.dggrams2, 100.0);

        auto* office = dynamic_cast<LibreOfficeEngine*>(&form.spreadsheetEngine());
        QVERIFY(office);
        const qint64 officeProcess = office->officeProcessId();
        QVERIFY(officeProcess > 0);
        const QDateTime firstWrite = QFileInfo(documents.filePath(names.at(0))).lastModified();

        // Printing again replaces the workbooks and uses the same office.
        QThread::msleep(1100);
        form.btPrintClick();
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(documents.entryList(QDir::Files, QDir::Name), names);
        QVERIFY(QFileInfo(documents.filePath(names.at(0))).lastModified() > firstWrite);
        QCOMPARE(office->officeProcessId(), officeProcess);
        QVERIFY(waitForPdfCount(names.at(0), pdfsBefore0 + 2));
        QVERIFY(waitForPdfCount(names.at(1), pdfsBefore1 + 2));
        form.FormClose();
    }
};

TM_TEST_MAIN(tst_PrintButton)
#include "tst_PrintButton.moc"
