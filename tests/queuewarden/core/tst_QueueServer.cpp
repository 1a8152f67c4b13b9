#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/RequestRecord.h"
#include "queuewarden/core/RequestRun.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "support/EventWait.h"
#include "support/MemoryQueues.h"
#include "support/RecordingDialogs.h"
#include "support/ServerTestSupport.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {
// Queues whose reply queue refuses the first writes, as a host that is away for a moment does.
class FlakyReplyQueues : public MemoryQueues
{
public:
    void writeReply(const QString& text) override
    {
        if (failReplies.fetchAndSubRelaxed(1) > 0)
            throw HostUnreachable(QStringLiteral("The host does not answer."));
        MemoryQueues::writeReply(text);
    }
    QAtomicInt failReplies = 0;
};
} // namespace

// The server's logic without a window, over a queue pair in memory and real small programs.
class TestQueueServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void programThatRunsTooLongIsEndedAndTheNextRequestServed();
    void repeatedReadErrorIsLoggedOnceAndTriedAgainAfterPauses();
    void requestTakenWhenTheServerEndsIsAnsweredNotRun();
    void closeWaitsForTheRunningRequestThenEndsIt();
    void exitCodeOtherThanZeroIsAnErrorWhenTheSiteAsksForIt_data();
    void exitCodeOtherThanZeroIsAnErrorWhenTheSiteAsksForIt();
    void settingsEditedWhileARequestRunsCountFromTheNextRequestOn();
    void refusalThatCannotBeWrittenIsTriedAgainUntilWritten();
    void programStandardErrorReachesTheLogEscapedAndBounded();
    void unusableConnectionSettingIsNamedWithWhatToDo_data();
    void unusableConnectionSettingIsNamedWithWhatToDo();
    void readerThreadIsNamedDQread();
    void onlyAllowedSendersHaveTheirRequestsRun_data();
    void onlyAllowedSendersHaveTheirRequestsRun();
    void requestLeftByAnEarlierRunIsAnsweredBeforeAnyRead_data();
    void requestLeftByAnEarlierRunIsAnsweredBeforeAnyRead();
    void takenRequestIsRecordedUntilItsReplyIsWritten();
    void ownQuitLeftInTheQueueIsPassedOver();
    void rxbookWithoutAKeyIsRefusedInServiceMode_data();
    void rxbookWithoutAKeyIsRefusedInServiceMode();
    void anEndingServerAbandonsItsRegistrationAndStartsNone();

private:
    QString allowedScript(const QString& name, const QString& body)
    {
        return writeAllowedScript(m_dir->path(), name, body);
    }
    void setSetting(const QString& key, const QString& value);
    std::unique_ptr<QueueServer> makeServer();
    QString logText() const { return m_log.join(QLatin1Char('\n')); }
    // Whether the reader took every request written, waited for without turning the event loop (so the server
    // has not seen the hand-over yet).
    bool takenWithoutTheEventLoop()
    {
        for (int i = 0; i < kEventWaitMs / 20 && !m_queues->pendingRequests().isEmpty(); ++i)
            QThread::msleep(20);
        return m_queues->pendingRequests().isEmpty();
    }

    // Holds the INI file, the scripts and their marker files. Replacing it in init() deletes the
    // previous directory with all its content, so paths must not be kept from one test to the
    // next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the server under test: the test writes requests into it from one side and reads
    // the server's replies from the same object.
    std::shared_ptr<MemoryQueues> m_queues;
    RecordingDialogs m_dialogs;
    // One element for each logLine signal, in order of arrival. A check on the list itself matches
    // a whole line, while logText() is for finding part of one.
    QStringList m_log;
};

// Qt Test calls this before every test function and every data row, so no reply, log line or
// setting carries over from one row to the next.
void TestQueueServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_queues = std::make_shared<MemoryQueues>();
    m_dialogs.messages.clear();
    m_log.clear();
}

