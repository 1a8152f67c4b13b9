#include "queuewarden/core/ServerLogFile.h"
#include "queuewarden/ui/ServerWindow.h"
#include "support/EventWait.h"
#include "support/MemoryQueues.h"
#include "support/RecordingDialogs.h"
#include "support/ServerTestSupport.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include "queuewarden/core/WarmOffice.h"
#include "shared/core/IniFile.h"

#include <QtTest>

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

// The server window's lifecycle and dispatch, with its queue pair in memory and no registration (the
// settings name no host, so the registration opens the setup dialog, which the test answers).
class TestServerWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstShowingStartsServerAndKeepsTheRegistrationLog();
    void setupStopsTheServerAndLeavesItStopped_data();
    void setupStopsTheServerAndLeavesItStopped();
    void firstStartAllocatesThePortOfTheUser();
    void registrationRedoneInSetupIsNotContinuedWithOldSettings();
    void requestsAreAnsweredOneAtATimeInQueueOrder();
    void refusedAndCrashedProgramsAreAnsweredProcessError();
    void quitEntryStopsReadingWithoutReply();
    void requestTakenJustBeforeStopIsAnsweredNotRun();
    void readErrorIsLoggedAndReadingGoesOnFromNewQueues();
    void windowKeepsPaintingButTakesNoCommandsWhileRequestRuns();
    void minimizeHidesToTheTrayAndDoubleClickRestores();
    void everyLineOfTheWindowAlsoGoesToTheLogFile();
    void statusLineAndTrayTellWhatTheServerDoes();
    void trayMenuCommandsTheServer();
    void helpThatCannotOpenSaysSo_data();
    void helpThatCannotOpenSaysSo();

