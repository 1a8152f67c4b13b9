#include "queuewarden/core/ServerLogFile.h"
#include "queuewarden/ui/ServerWindow.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/MemoryQueues.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingRelay.h"
#include "support/ServerTestSupport.h"
#include "support/TestMain.h"

#include "queuewarden/core/QueuePair.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/TlsHistory.h"
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostSystem.h"

#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

// The server window against the simulated host: it makes and keeps its real queue pair, registers over
// the host's FTP server, and answers requests that host jobs (host/hostjob) put on its queue.
class TestServerHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registrationSendsItsLinesWithTheUsersCase();
    void rejectedLoginOpensSetupAfterTheQueuePairExists();
    void wrongPasswordIsSentOnceAndToldOnce();
    void invalidUserIsRefusedBeforeAnythingReachesTheHost();
    void requestFromAHostJobRunsTheProgramAndIsAnswered();
    void requestTextIsInTheConfiguredHostCodePage_data();
    void requestTextIsInTheConfiguredHostCodePage();
    void secondRequestIsAnsweredAfterTheFirst();
    void quitEntryStopsReadingWithoutReply();
    void readErrorIsLoggedAndReadingGoesOnFromNewQueues();
    void exitKeepsTheQueuePair();
    void logFileHoldsTheRegistrationWithThePasswordMasked();
    void registrationThroughARelayThatStripsTls_data();
    void registrationThroughARelayThatStripsTls();

private:
    // The window gets logFile as a plain pointer, so the caller keeps the object alive until the
    // window is gone. With the default null the window runs without a log file.
    std::unique_ptr<ServerWindow> makeWindow(ServerLogFile* logFile = nullptr);
    void writeSettings(const QString& user, const QString& password);
    // Scripts go in the test's own directory, which makeWindow also gives the window as its
    // programDir.
    QString script(const QString& name, const QString& body) { return writeAllowedScript(m_dir->path(), name, body); }
    QProcess* hostJob(const QStringList& arguments);
    // False means the job was still running at the deadline. True says only that it is no longer
    // running, so its output and exit code need checks of their own.
    bool waitFor(QProcess* job, int seconds = 90);
    QString logOf(ServerWindow& w) { return w.findChild<QPlainTextEdit*>(QStringLiteral("logView"))->toPlainText(); }
    QString queueState(const QString& queue); // "empty", the first entry, or the error's text
    // Computed from the variable as it is spelled, while the window works from the lower-case user
    // that init stores; the caption checks therefore also need the name to be the same for both
    // spellings.
    QString queue() const { return queueNameFor(m_env.value(QStringLiteral("RXHOST_USER2"))); }

    HostEnv m_env;
    // Held by pointer so that init can make a new directory for each test; destroying it removes
    // the ini file, scripts and output files inside.
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingDialogs m_dialogs;
    int m_setupCalls = 0;
    // Optional hook that runs while the window is asking for setup, for a test that wants to see
    // the state at that moment.
    std::function<void()> m_onSetup;
    // Owns the processes. They have no parent, and a failed check returns from the test at once,
    // so only cleanup can be relied on to delete them.
    QList<QProcess*> m_jobs;
};

void TestServerHost::initTestCase()
{
    REQUIRE_HOST(m_env);
}