// Writes to section Server of the INI file that makeServer() hands to the server. The tests call
// it before makeServer(), so the value is in place whenever the server looks for it.
void TestQueueServer::setSetting(const QString& key, const QString& value)
{
    IniFile(m_dir->filePath(QStringLiteral("VIZADOZ.INI"))).writeString(QStringLiteral("Server"), key, value);
}

// Returns a server that is not started yet, so that a test can attach a spy or set up read
// failures first. The caller owns it, and it ends with the test function.
std::unique_ptr<QueueServer> TestQueueServer::makeServer()
{
    auto server = std::make_unique<QueueServer>(m_queues, m_dir->filePath(QStringLiteral("VIZADOZ.INI")), m_dir->path(),
                                                m_dialogs);
    // With this object as context, the lambda runs in the test's thread even for a signal emitted
    // from another one, so m_log needs no lock.
    connect(server.get(), &QueueServer::logLine, this, [this](const QString& line) { m_log << line; });
    return server;
}

// Two requests are queued together, and the first never ends by itself. The second can only be
// answered once the time limit has ended the first, so the replies must be an error followed by a
// normal end.
void TestQueueServer::programThatRunsTooLongIsEndedAndTheNextRequestServed()
{
    const QString pidFile = m_dir->filePath(QStringLiteral("child.pid"));
    // It starts a child of its own and waits for ever, as a program waiting for a person would.
    const QString hangs =
        allowedScript(QStringLiteral("hangs"), QStringLiteral("sleep 600 &\necho $! > %1\nwait").arg(pidFile));
    const QString quick = allowedScript(QStringLiteral("quick"), QStringLiteral("exit 0"));
    setSetting(QStringLiteral("RequestTimeoutSeconds"), QStringLiteral("2"));
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(hangs));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(quick));

    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 2, kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(),
             QStringList({QStringLiteral("Process Error"), QStringLiteral("Process Terminated")}));
    // The log has to name both the program that was ended and the limit it ran into, here the 2
    // set above.
    QVERIFY2(logText().contains(hangs) && logText().contains(QStringLiteral("limit of 2 s")), qPrintable(logText()));
    // The program's whole process group went with it.
    const QString child = QString::fromUtf8(readBytes(pidFile)).trimmed();
    // An empty id would turn the next check into one on /proc/ itself, which always exists, and
    // the failure would then point to the wrong cause.
    QVERIFY(!child.isEmpty());
    // Polled because a killed process keeps its /proc entry until its parent, or the process that
    // inherited it, has collected it.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/") + child), kEventWaitMs);
    QVERIFY(server->reading());
}

// Every read fails at once with the same text. The test counts the reads within three seconds to
// see the pauses, counts the text in the log to see that repeats stay silent, and then lifts the
// failure to see that the same server still serves.
void TestQueueServer::repeatedReadErrorIsLoggedOnceAndTriedAgainAfterPauses()
{
    auto server = makeServer();
    // The error text holds "6017" in a name: it is no time-out for that.
    const QString error = QStringLiteral("Connection of user RX6017 to the host was lost");
    m_queues->keepQueuesOnEnsure = true;
    m_queues->failEveryReadWith(error);
    server->start();
    // Reads made during start() are left out, so that only those of the next three seconds count
    // against the limit of ten.
    const int readsBefore = m_queues->readCount();
    QTest::qWait(3000);
    // A read error that comes back at once is tried again after a pause, not in a busy loop.
    QVERIFY2(m_queues->readCount() - readsBefore < 10, qPrintable(QString::number(m_queues->readCount())));
    QCOMPARE(logText().count(error), 1);
    QVERIFY(server->reading());

    // Once the host reads again, requests are served.
    m_queues->failEveryReadWith(QString());
    // NonZeroExitIsError is not set here, so exit code 3 still gets the normal reply and shows
    // only in the log.
    const QString quick = allowedScript(QStringLiteral("quick"), QStringLiteral("exit 3"));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(quick));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Terminated")}, kEventWaitMs);
    QVERIFY2(logText().contains(QStringLiteral("ended with exit code 3")), qPrintable(logText()));
}