private:
    std::unique_ptr<ServerWindow> makeWindow(ServerLogFile* logFile = nullptr);
    // The returned path goes into EXEC=(...). Programs prepared this way are allowed to run, while
    // /usr/bin/touch, which is not, is refused.
    QString script(const QString& name, const QString& body) { return writeAllowedScript(m_dir->path(), name, body); }
    QString logOf(ServerWindow& w) { return w.findChild<QPlainTextEdit*>(QStringLiteral("logView"))->toPlainText(); }
    QPushButton* button(ServerWindow& w) { return w.findChild<QPushButton*>(QStringLiteral("startButton")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the window's options, so a test can write requests and inspect replies from
    // outside while the window uses the same queues.
    std::shared_ptr<MemoryQueues> m_queues;
    RecordingDialogs m_dialogs;
    // Answers for the coming setup dialogs, first one first: true confirms, false cancels. Once
    // the list is empty, each further dialog counts as cancelled.
    QList<bool> m_setupAnswers;
    // Includes the calls made while the window is being built, so a test that looks at later ones
    // takes the count beforehand.
    int m_setupCalls = 0;
};

void TestServerWindow::init()
{
    // The port key is built from this name, as in "qwtesterPort". It is set again for each test
    // because one of them changes it.
    qputenv("USER", "qwtester");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_queues = std::make_shared<MemoryQueues>();
    m_dialogs.messages.clear();
    m_setupAnswers.clear();
    m_setupCalls = 0;
}

void TestServerWindow::cleanup()
{
    // The windows are local to the test functions and already destroyed here, so none loses its
    // directory while in use.
    m_dir.reset();
}

std::unique_ptr<ServerWindow> TestServerWindow::makeWindow(ServerLogFile* logFile)
{
    ServerOptions options;
    options.logFile = logFile;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    options.queues = m_queues;
    options.setupDialog = [this] {
        ++m_setupCalls;
        return m_setupAnswers.isEmpty() ? false : m_setupAnswers.takeFirst();
    };
    // The office the server keeps warm has tests of its own; a window test starts none.
    IniFile(m_dir->filePath(QStringLiteral("VIZADOZ.INI")))
        .writeString(QStringLiteral("Server"), QLatin1String(ServerSettings::kKeepOfficeWarmKey), QStringLiteral("0"));
    return std::make_unique<ServerWindow>(options);
}

void TestServerWindow::firstShowingStartsServerAndKeepsTheRegistrationLog()
{
    auto w = makeWindow();
    QCOMPARE(m_setupCalls, 1); // no settings: the registration asked for them
    // Queue and library are both empty here, which leaves two spaces after "Queue" and one at the
    // end.
    QCOMPARE(w->windowTitle(), QStringLiteral("Data Queue Server - Queue  Library "));
    QVERIFY(!w->serverStarted());
    // Stands in for registration output written before the first start. It must still be there
    // afterwards, because only later starts empty the log.
    w->appendLog(QStringLiteral("220 registration conversation"));

    w->show();
    // Checked without waiting: showing the window has started the reader by the time show()
    // returns.
    QVERIFY(w->serverStarted());
    QVERIFY(w->readerRunning());
    QCOMPARE(logOf(*w), QStringLiteral("220 registration conversation\nStarting data queue server thread"));
    QCOMPARE(button(*w)->text(), QStringLiteral("End Server"));

    button(*w)->click();
    QVERIFY(!w->serverStarted());
    // Stopping is complete when the click returns. The window ends the reader with a "QUIT" entry,
    // which must not stay in the queue, or the next reader would take it and stop.
    QVERIFY(!w->readerRunning());
    QCOMPARE(button(*w)->text(), QStringLiteral("Start Server"));
    QVERIFY(logOf(*w).endsWith(QStringLiteral("\nEnding data queue server thread")));
    QCOMPARE(m_queues->pendingRequests(), QStringList()); // the reader took its "QUIT"

    // A later start empties the log first; the stopped reader's hand-over is not taken for the new one's.
    button(*w)->click();
    // Delivers whatever the stopped reader still had posted, so that the next check would notice
    // if it ended the new reader.
    QCoreApplication::processEvents();
    QVERIFY(w->readerRunning());
    QCOMPARE(logOf(*w), QStringLiteral("Starting data queue server thread"));

    // Showing the window again does not start anything twice.
    w->hide();
    w->show();
    QCOMPARE(logOf(*w), QStringLiteral("Starting data queue server thread"));
    QVERIFY(m_queues->sentReplies().isEmpty());
}

void TestServerWindow::setupStopsTheServerAndLeavesItStopped_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addRow("cancelled") << false;
    QTest::addRow("confirmed") << true;
}

void TestServerWindow::setupStopsTheServerAndLeavesItStopped()
{
    QFETCH(bool, confirmed);
    auto w = makeWindow();
    w->show();
    QVERIFY(w->serverStarted());
    // Building the window has already opened the dialog once, so only the calls beyond this count
    // belong to the setup.
    const int before = m_setupCalls;

    // Holds a single answer. When confirmed, the first call takes it and the second finds the list
    // empty and cancels, which makes two calls in all.
    m_setupAnswers = {confirmed};
    w->onSetupChosen();
    QVERIFY(!w->serverStarted());
    QVERIFY(!w->readerRunning());
    QCOMPARE(button(*w)->text(), QStringLiteral("Start Server"));
    // A confirmed dialog registers again; with still no host that asks once more (cancelled here).
    QCOMPARE(m_setupCalls, before + (confirmed ? 2 : 1));
    // Turns the event loop for a moment so that a delayed restart would show up.
    QTest::qWait(50);
    QVERIFY(!w->serverStarted());
    QVERIFY(!w->readerRunning());
}

void TestServerWindow::firstStartAllocatesThePortOfTheUser()
{
    const QString iniPath = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
    {
        // The inner scope destroys the window before the file is read, so the values checked are
        // those left behind on disk.
        auto w = makeWindow();
        QCOMPARE(w->userPort(), 27850);
        QCOMPARE(w->userPortKey(), QStringLiteral("qwtesterPort"));
        QCOMPARE(w->iniPath(), iniPath);
    }
    IniFile ini(iniPath);
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("qwtesterPort"), 0), 27850);
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 0), 27850);

    qputenv("USER", "second");
    // A user without a port of their own gets the one after LastPort: 27850 + 1 = 27851.
    QCOMPARE(makeWindow()->userPort(), 27851);
    qputenv("USER", "qwtester");
    // The first user gets the stored port back, and LastPort stays at 27851 because nothing new
    // was allocated.
    QCOMPARE(makeWindow()->userPort(), 27850);
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 0), 27851);
}