void TestServerHost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialogs.messages.clear();
    m_setupCalls = 0;
    m_onSetup = nullptr;
    // Each case starts without refusals recorded by the one before.
    QFile::remove(SignonRefusals::defaultPath());
    // The second host user and library, so that the printer's tests of the first do not meet this server.
    writeSettings(m_env.value(QStringLiteral("RXHOST_USER2")).toLower(),
                  m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
    // The server keeps its queue pair on the host with what it holds; each case starts without one, as on a
    // new workstation, so that nothing an earlier case left is served here.
    ibmi::HostSystem::setSignon(m_env.value(QStringLiteral("RXHOST_USER2")),
                                m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
    deleteQueuePair(m_env.address(), m_env.value(QStringLiteral("RXHOST_LIBRARY2")), queue());
}

void TestServerHost::cleanup()
{
    for (QProcess* job : std::as_const(m_jobs)) {
        // A test that failed halfway can leave its job waiting for a reply. kill only asks for the
        // end, so waitForFinished follows before the object is deleted.
        if (job->state() != QProcess::NotRunning) {
            job->kill();
            job->waitForFinished();
        }
        delete job;
    }
    m_jobs.clear();
    m_dir.reset();
}

void TestServerHost::writeSettings(const QString& user, const QString& password)
{
    IniFile ini(m_dir->filePath(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"),
                    m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), user);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptPassword(password));
    // The office the server keeps warm has tests of its own; here it would only start an office per test.
    ini.writeString(QStringLiteral("Server"), QLatin1String(ServerSettings::kKeepOfficeWarmKey), QStringLiteral("0"));
}

// The constructor already does the registration, so dialogs, caption and log can be checked as
// soon as this returns, before show() is called.
std::unique_ptr<ServerWindow> TestServerHost::makeWindow(ServerLogFile* logFile)
{
    ServerOptions options;
    options.logFile = logFile;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    // This setup dialog changes nothing and returns false. The window then goes on without
    // repeating the failed step, so one refusal gives one message and one call.
    options.setupDialog = [this] {
        ++m_setupCalls;
        // The hook is empty unless a test sets it, and calling an empty std::function throws.
        if (m_onSetup)
            m_onSetup();
        return false;
    };
    return std::make_unique<ServerWindow>(options);
}