void TestQueueServer::requestTakenWhenTheServerEndsIsAnsweredNotRun()
{
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    const QString program = allowedScript(QStringLiteral("mark"), QStringLiteral("touch %1").arg(marker));
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    // The reader takes the entry; the end comes before the server saw the hand-over.
    QVERIFY(takenWithoutTheEventLoop());
    server->close();
    server->shutDown();
    QCOMPARE(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")});
    QVERIFY2(logText().contains(QStringLiteral("Process Error: the server was stopped before the request ran")),
             qPrintable(logText()));
    QTest::qWait(200);
    QVERIFY(!QFile::exists(marker));
}

void TestQueueServer::closeWaitsForTheRunningRequestThenEndsIt()
{
    // The script creates this file after its trap is set, so once the file exists the program
    // surely ignores SIGTERM.
    const QString started = m_dir->filePath(QStringLiteral("started"));
    // It ignores SIGTERM, so only the kill after the grace ends it.
    const QString stubborn = allowedScript(
        QStringLiteral("stubborn"), QStringLiteral("trap '' TERM\ntouch %1\nwhile :; do sleep 1; done").arg(started));
    setSetting(QStringLiteral("RequestTimeoutSeconds"), QStringLiteral("0"));
    auto server = makeServer();
    // Created before close() so that the signal cannot be missed.
    QSignalSpy closeReady(server.get(), &QueueServer::closeReady);
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(stubborn));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), kEventWaitMs);
    QVERIFY(server->requestRunning());
    // The wait that follows counts only signals emitted after it begins, so it also shows that
    // close() did not report readiness at once while the program was still running.
    server->close();
    // Bounded: the grace, SIGTERM, then SIGKILL after its own grace.
    QVERIFY(closeReady.wait(kEventWaitMs));
    QCOMPARE(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")});
    QVERIFY(!server->reading());
}

void TestQueueServer::exitCodeOtherThanZeroIsAnErrorWhenTheSiteAsksForIt_data()
{
    // A null string means that the key is not written at all, which is a different case from
    // writing "0".
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("replies"); // for exit codes 2 and 0
    const QString terminated = QStringLiteral("Process Terminated");
    QTest::addRow("not set") << QString() << QStringList{terminated, terminated};
    QTest::addRow("off") << QStringLiteral("0") << QStringList{terminated, terminated};
    QTest::addRow("on") << QStringLiteral("1") << QStringList{QStringLiteral("Process Error"), terminated};
}

// The script exits with the number it is given as PARM, so a single script yields both codes. The
// request for code 2 is written first, so its reply is the first in the list.
void TestQueueServer::exitCodeOtherThanZeroIsAnErrorWhenTheSiteAsksForIt()
{
    QFETCH(QString, setting);
    const QString exits = allowedScript(QStringLiteral("exits"), QStringLiteral("exit \"$1\""));
    if (!setting.isNull())
        setSetting(QStringLiteral("NonZeroExitIsError"), setting);
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(2)").arg(exits));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(0)").arg(exits));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 2, kEventWaitMs);
    QTEST(m_queues->sentReplies(), "replies");
    // Expected in every row: the setting changes the reply, not what is logged about the exit
    // code.
    QVERIFY2(logText().contains(QStringLiteral("ended with exit code 2 after")), qPrintable(logText()));
}