void TestServerWindow::registrationRedoneInSetupIsNotContinuedWithOldSettings()
{
    // Host, user and password are all given, so the registration gets past the settings and on to
    // creating the queue.
    IniFile ini(m_dir->filePath(QStringLiteral("VIZADOZ.INI")));
    const QString transfer = QStringLiteral("Transfer");
    ini.writeString(transfer, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    ini.writeString(transfer, QStringLiteral("DataLib"), QStringLiteral("CO8DATA"));
    ini.writeString(transfer, QStringLiteral("User"), QStringLiteral("clerk"));
    ini.writeString(transfer, QStringLiteral("PWD"), QStringLiteral("c2VjcmV0"));
    // The creation fails once, and that opens the setup dialog from inside the registration.
    m_queues->failNextCreate = QStringLiteral("CPF9801 Object TMQCLERK in library CO8DATA not created.");
    // The user confirms new settings (the library changes, the password is left out): the new registration
    // asks again, is cancelled and leaves its caption.
    int setupCalls = 0;
    // Built by hand instead of with makeWindow(), because the setup callback has to change the
    // settings before it confirms.
    ServerOptions options;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    options.queues = m_queues;
    options.setupDialog = [&] {
        // Only the first call confirms. The registration begun by it finds no password, asks again
        // and gets false, which ends it.
        if (++setupCalls == 1) {
            ini.writeString(transfer, QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
            ini.writeString(transfer, QStringLiteral("PWD"), QString());
            return true;
        }
        return false;
    };
    // The whole exchange happens inside this constructor. The callback refers to the local
    // variables above, so they are declared before the window and outlive it.
    ServerWindow w(options);
    QCOMPARE(setupCalls, 2);
    // No FTP attempt with the old settings followed: the only message is the queue's.
    QCOMPARE(m_dialogs.messages,
             QStringList{QStringLiteral("CPF9801 Object TMQCLERK in library CO8DATA not created.")});
    QCOMPARE(w.windowTitle(), QStringLiteral("Data Queue Server - Queue  Library COUDATA"));
}

void TestServerWindow::requestsAreAnsweredOneAtATimeInQueueOrder()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    // Each run writes a start and an end line around a pause, so two programs running at once
    // would mix their lines. The first parameter names the run and the second is its exit code.
    const QString program =
        script(QStringLiteral("step"),
               QStringLiteral("echo \"start $1\" >> %1; sleep 0.3; echo \"end $1\" >> %1; exit $2").arg(trace));
    auto w = makeWindow();
    // Both requests wait in the queue before the reader starts. They also cover the two spellings,
    // without and with a space before PARM. The second program exits with 1 and is still answered
    // "Process Terminated", so the reply does not depend on the exit code.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(1 0)").arg(program));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1) PARM=(2 1)").arg(program));
    w->show();

    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 2, kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(),
             QStringList({QStringLiteral("Process Terminated"), QStringLiteral("Process Terminated")}));
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Overlapping runs would give "start 1" followed by "start 2".
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("start 1\nend 1\nstart 2\nend 2\n"));
    QVERIFY(logOf(*w).contains(QStringLiteral("EXEC=(%1)PARM=(1 0)").arg(program)));
    QVERIFY(logOf(*w).contains(QStringLiteral("EXEC=(%1) PARM=(2 1)").arg(program)));
    // Waited for, as the reader may start again only after the last reply was written.
    QTRY_VERIFY_WITH_TIMEOUT(w->readerRunning(), kEventWaitMs);
}