// Returns as soon as the start is requested. The caller goes through waitFor before reading output
// or the exit code.
QProcess* TestServerHost::hostJob(const QStringList& arguments)
{
    auto* job = new QProcess;
    m_jobs << job;
    job->setProgram(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob"));
    job->setArguments(arguments);
    job->start();
    return job;
}

// The default of 90 seconds lies above the 60 that tests give a job as its own wait, so a job that
// gets no reply can still end by itself and show what it printed.
bool TestServerHost::waitFor(QProcess* job, int seconds)
{
    // The server runs in this thread: wait with the event loop turning.
    QDeadlineTimer deadline(seconds * 1000);
    while (job->state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    // The state decides, not the timer: a job that ended during the last 50 ms step still counts
    // as finished.
    if (job->state() != QProcess::NotRunning)
        return false;
    return true;
}

// Uses a connection of its own, so the answer does not depend on what the window believes about
// its queues.
QString TestServerHost::queueState(const QString& name)
{
    ibmi::DataQueue probe;
    auto system = std::make_shared<ibmi::HostSystem>();
    system->Define(m_env.address());
    probe.setSystem(system);
    probe.setLibraryName(m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    probe.setQueueName(name);
    try {
        // A wait of 0 returns at once. An empty queue comes back as an error whose text contains
        // 6017, and that becomes "empty"; another error, such as one for a deleted queue, is
        // returned as its text, so the two cases stay apart.
        const QByteArray entry = probe.Read(0);
        ibmi::StringConverter converter;
        return converter.FromBytes(entry);
    } catch (const UserError& e) {
        return e.text().contains(QLatin1String("6017")) ? QStringLiteral("empty") : e.text();
    }
}

void TestServerHost::registrationSendsItsLinesWithTheUsersCase()
{
    const QString user = m_env.value(QStringLiteral("RXHOST_USER2")).toLower();
    const QString library = m_env.value(QStringLiteral("RXHOST_LIBRARY2"));
    auto w = makeWindow();
    // Passing the messages to the check puts the window's own explanation in the test output when
    // registration fails.
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    QCOMPARE(m_setupCalls, 0);
    QCOMPARE(w->windowTitle(), registrationCaption(queue(), library));
    QCOMPARE(w->userId(), user);

    // The host recorded the lines as sent, the user in the case it was stored in.
    QProcess* commands = hostJob({QStringLiteral("commands"), QStringLiteral("--json")});
    QVERIFY(waitFor(commands));
    const QString recorded = QString::fromUtf8(commands->readAllStandardOutput());
    QVERIFY2(recorded.contains(QStringLiteral("UASETLIBL COMPANY(%1)").arg(companyOf(library))), qPrintable(recorded));
    // The first five characters of the line are left out of the comparison; the rest, built from
    // user, library and queue, has to stand in the record.
    QVERIFY2(recorded.contains(serverRegistrationLine(user, library, queue()).mid(5)), qPrintable(recorded));

    QProcess* registrations = hostJob({QStringLiteral("registrations"), QStringLiteral("--json")});
    QVERIFY(waitFor(registrations));
    // The registrations are keyed by the user in upper case, while the entry's own "user" field
    // keeps the lower case that was sent. A missing key gives an empty object, and the comparisons
    // below then fail.
    const QJsonObject entry =
        QJsonDocument::fromJson(registrations->readAllStandardOutput()).object().value(user.toUpper()).toObject();
    QCOMPARE(entry.value(QStringLiteral("user")).toString(), user);
    QCOMPARE(entry.value(QStringLiteral("dqname")).toString(), library + QLatin1Char('/') + queue());

    // The log holds this registration's conversation, the password masked.
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QStringLiteral("PASS ******")), qPrintable(log));
    QVERIFY(!log.contains(m_env.value(QStringLiteral("RXHOST_PASSWORD2"))));
    QVERIFY2(log.contains(QStringLiteral("SETRXBOOK")), qPrintable(log));
    // "empty" is returned only when the host answered the read with 6017, so these two checks also
    // show that both queues of the pair exist.
    QCOMPARE(queueState(queue()), QStringLiteral("empty"));
    QCOMPARE(queueState(replyQueueName(queue())), QStringLiteral("empty"));

    // The first showing starts the server and keeps the registration's log.
    w->show();
    QVERIFY(w->serverStarted());
    QCOMPARE(logOf(*w), log + QStringLiteral("\nStarting data queue server thread"));
}

void TestServerHost::rejectedLoginOpensSetupAfterTheQueuePairExists()
{
    // Here the queue pair is made with the same sign-on as the FTP login, so a wrong password fails both; a
    // queue pair kept in memory shows the order of the steps: the pair exists when the refusal opens setup.
    writeSettings(m_env.value(QStringLiteral("RXHOST_USER2")), QStringLiteral("wrong-password"));
    auto queues = std::make_shared<MemoryQueues>();
    QStringList createdWhenAsked;
    // Copies the list at the moment setup opens; looking after the constructor would not show
    // which step came first.
    m_onSetup = [&] { createdWhenAsked = queues->created; };
    // Built here and not by makeWindow, because the queues have to be replaced before the window
    // is constructed.
    ServerOptions options;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    options.queues = queues;
    options.setupDialog = [this] {
        ++m_setupCalls;
        m_onSetup();
        return false;
    };
    ServerWindow w(options);
    QCOMPARE(m_setupCalls, 1);
    // The queues in memory accept the wrong password, so the login is the only step left to fail;
    // the next test, with queues on the host, gets two messages.
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY2(m_dialogs.messages.first().contains(QStringLiteral("rejected")), qPrintable(m_dialogs.messages.first()));
    QVERIFY(!m_dialogs.messages.first().contains(QStringLiteral("wrong-password")));
    QCOMPARE(createdWhenAsked.size(), 1);
    QVERIFY(createdWhenAsked.first().startsWith(m_env.value(QStringLiteral("RXHOST_LIBRARY2")) + QLatin1Char('/') +
                                                queue()));
    QVERIFY(!w.logText().contains(QStringLiteral("wrong-password")));
}

void TestServerHost::wrongPasswordIsSentOnceAndToldOnce()
{
    writeSettings(m_env.value(QStringLiteral("RXHOST_USER2")), QStringLiteral("wrong-password"));
    const auto refusals = [this] {
        QProcess* signons = hostJob({QStringLiteral("signons"), QStringLiteral("--user"),
                                     m_env.value(QStringLiteral("RXHOST_USER2")), QStringLiteral("--json")});
        waitFor(signons);
        return QString::fromUtf8(signons->readAllStandardOutput()).count(QStringLiteral("wrong-password"));
    };
    const qsizetype before = refusals();
    auto w = makeWindow();
    // The queue pair's sign-on is refused: the person is told once, with what to do; the FTP login that would
    // send the same password again is not made.
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY2(m_dialogs.messages.at(0).contains(QStringLiteral("failed")), qPrintable(m_dialogs.messages.at(0)));
    QVERIFY2(m_dialogs.messages.at(0).contains(QStringLiteral("not sent again")), qPrintable(m_dialogs.messages.at(0)));
    for (const QString& message : std::as_const(m_dialogs.messages))
        QVERIFY(!message.contains(QStringLiteral("wrong-password")));
    QCOMPARE(m_setupCalls, 1);
    QVERIFY2(!logOf(*w).contains(QStringLiteral("PASS ******")), qPrintable(logOf(*w)));
    QCOMPARE(refusals() - before, qsizetype(1));
    // The caption still names the queue and library the server would use.
    QCOMPARE(w->windowTitle(), registrationCaption(queue(), m_env.value(QStringLiteral("RXHOST_LIBRARY2"))));
}

void TestServerHost::invalidUserIsRefusedBeforeAnythingReachesTheHost()
{
    // Placed in a command, this name would close its parameter and begin a second one, so it has
    // to be refused before any line is built from it.
    writeSettings(QStringLiteral("RXOPS) DQNAME(X/Y"), QStringLiteral("secret"));
    auto w = makeWindow();
    QCOMPARE(m_setupCalls, 1);
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY(m_dialogs.messages.first().contains(QStringLiteral("not a valid IBM i user name")));
    // An empty log shows that no conversation with the host was begun.
    QVERIFY(logOf(*w).isEmpty());
    // The queue's name is derived from the user, so a refused user leaves that part of the caption
    // empty.
    QCOMPARE(w->windowTitle(), registrationCaption(QString(), m_env.value(QStringLiteral("RXHOST_LIBRARY2"))));
}

void TestServerHost::requestFromAHostJobRunsTheProgramAndIsAnswered()
{
    const QString out = m_dir->filePath(QStringLiteral("args"));
    // The script writes a '|' after each argument: one argument K gives "K|", while K split in two
    // would give "a|b|". It exits with 1 to show that the program's exit code does not change the
    // reply.
    const QString program =
        script(QStringLiteral("printer"), QStringLiteral("printf '%s|' \"$@\" > %1; exit 1").arg(out));
    auto w = makeWindow();
    w->show();
    const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"));
    QProcess* job = hostJob({QStringLiteral("send"), QStringLiteral("--user"), w->userId(), QStringLiteral("--program"),
                             program, QStringLiteral("--key"), key, QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitFor(job));
    // The job prints the reply it took from the reply queue, so this covers the way back as well
    // as the request.
    QCOMPARE(QString::fromUtf8(job->readAllStandardOutput()).trimmed(), QStringLiteral("Process Terminated"));
    QCOMPARE(job->exitCode(), 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), key + QLatin1Char('|'));
    QVERIFY(logOf(*w).contains(QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, key)));
}