void TestQueueServer::settingsEditedWhileARequestRunsCountFromTheNextRequestOn()
{
    setSetting(QStringLiteral("NonZeroExitIsError"), QStringLiteral("0"));
    const QString ini = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
    QVERIFY(readBytes(ini).contains("NonZeroExitIsError=0"));
    // While it runs, the program turns the setting on, then ends with exit code 2.
    const QString edits = allowedScript(
        QStringLiteral("edits"),
        QStringLiteral("sed -i 's/^NonZeroExitIsError=0/NonZeroExitIsError=1/' '%1'\nexit \"$1\"").arg(ini));
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(2)").arg(edits));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 1, kEventWaitMs);
    QVERIFY(readBytes(ini).contains("NonZeroExitIsError=1"));
    // The request that ran counted with the settings it was taken with; the next one with the edited file.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(2)").arg(edits));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 2, kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(),
             QStringList({QStringLiteral("Process Terminated"), QStringLiteral("Process Error")}));
}

void TestQueueServer::refusalThatCannotBeWrittenIsTriedAgainUntilWritten()
{
    auto queues = std::make_shared<FlakyReplyQueues>();
    queues->failReplies = 2;
    m_queues = queues;
    const QString program = allowedScript(QStringLiteral("quick"), QStringLiteral("exit 0"));
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    // The reader takes the entry; the stop comes before the server saw the hand-over, so it answers it.
    QVERIFY(takenWithoutTheEventLoop());
    server->stop();
    // Like every reply: tried again with growing pauses until the host takes it.
    QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(QStringLiteral("The reply \"Process Error\" was written.")),
                              qPrintable(logText()), kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(), QStringList{QStringLiteral("Process Error")});
    QVERIFY2(
        logText().contains(QStringLiteral("Writing the reply \"Process Error\" failed: The host does not answer.")),
        qPrintable(logText()));
}

void TestQueueServer::programStandardErrorReachesTheLogEscapedAndBounded()
{
    // A message line, one with control characters, a last one without a line end, then far too many.
    const QString talks =
        allowedScript(QStringLiteral("talks"), QStringLiteral("echo 'rxbook message: The printer is away.' >&2\n"
                                                              "printf 'a\\tb\\033[1m\\r\\n' >&2\n"
                                                              "printf 'no line end' >&2\n"
                                                              "echo >&2\n"
                                                              "i=0; while [ $i -lt 300 ]; do echo \"line $i\" >&2; "
                                                              "i=$((i+1)); done\n"
                                                              "echo out"));
    auto server = makeServer();
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(talks));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Terminated")}, kEventWaitMs);
    const QString log = logText();
    QVERIFY2(m_log.contains(QStringLiteral("talks says: rxbook message: The printer is away.")), qPrintable(log));
    QVERIFY2(m_log.contains(QStringLiteral("talks says: a\\tb\\x1b[1m")), qPrintable(log));
    QVERIFY2(m_log.contains(QStringLiteral("talks says: no line end")), qPrintable(log));
    QVERIFY2(m_log.contains(QStringLiteral("(further lines of the program's standard error are left out)")),
             qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("talks says: ")), RequestRun::kProgramLinesPerRun);
    server->shutDown();
}

void TestQueueServer::unusableConnectionSettingIsNamedWithWhatToDo_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The beginning of the expected message. A missing value is reported as not set, while an
    // unusable one is quoted back as key=value.
    QTest::addColumn<QString>("named");
    QTest::addRow("no data library") << "DataLib"
                                     << ""
                                     << "No data library is set (DataLib in section Transfer";
    QTest::addRow("data library with a period") << "DataLib"
                                                << "CO.DATA"
                                                << "DataLib=CO.DATA in section Transfer";
    // Twelve characters, where an IBM i library name can have ten at most.
    QTest::addRow("data library too long") << "DataLib"
                                           << "COUDATAXXXXX"
                                           << "DataLib=COUDATAXXXXX in section Transfer";
    QTest::addRow("no host") << "Host"
                             << ""
                             << "No host is set (Host in section Transfer";
    QTest::addRow("no user") << "User"
                             << ""
                             << "No host user is set (User in section Transfer";
}