void TestServerWindow::refusedAndCrashedProgramsAreAnsweredProcessError()
{
    // The shell sends the signal to itself, so the program is allowed and started but does not end
    // normally.
    const QString crash = script(QStringLiteral("crash"), QStringLiteral("kill -SEGV $$"));
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    auto w = makeWindow();
    w->show();
    // The command would create the marker if it ran, so the missing file proves the refusal and
    // not just the reply.
    m_queues->writeRequest(QStringLiteral("EXEC=(/usr/bin/touch)PARM=(%1)").arg(marker));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(crash));
    // The program is an allowed one, but its 600 characters of parameters exceed the limit of 512.
    // The three causes share one reply, so only the log tells them apart.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(%2)").arg(crash, QString(600, u'x')));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 3, kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(), QStringList(3, QStringLiteral("Process Error")));
    QVERIFY(!QFile::exists(marker));
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QStringLiteral("Process Error: program /usr/bin/touch is not allowed")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("was ended by a signal")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("more than the 512 allowed")), qPrintable(log));
}

void TestServerWindow::quitEntryStopsReadingWithoutReply()
{
    auto w = makeWindow();
    w->show();
    // Written from outside and not by the stop button: the reader ends, but the window still
    // counts as started.
    m_queues->writeRequest(QStringLiteral("QUIT"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->readerRunning(), kEventWaitMs);
    QVERIFY(m_queues->sentReplies().isEmpty());
    QVERIFY(logOf(*w).endsWith(QStringLiteral("\nQUIT")));
    // The button is left as it was: the user stops and starts to read again.
    QVERIFY(w->serverStarted());
    QCOMPARE(button(*w)->text(), QStringLiteral("End Server"));
    // Lower case is not the stop word. The entry waits while nobody reads, and after the restart
    // it is treated as an ordinary request and answered with an error.
    m_queues->writeRequest(QStringLiteral("quit"));
    QTest::qWait(100);
    QVERIFY(m_queues->sentReplies().isEmpty());
    // The first click ends the server, which still counts as started; the second starts it with a
    // new reader.
    button(*w)->click();
    button(*w)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")}, kEventWaitMs);
}

void TestServerWindow::requestTakenJustBeforeStopIsAnsweredNotRun()
{
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    const QString program = script(QStringLiteral("mark"), QStringLiteral("touch %1").arg(marker));
    auto w = makeWindow();
    w->show();
    // The reader takes the entry and posts it; the stop comes before the window saw the hand-over.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    // Waiting without turning the event loop, so the hand-over stays unseen.
    for (int i = 0; i < kEventWaitMs / 20 && !m_queues->pendingRequests().isEmpty(); ++i)
        QThread::msleep(20);
    QVERIFY(m_queues->pendingRequests().isEmpty());
    // An empty queue only shows that the entry was taken. The extra pause gives the reader time to
    // post it, still without the window seeing it.
    QThread::msleep(200);
    // Called while the server is started, so it stops it, and the request already posted has to be
    // answered instead of run.
    w->onStartClicked();
    QVERIFY(!w->serverStarted());
    // The answer is written on the host-call thread, bounded like every host call.
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")}, kEventWaitMs);
    QVERIFY(m_queues->pendingRequests().isEmpty()); // no "QUIT" left behind for the next reader
    QVERIFY(logOf(*w).contains(QStringLiteral("stopped before the request ran")));
    // Leaves time for a late start of the program or a second reply before both are ruled out.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(m_queues->sentReplies().size(), 1);
}

void TestServerWindow::readErrorIsLoggedAndReadingGoesOnFromNewQueues()
{
    const QString program = script(QStringLiteral("ok"), QStringLiteral("exit 0"));
    auto w = makeWindow();
    // Taken after the window is built, so that queues created by the registration are not counted.
    const int createdBefore = m_queues->created.size();
    w->show();
    const QString error = QStringLiteral("SQL0204 TMQ in COUDATA type *DTAQ not found.");
    m_queues->failReadOnce(error);
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")}, kEventWaitMs);
    QVERIFY(logOf(*w).contains(error));
    // One failed read leads to one new creation, and the failed read itself is answered with
    // "Process Error".
    QCOMPARE(m_queues->created.size(), createdBefore + 1);
    QVERIFY(m_queues->created.last().endsWith(QStringLiteral("/TMQ@")));

    QTRY_VERIFY_WITH_TIMEOUT(w->readerRunning(), kEventWaitMs);
    // A normal request afterwards shows that reading really continues, beyond the reader merely
    // being reported as running.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 2, kEventWaitMs);
    QCOMPARE(m_queues->sentReplies().last(), QStringLiteral("Process Terminated"));
}

void TestServerWindow::windowKeepsPaintingButTakesNoCommandsWhileRequestRuns()
{
    const QString program = script(QStringLiteral("slow"), QStringLiteral("sleep 1"));
    auto w = makeWindow();
    w->show();
    bool sawRunning = false;
    bool buttonDisabled = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        // The timer can fire in here only if the event loop turns during the request, so
        // sawRunning also proves that the window keeps handling events. With a tick every 100 ms
        // and a program of one second there is ample chance to see it.
        if (w->requestRunning()) {
            sawRunning = true;
            buttonDisabled = !button(*w)->isEnabled();
            // Calls the slot directly, past any disabled control, so the refusal must come from
            // the slot itself. The unchanged setup count confirms it below.
            w->onSetupChosen(); // refused while the request runs
        }
    });
    probe.start(100);
    const int setupCalls = m_setupCalls;
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 1, kEventWaitMs);
    QVERIFY(sawRunning);
    QVERIFY(buttonDisabled);
    QCOMPARE(m_setupCalls, setupCalls);
    QVERIFY(button(*w)->isEnabled());
    QVERIFY(w->serverStarted());
}