// Each row runs with its own init, so a HostCCSID written for one row is not in the ini file of
// the next.
void TestServerHost::requestTextIsInTheConfiguredHostCodePage_data()
{
    QTest::addColumn<QString>("setting"); // HostCCSID; null: not set
    QTest::addColumn<int>("jobCcsid");    // the code page the host job writes and reads in
    QTest::addColumn<bool>("refused");
    QTest::addRow("HostCCSID=273, a German host job") << QStringLiteral("273") << 273 << false;
    QTest::addRow("HostCCSID=500") << QStringLiteral("500") << 500 << false;
    QTest::addRow("no setting: CCSID 37") << QString() << 37 << false;
    QTest::addRow("HostCCSID=850 is no EBCDIC code page: logged, CCSID 37") << QStringLiteral("850") << 37 << true;
}

void TestServerHost::requestTextIsInTheConfiguredHostCodePage()
{
    QFETCH(QString, setting);
    QFETCH(int, jobCcsid);
    QFETCH(bool, refused);
    // A null string leaves the key out altogether, which is the case of the third row; the write
    // comes before makeWindow so that the window finds it.
    if (!setting.isNull())
        IniFile(m_dir->filePath(QStringLiteral("VIZADOZ.INI")))
            .writeString(QStringLiteral("Server"), QStringLiteral("HostCCSID"), setting);
    const QString out = m_dir->filePath(QStringLiteral("key"));
    const QString program = script(QStringLiteral("printer"), QStringLiteral("printf '%s' \"$1\" > %1").arg(out));
    auto w = makeWindow();
    w->show();
    // characters whose bytes differ between these code pages (37: @ is X'7C', 273: X'B5', 500: [ is X'4A')
    const QString key = QStringLiteral("@[]Ä§ü#") + QStringLiteral("00010010050101000012");
    // The job encodes the key in jobCcsid and the window decodes it by its own setting, so the
    // characters survive only if both use the same code page. For the 850 row the job uses 37, the
    // code page the window falls back to.
    QProcess* job = hostJob({QStringLiteral("--ccsid"), QString::number(jobCcsid), QStringLiteral("send"),
                             QStringLiteral("--user"), w->userId(), QStringLiteral("--program"), program,
                             QStringLiteral("--key"), key, QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitFor(job));
    QCOMPARE(QString::fromUtf8(job->readAllStandardOutput()).trimmed(), QStringLiteral("Process Terminated"));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The program gets its argument in UTF-8 whatever the host's code page is, so the file is
    // compared as UTF-8.
    QCOMPARE(QString::fromUtf8(file.readAll()), key);
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, key)), qPrintable(log));
    // Works in both directions: the message must be there for 850 and must be absent for the
    // settings that are accepted and for no setting.
    QCOMPARE(log.contains(QStringLiteral("HostCCSID=%1 in section Server cannot be used").arg(setting)), refused);
}