void TestQueueServer::unusableConnectionSettingIsNamedWithWhatToDo()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, named);
    const QString path = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
    IniFile ini(path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("host1"));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("clerk"));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QStringLiteral("c2VjcmV0"));
    QVERIFY(Registration::settingsProblemIn(path, false).isEmpty());
    ini.writeString(QStringLiteral("Transfer"), key, value);
    const QString window = Registration::settingsProblemIn(path, false);
    QVERIFY2(window.startsWith(named), qPrintable(window));
    QVERIFY2(window.contains(path) && window.contains(QStringLiteral("File, Setup")), qPrintable(window));
    // With nobody at the screen, what to do is about the file.
    QVERIFY(Registration::settingsProblemIn(path, true).contains(QStringLiteral("set it in that file")));
}

void TestQueueServer::readerThreadIsNamedDQread()
{
    auto server = makeServer();
    server->start();
    QVERIFY(server->reading());
    // The name process tools show for each thread.
    const auto threadNames = [] {
        QStringList names;
        // Linux keeps one directory here for each thread of the process, and its comm file holds
        // the thread's name.
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            names << QString::fromUtf8(readBytes(tasks.filePath(task + QStringLiteral("/comm")))).trimmed();
        return names;
    };
    // Retried because a new thread may not carry its name yet when start() returns.
    QTRY_VERIFY_WITH_TIMEOUT(threadNames().contains(QStringLiteral("DQread")), kEventWaitMs);
    server->shutDown();
}

void TestQueueServer::onlyAllowedSendersHaveTheirRequestsRun_data()
{
    QTest::addColumn<QString>("allowed"); // AllowedSenders
    QTest::addColumn<QString>("sender");  // the profile the queue gives with the entry
    QTest::addColumn<bool>("quit");       // the entry is "QUIT" rather than a request
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QStringList>("replies");
    const QStringList terminated{QStringLiteral("Process Terminated")};
    const QStringList error{QStringLiteral("Process Error")};
    QTest::addRow("allowed profile runs (any case)")
        << QStringLiteral(" rxjob ; OTHER") << QStringLiteral("RXJOB") << false << true << terminated;
    QTest::addRow("comma-separated list")
        << QStringLiteral("OTHER,RXJOB") << QStringLiteral("RXJOB") << false << true << terminated;
    // A stranger's entry gets no reply: the print job would take it for the answer to its own request.
    QTest::addRow("another profile is refused, not answered")
        << QStringLiteral("RXJOB") << QStringLiteral("RXCLERK") << false << false << QStringList();
    QTest::addRow("no sender given, list set: refused")
        << QStringLiteral("RXJOB") << QString() << false << false << QStringList();
    QTest::addRow("empty list runs anyone") << QString() << QStringLiteral("ANYONE") << false << true << terminated;
    QTest::addRow("QUIT from a stranger is ignored")
        << QStringLiteral("RXJOB") << QStringLiteral("INTRUDER") << true << false << QStringList();
}

void TestQueueServer::onlyAllowedSendersHaveTheirRequestsRun()
{
    QFETCH(QString, allowed);
    QFETCH(QString, sender);
    QFETCH(bool, quit);
    QFETCH(bool, runs);
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    const QString program = allowedScript(QStringLiteral("marks"), QStringLiteral("touch \"%1\"").arg(marker));
    setSetting(QStringLiteral("AllowedSenders"), allowed);
    auto server = makeServer();
    server->start();
    m_queues->setSender(sender);
    m_queues->writeRequest(quit ? QStringLiteral("QUIT") : QStringLiteral("EXEC=(%1)PARM=(1)").arg(program));
    if (quit) {
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("was ignored")), kEventWaitMs);
        QVERIFY2(logText().contains(sender), qPrintable(logText()));
        QTRY_VERIFY_WITH_TIMEOUT(server->reading(), kEventWaitMs);
    } else if (!runs) {
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Not run and not answered")), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(server->reading(), kEventWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 1, kEventWaitMs);
    }
    QTEST(m_queues->sentReplies(), "replies");
    QCOMPARE(QFile::exists(marker), runs);
    if (!runs && !quit)
        QVERIFY2(logText().contains(sender.isEmpty() ? QStringLiteral("did not name") : sender), qPrintable(logText()));
    // The server's own "QUIT" at its end comes from an allowed sign-on.
    m_queues->setSender(allowed.section(QRegularExpression(QStringLiteral("[,;]")), 0, 0).trimmed());
}

