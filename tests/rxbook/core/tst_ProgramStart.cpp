/*
 * Checks the two ways an outside program is launched: startProgram with a command and its
 * parameters, and openInSpreadsheetProgram with the path of a workbook. Both report their result
 * as a status text, which the tests compare literally. The first test runs once for each row of
 * its data function. The second registers FileUrlRecorder as the handler for file URLs, so the
 * path can be read back from the URL that arrives there.
 */
#include "rxbook/core/ProgramStart.h"
#include "support/TestMain.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Takes the place of the desktop's file handler, so that no program opens during the test.
class FileUrlRecorder : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void startsWithoutWaitingAndTellsWhetherTheStartWorked_data();
    void startsWithoutWaitingAndTellsWhetherTheStartWorked();
    void spreadsheetProgramGetsThePathIntactAsOneFile();
};

void TestProgramStart::startsWithoutWaitingAndTellsWhetherTheStartWorked_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("status");
    QTest::addRow("program that runs") << QStringLiteral("/bin/sleep") << QStringLiteral("5")
                                       << QStringLiteral("Process terminated");
    // No directory is given, so the program has to be found through the search path; the empty
    // parameter text splits into an empty argument list.
    QTest::addRow("program found on the path")
        << QStringLiteral("true") << QString() << QStringLiteral("Process terminated");
    QTest::addRow("missing program") << QStringLiteral("/nonexistent/Refresher") << QStringLiteral("a b")
                                     << QStringLiteral("Error starting Process!");
    QTest::addRow("no program") << QString() << QString() << QStringLiteral("Error starting Process!");
}

void TestProgramStart::startsWithoutWaitingAndTellsWhetherTheStartWorked()
{
    QFETCH(QString, program);
    QFETCH(QString, parameters);
    QFETCH(QString, status);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(startProgram(program, QProcess::splitCommand(parameters)), status);
    // Returning before a 5 s sleep ends shows that the start does not wait for the program.
    QVERIFY(timer.elapsed() < 4500);
}

void TestProgramStart::spreadsheetProgramGetsThePathIntactAsOneFile()
{
    QTemporaryDir dir;
    // The blanks and the leading zeros are the parts that could get lost on the way through a URL;
    // the file itself is not created, as the path alone is compared.
    const QString path = dir.filePath(QStringLiteral("Workbook Printer/Documents/00010010005 1.xlsx"));
    FileUrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QCOMPARE(openInSpreadsheetProgram(path), QStringLiteral("Process terminated"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // A path split at its blanks would show up here as more than one URL.
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.first().toLocalFile(), path);
}

TM_TEST_MAIN(TestProgramStart)
#include "tst_ProgramStart.moc"