void TestServerHost::secondRequestIsAnsweredAfterTheFirst()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    // The second between the two lines makes an overlap visible: programs run side by side would
    // give start, start, end, end.
    const QString program = script(
        QStringLiteral("step"), QStringLiteral("echo \"start $1\" >> %1; sleep 1; echo \"end $1\" >> %1").arg(trace));
    auto w = makeWindow();
    w->show();
    const QString key1 = QStringLiteral("000000100000001000012026121"); // 27 characters each
    const QString key2 = QStringLiteral("000000200000002000022026121");
    QProcess* first =
        hostJob({QStringLiteral("send"), QStringLiteral("--user"), w->userId(), QStringLiteral("--program"), program,
                 QStringLiteral("--key"), key1, QStringLiteral("--wait"), QStringLiteral("60")});
    // The trace file appears when the first program has started. Sending the second request only
    // now fixes the order and puts it on the queue while the first program is still busy.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trace), kEventWaitMs);
    QProcess* second =
        hostJob({QStringLiteral("send"), QStringLiteral("--user"), w->userId(), QStringLiteral("--program"), program,
                 QStringLiteral("--key"), key2, QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitFor(first));
    QVERIFY(waitFor(second));
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(second->exitCode(), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("start %1\nend %1\nstart %2\nend %2\n").arg(key1, key2));
}