void TestServerWindow::minimizeHidesToTheTrayAndDoubleClickRestores()
{
    auto w = makeWindow();
    w->show();
    w->findChild<QPushButton*>(QStringLiteral("minimizeButton"))->click();
    // The expected result depends on the desktop the test runs on: without a tray the window must
    // stay reachable as a minimized one.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QVERIFY(!w->isVisible());
    else
        QVERIFY(w->isMinimized()); // nothing to restore a hidden window from
    QVERIFY(w->serverStarted());
    // Called directly, so restoring is tested on desktops with and without a tray.
    w->onTrayIconDoubleClicked();
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMinimized());
    QVERIFY(w->serverStarted());
}

void TestServerWindow::everyLineOfTheWindowAlsoGoesToTheLogFile()
{
    const QString program = script(QStringLiteral("ok"), QStringLiteral("exit 0"));
    // Declared before the window, which holds only a pointer to it, so it is destroyed after the
    // window.
    ServerLogFile logFile(m_dir->filePath(QStringLiteral("state/Queuewarden.log")));
    auto w = makeWindow(&logFile);
    w->show();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(A)").arg(program));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 1, kEventWaitMs);
    // The line with the exit code may come after the reply, so the log is complete only once it
    // has appeared.
    QTRY_VERIFY_WITH_TIMEOUT(logOf(*w).contains(QStringLiteral("exit code 0")), kEventWaitMs);

    // The file holds the window's lines in order, each behind its date and time.
    auto fileLines = [&logFile] {
        static const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList lines = QString::fromUtf8(readBytes(logFile.path())).split(QLatin1Char('\n'));
        // The file ends with a line break, so splitting "a\nb\n" gives "a", "b" and an empty
        // piece, which is dropped here.
        lines.removeLast();
        for (QString& line : lines) {
            // Returns the offending line alone, so the failed comparison shows it.
            if (!kStamp.match(line).hasMatch())
                return QStringList{QStringLiteral("not stamped: ") + line};
            // The pattern is anchored at the start, so a date further along in the line is left
            // alone.
            line.remove(kStamp);
        }
        return lines;
    };
    const QStringList windowLines = logOf(*w).split(QLatin1Char('\n'));
    QCOMPARE(fileLines(), windowLines);

    // Clearing the window leaves the file as it is; later lines go to both.
    w->onClearChosen();
    w->appendLog(QStringLiteral("after clearing"));
    QCOMPARE(logOf(*w), QStringLiteral("after clearing"));
    // The earlier lines are compared again from the copy taken before clearing, as the window no
    // longer has them.
    QCOMPARE(fileLines(), windowLines + QStringList{QStringLiteral("after clearing")});
}