void TestQueueServer::requestLeftByAnEarlierRunIsAnsweredBeforeAnyRead_data()
{
    QTest::addColumn<QString>("host");  // of the recorded queue pair (the server's own: empty)
    QTest::addColumn<QString>("reply"); // recorded as due
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("kept"); // the record stays
    const QString terminated = QStringLiteral("Process Terminated");
    QTest::addRow("its program had not ended: Process Error, not run again")
        << QString() << QString() << QStringList{QStringLiteral("Process Error"), terminated} << false;
    QTest::addRow("its program had ended: the reply it had")
        << QString() << terminated << QStringList{terminated, terminated} << false;
    QTest::addRow("another queue pair's: kept for it")
        << QStringLiteral("otherhost") << QString() << QStringList{terminated} << true;
}

void TestQueueServer::requestLeftByAnEarlierRunIsAnsweredBeforeAnyRead()
{
    QFETCH(QString, host);
    QFETCH(QString, reply);
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    const QString program = allowedScript(QStringLiteral("marks"), QStringLiteral("echo \"$1\" >> \"%1\"").arg(marker));
    const QString path = m_dir->filePath(QStringLiteral("state/Queuewarden.request"));
    RequestRecord earlier(path);
    QVERIFY(earlier.take({host, QString(), QString()}, QStringLiteral("EXEC=(%1)PARM=(old)").arg(program)).isEmpty());
    if (!reply.isEmpty())
        QVERIFY(earlier.setReply(reply).isEmpty());
    // An entry the host job wrote while no server ran waits behind it.
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)PARM=(new)").arg(program));
    auto server = makeServer();
    server->setRequestRecordPath(path);
    server->start();
    QFETCH(QStringList, replies);
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), replies.size(), kEventWaitMs);
    QCOMPARE(m_queues->sentReplies(), replies);
    QTRY_VERIFY_WITH_TIMEOUT(server->reading(), kEventWaitMs);
    // The recorded request never runs again.
    QCOMPARE(readBytes(marker), QByteArrayLiteral("new\n"));
    QTEST(QFile::exists(earlier.fileFor({host, QString(), QString()})), "kept");
    server->shutDown();
}

void TestQueueServer::takenRequestIsRecordedUntilItsReplyIsWritten()
{
    const QString path = m_dir->filePath(QStringLiteral("state/Queuewarden.request"));
    const QString seen = m_dir->filePath(QStringLiteral("seen"));
    // While it runs, the record names its entry and no reply yet.
    const QString program =
        allowedScript(QStringLiteral("looks"), QStringLiteral("cat \"%1\" > \"%2\"").arg(path, seen));
    auto server = makeServer();
    server->setRequestRecordPath(path);
    server->start();
    const QString entry = QStringLiteral("EXEC=(%1)PARM=(1)").arg(program);
    m_queues->writeRequest(entry);
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Terminated")}, kEventWaitMs);
    const QByteArray record = readBytes(seen);
    QVERIFY2(record.contains(entry.toUtf8()) && record.contains("\"reply\":\"\""), record.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), kEventWaitMs);
    server->shutDown();
}