void TestServerHost::quitEntryStopsReadingWithoutReply()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(w->readerRunning());
    // send-raw puts the text on the queue as it is, without the EXEC part that names a program.
    QProcess* job = hostJob({QStringLiteral("send-raw"), QStringLiteral("--user"), w->userId(),
                             QStringLiteral("--text"), QStringLiteral("QUIT")});
    QVERIFY(waitFor(job));
    QCOMPARE(job->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w->readerRunning(), kEventWaitMs);
    // Only the reader ends; the window still counts the server as started.
    QVERIFY(w->serverStarted());
    // Gives an unwanted reply time to arrive, since an immediate look at the queue could miss it.
    QTest::qWait(200);
    QCOMPARE(queueState(replyQueueName(queue())), QStringLiteral("empty"));
}

void TestServerHost::readErrorIsLoggedAndReadingGoesOnFromNewQueues()
{
    const QString program = script(QStringLiteral("ok"), QStringLiteral("exit 0"));
    auto w = makeWindow();
    w->show();
    QTest::qWait(500); // the reader waits in its read

    // The request queue vanishes under the waiting reader.
    deleteQueuePair(w->hostName(), w->dataLibrary(), queue());
    // The failed read is handled like an entry without a program: it is logged and answered with
    // "Process Error", which the reply queue check below finds.
    QTRY_VERIFY_WITH_TIMEOUT(logOf(*w).contains(QStringLiteral("Process Error: the entry names no program")),
                             kEventWaitMs);
    const QString log = logOf(*w);
    QVERIFY2(log.contains(queue()), qPrintable(log));
    // The error was answered on the new reply queue, and reading goes on from the new request queue.
    QCOMPARE(queueState(replyQueueName(queue())), QStringLiteral("Process Error"));
    QTRY_VERIFY_WITH_TIMEOUT(w->readerRunning(), kEventWaitMs);
    // A request may consist of EXEC alone; this one has no PARM part and is still run and
    // answered.
    QProcess* job =
        hostJob({QStringLiteral("send-raw"), QStringLiteral("--user"), w->userId(), QStringLiteral("--text"),
                 QStringLiteral("EXEC=(%1)").arg(program), QStringLiteral("--wait"), QStringLiteral("60")});
    QVERIFY(waitFor(job));
    QCOMPARE(QString::fromUtf8(job->readAllStandardOutput()).trimmed(), QStringLiteral("Process Terminated"));
}

void TestServerHost::exitKeepsTheQueuePair()
{
    auto w = makeWindow();
    w->show();
    QCOMPARE(queueState(queue()), QStringLiteral("empty"));
    w->onExitChosen();
    w.reset();
    QVERIFY(m_dialogs.messages.isEmpty());
    // Both stay for the host job: what it writes meanwhile waits for the next start. The stop's own "QUIT" was
    // read by its reader.
    QCOMPARE(queueState(queue()), QStringLiteral("empty"));
    QCOMPARE(queueState(replyQueueName(queue())), QStringLiteral("empty"));
}

void TestServerHost::logFileHoldsTheRegistrationWithThePasswordMasked()
{
    // Declared outside the inner block because the window holds a pointer to it and has to go
    // first. The test does not create the "state" directory itself.
    ServerLogFile logFile(m_dir->filePath(QStringLiteral("state/Queuewarden.log")));
    {
        auto w = makeWindow(&logFile);
        QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
        w->show();
        QVERIFY(w->serverStarted());
    }
    // The window is gone; its conversation with the host is still there to read, without the password.
    const QString log = QString::fromUtf8(readBytes(logFile.path()));
    QVERIFY2(log.contains(QStringLiteral("SETRXBOOK")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("PASS ******")), qPrintable(log));
    QVERIFY(!log.contains(m_env.value(QStringLiteral("RXHOST_PASSWORD2"))));
    QVERIFY2(log.contains(QStringLiteral("Starting data queue server thread")), qPrintable(log));
}