void TestServerWindow::statusLineAndTrayTellWhatTheServerDoes()
{
    auto w = makeWindow();
    // No settings: the registration asked for them (cancelled).
    QVERIFY2(w->statusText().startsWith(QStringLiteral("Not set up: enter the host")), qPrintable(w->statusText()));
    w->show();
    QVERIFY(w->readerRunning());
    QVERIFY2(w->statusText().startsWith(QStringLiteral("Reading queue ")), qPrintable(w->statusText()));
    QCOMPARE(w->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(), w->statusText());
    // Stopped, it says first what keeps it from registering.
    button(*w)->click();
    QVERIFY2(w->statusText().startsWith(QStringLiteral("Not set up: ")), qPrintable(w->statusText()));
    w->makeTrayIcon();
    auto* tray = w->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
    QVERIFY(tray);
    QVERIFY2(tray->toolTip().endsWith(w->statusText()), qPrintable(tray->toolTip()));
    button(*w)->click();
    QVERIFY2(tray->toolTip().contains(QStringLiteral("Reading queue ")), qPrintable(tray->toolTip()));
}

void TestServerWindow::trayMenuCommandsTheServer()
{
    auto w = makeWindow();
    w->show();
    w->makeTrayIcon();
    QMenu* menu = w->trayMenu();
    QVERIFY(menu);
    QCOMPARE(w->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"))->contextMenu(), menu);
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("&Restore"), QStringLiteral("End Server"), QStringLiteral("&Setup"),
                                 QStringLiteral("E&xit")}));
    auto* startAction = w->findChild<QAction*>(QStringLiteral("trayStartAction"));
    startAction->trigger();
    QVERIFY(!w->serverStarted());
    QCOMPARE(startAction->text(), QStringLiteral("Start Server"));
    const int setupCalls = m_setupCalls;
    w->findChild<QAction*>(QStringLiteral("traySetupAction"))->trigger();
    QCOMPARE(m_setupCalls, setupCalls + 1);
    startAction->trigger();
    QVERIFY(w->serverStarted());
}

void TestServerWindow::helpThatCannotOpenSaysSo_data()
{
    QTest::addColumn<QString>("opener"); // the desktop's opener on PATH; none when empty
    QTest::addColumn<QString>("reason");
    QTest::addRow("the opener finds no browser")
        << QStringLiteral("echo 'xdg-open: no method available for opening it' >&2\nexit 3")
        << QStringLiteral("(xdg-open: no method available for opening it)");
    QTest::addRow("no opener at all") << QString() << QStringLiteral("could be started");
}

void TestServerWindow::helpThatCannotOpenSaysSo()
{
    QFETCH(QString, opener);
    QFETCH(QString, reason);
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    if (!opener.isEmpty())
        writeShellScript(bin + QStringLiteral("/xdg-open"), opener);
    const QByteArray path = qgetenv("PATH");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("PATH", bin.toLocal8Bit());
    qunsetenv("DISPLAY");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
    });
    auto w = makeWindow();
    IniFile(m_dir->filePath(QStringLiteral("VIZADOZ.INI")))
        .writeString(QStringLiteral("Server"), QLatin1String(ServerWindow::kHelpPageKey),
                     QStringLiteral("https://help.example/qw.html"));
    m_dialogs.messages.clear();
    w->onServerHelpChosen();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.messages.size(), 1, kEventWaitMs);
    const QString message = m_dialogs.messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("The server's help page https://help.example/qw.html could not be "
                                               "opened: ")),
             qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("HelpPage in section Server of ")), qPrintable(message));
    QVERIFY(logOf(*w).contains(message));
}

TM_TEST_MAIN(TestServerWindow)
#include "tst_ServerWindow.moc"