void TestQueueServer::ownQuitLeftInTheQueueIsPassedOver()
{
    // A server before this one stopped and left its "QUIT" in the kept queue: it comes from the server's own
    // sign-on and stops nothing now.
    const QString program = allowedScript(QStringLiteral("quick"), QStringLiteral("exit 0"));
    m_queues->setSender(QStringLiteral("RXCLERK"));
    IniFile(m_dir->filePath(QStringLiteral("VIZADOZ.INI")))
        .writeString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("rxclerk"));
    m_queues->writeRequest(QStringLiteral("QUIT"));
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)").arg(program));
    auto server = makeServer();
    server->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies(), QStringList{QStringLiteral("Process Terminated")}, kEventWaitMs);
    QVERIFY2(logText().contains(QStringLiteral("left by an earlier stop")), qPrintable(logText()));
    server->shutDown();
}

void TestQueueServer::rxbookWithoutAKeyIsRefusedInServiceMode_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<bool>("runs");
    QTest::addRow("service, no PARM") << true << QString() << false;
    QTest::addRow("service, blank key") << true << QStringLiteral("PARM=( )") << false;
    QTest::addRow("service, with a key") << true << QStringLiteral("PARM=(1)") << true;
    QTest::addRow("window, no PARM: a person may use it") << false << QString() << true;
}

void TestQueueServer::rxbookWithoutAKeyIsRefusedInServiceMode()
{
    QFETCH(bool, service);
    QFETCH(QString, parameters);
    const QString marker = m_dir->filePath(QStringLiteral("ran"));
    // Stands in for the printer, which without a key would open its window.
    const QString rxbook = allowedScript(QStringLiteral("rxbook"), QStringLiteral("touch \"%1\"").arg(marker));
    auto server = makeServer();
    server->setUnattended(service);
    server->start();
    m_queues->writeRequest(QStringLiteral("EXEC=(%1)%2").arg(rxbook, parameters));
    QTRY_COMPARE_WITH_TIMEOUT(m_queues->sentReplies().size(), 1, kEventWaitMs);
    QFETCH(bool, runs);
    QCOMPARE(m_queues->sentReplies().first(),
             runs ? QStringLiteral("Process Terminated") : QStringLiteral("Process Error"));
    QCOMPARE(QFile::exists(marker), runs);
    if (!runs)
        QVERIFY2(logText().contains(QStringLiteral("without an invoice key")), qPrintable(logText()));
    QTRY_VERIFY_WITH_TIMEOUT(server->reading(), kEventWaitMs);
    server->shutDown();
}

// A host whose FTP server takes the connection and never greets: the registration waits in its FTP job. The
// end stops that job before any host command; once ending, no registration starts again.
void TestQueueServer::anEndingServerAbandonsItsRegistrationAndStartsNone()
{
    const QString silentHost = QStringLiteral("127.88.0.35");
    QTcpServer silent;
    if (!silent.listen(QHostAddress(silentHost), 21))
        QSKIP("cannot listen on port 21 of a loopback address (needs root)");
    IniFile ini(m_dir->filePath(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), silentHost);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("RXCLERK"));
    writePassword(ini, QStringLiteral("secret"));
    auto server = makeServer();
    server->setUnattended(true);
    QSignalSpy registered(server.get(), &QueueServer::registered);
    // The end comes once the FTP job waits for the host's greeting.
    connect(&silent, &QTcpServer::newConnection, server.get(), [&server] { server->beginEnd(); });
    server->registerWithHost();

    QCOMPARE(registered.count(), 0);
    QVERIFY(server->registration() != Registration::Outcome::Done);
    QVERIFY2(logText().contains(QStringLiteral("Ending: the registration under way was abandoned.")),
             qPrintable(logText()));
    QVERIFY(silent.hasPendingConnections());
    delete silent.nextPendingConnection();

    server->registerWithHost();
    QCoreApplication::processEvents();
    QVERIFY(!silent.hasPendingConnections());
    QCOMPARE(registered.count(), 0);
}

TM_TEST_MAIN(TestQueueServer)
#include "tst_QueueServer.moc"