// The server's registration (its queue connections and its FTP sign-on) through a relay that strips TLS: under
// "offered" a first contact goes on in clear and the log says so for both; once the host was met with TLS, or
// under "required", nothing is signed on and the password does not cross.
void TestServerHost::registrationThroughARelayThatStripsTls_data()
{
    QTest::addColumn<QString>("tls");
    QTest::addColumn<bool>("shownBefore"); // a registration through an honest relay went first
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("logged");

    QTest::addRow("offered, a first contact: registered in clear, and the log says so")
        << QStringLiteral("offered") << false << true
        << QStringList{QStringLiteral("TLS: the host's database offers no TLS"),
                       QStringLiteral("offers no TLS; this session is not encrypted")};
    QTest::addRow("offered after an encrypted registration: refused, someone may be in between")
        << QStringLiteral("offered") << true << false << QStringList{QStringLiteral("offered TLS before")};
    QTest::addRow("required: refused") << QStringLiteral("required") << false << false
                                       << QStringList{QStringLiteral("offers no TLS; nothing was signed on")};
}

void TestServerHost::registrationThroughARelayThatStripsTls()
{
    QFETCH(QString, tls);
    QFETCH(bool, shownBefore);
    QFETCH(bool, registered);
    QFETCH(QStringList, logged);
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    const auto stateBack = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
    const QString relayAddress = m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS"));
    const QList<quint16> ports{21, static_cast<quint16>(m_env.value(QStringLiteral("RXHOST_DB_PORT")).toUShort())};
    {
        IniFile ini(m_dir->filePath(QStringLiteral("VIZADOZ.INI")));
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), relayAddress);
        ini.writeString(QStringLiteral("Transfer"), QLatin1String(TransportSecurity::kModeKey), tls);
        ini.writeString(QStringLiteral("Transfer"), QLatin1String(TransportSecurity::kCaFileKey),
                        m_env.value(QStringLiteral("RXHOST_TLS_CA")));
    }
    const QByteArray password = m_env.value(QStringLiteral("RXHOST_PASSWORD2")).toLatin1();
    QString error;
    if (shownBefore) {
        RecordingRelay honest(relayAddress, m_env.address(), ports, RecordingRelay::Tls::Pass);
        QVERIFY2(honest.startListening(&error), qPrintable(error));
        auto first = makeWindow();
        QVERIFY2(first->windowTitle() == registrationCaption(queue(), m_env.value(QStringLiteral("RXHOST_LIBRARY2"))),
                 qPrintable(logOf(*first)));
        QVERIFY(tlshistory::shown(relayAddress, tlshistory::Service::Database));
        QVERIFY(tlshistory::shown(relayAddress, tlshistory::Service::Ftp));
    }
    RecordingRelay relay(relayAddress, m_env.address(), ports, RecordingRelay::Tls::Strip);
    QVERIFY2(relay.startListening(&error), qPrintable(error));
    auto w = makeWindow();
    for (const QString& line : logged)
        QTRY_VERIFY2_WITH_TIMEOUT(logOf(*w).contains(line),
                                  qPrintable(line + QStringLiteral(" missing in\n") + logOf(*w)), kEventWaitMs);
    // Signed on (the FTP log shows the masked PASS) only where the setting lets the session go on in clear.
    QCOMPARE(logOf(*w).contains(QStringLiteral("PASS ******")), registered);
    QCOMPARE(relay.recorded().contains(password), registered);
    QVERIFY(!logOf(*w).contains(QString::fromLatin1(password)));
}

// The Q_OBJECT class is defined in a source file and not in a header, so the moc output has to be
// included after it; without that include the class would lack its meta-object code and the
// program would not link.
TM_TEST_MAIN(TestServerHost)
#include "tst_ServerHost.moc"
