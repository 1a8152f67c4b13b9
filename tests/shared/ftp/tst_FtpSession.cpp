/*
 * Runs FtpSession against a small FTP server on the loopback address and checks the result, the
 * log entries and the files left on disk. A Script holds the answers a test wants changed;
 * ScriptedFtpServer plays it and opens the data connection back to the client when RETR comes. The
 * server lives in the test's own thread and answers from its events, so a wait that blocks this
 * thread leaves the session without answers. Tests call run for a whole job, or start and later
 * finish or abandon for a job in the background.
 */
#include "shared/core/SignonRefusals.h"
#include "shared/core/UserError.h"
#include "shared/ftp/FtpSession.h"
#include "support/EventWait.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What the scripted server says where servers differ; everything else it answers with success.
struct Script
{
    QByteArray greeting = "220 ready\r\n"; // empty: the server takes the connection and never speaks
    // Sent exactly as written, so a test supplies the line ends itself and may send several lines,
    // or a 530 reply to refuse the login.
    QByteArray passAnswer = "230 logged in\r\n";
    // Empty: QUIT goes unanswered. The real host never fails a QUIT, so this is the only way to see that case.
    QByteArray quitAnswer = "221 bye\r\n";
    // False answers SIZE with 502, so the client cannot know the size beforehand and has to notice
    // the limit while bytes arrive.
    bool announceSize = true;
    // The file is sent up to here, then the data connection stays open and silent; -1 sends it all.
    qsizetype stallAfter = -1;
};

// A control connection in active mode that plays a Script: the hosts' odd and failing answers on demand.
class ScriptedFtpServer : public QObject
{
public:
    explicit ScriptedFtpServer(Script script) : m_script(std::move(script))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            m_sockets << s;
            s->write(m_script.greeting);
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // One readyRead can bring several commands or half of one. The loop takes the
                // whole lines and leaves a half line buffered until its rest arrives.
                while (s->canReadLine())
                    answer(s, s->readLine().trimmed());
            });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    // A job that logs in to this server (password "secret") and goes to the data library; the test adds
    // the work.
    FtpJob loginJob() const
    {
        FtpJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.port = port();
        job.user = QStringLiteral("RXCLERK");
        job.password = QStringLiteral("secret");
        job.directory = QStringLiteral("/QSYS.LIB/COUDATA.LIB");
        return job;
    }

    // Closes every connection from the server's side, so that a client that never gives up cannot hold
    // the test for ever (it then fails for another reason than the one the test expects).
    void hangUp()
    {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
    }

    // The length is given because the text holds a zero byte, where a plain C string would end: 14
    // characters, CR LF, 0x00 and 0xFF make 18. These bytes would also show any text conversion on
    // the way.
    static inline const QByteArray kContent = QByteArray("workbook bytes\r\n\x00\xff", 18);

private:
public:
    QList<QByteArray> verbs; // every command received, in order

private:
    void answer(QTcpSocket* s, const QByteArray& line)
    {
        const QByteArray verb = line.split(' ').first().toUpper();
        verbs << verb;
        if (verb == "USER")
            s->write("331 send password\r\n");
        else if (verb == "PASS")
            s->write(m_script.passAnswer);
        else if (verb == "PWD")
            s->write("257 \"/\" is the current directory\r\n");
        else if (verb == "EPRT" || verb == "PORT") {
            // Both verbs have four letters, so the argument starts at position 5. The port is kept
            // because the client names it before RETR, and retrieve connects to it then.
            m_dataPort = dataPort(verb, line.mid(5));
            s->write("200 active mode\r\n");
        } else if (verb == "SIZE")
            s->write(m_script.announceSize ? "213 " + QByteArray::number(kContent.size()) + "\r\n"
                                           : QByteArray("502 SIZE not implemented\r\n"));
        else if (verb == "RETR")
            retrieve(s);
        else if (verb == "QUIT") {
            if (!m_script.quitAnswer.isEmpty())
                s->write(m_script.quitAnswer);
            s->disconnectFromHost();
        } else
            s->write("250 ok\r\n");
    }

    // Plays the server's side of an active-mode download: it connects to the client's port, sends
    // the content and reports success. Each wait blocks this thread, for at most 5 s, so no other
    // command is answered meanwhile.
    void retrieve(QTcpSocket* s)
    {
        s->write("150 opening data connection\r\n");
        // The waits below hold up the event loop that would send this reply, so it is pushed out
        // now.
        s->flush();
        // Owned by the server object and not by this function, because in a stalled transfer the
        // data connection must stay open after the return.
        auto* data = new QTcpSocket(this);
        m_sockets << data;
        data->connectToHost(QHostAddress::LocalHost, m_dataPort);
        if (!data->waitForConnected(5000))
            return;
        // With 5, the client gets "workb" and then silence: the connection stays open and no 226
        // follows, so the transfer is neither finished nor broken off. Zero stalls before the
        // first byte; only a negative value sends everything.
        if (m_script.stallAfter >= 0) {
            data->write(kContent.left(m_script.stallAfter));
            data->flush();
            return;
        }
        data->write(kContent);
        data->waitForBytesWritten(5000);
        // The end of the data connection marks the end of the file, so it is closed before the 226
        // that reports success.
        data->disconnectFromHost();
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(5000);
        s->write("226 transfer complete\r\n");
    }

    // The client's data port from "EPRT |1|addr|port|" or "PORT h1,h2,h3,h4,p1,p2".
    static quint16 dataPort(const QByteArray& verb, const QByteArray& argument)
    {
        if (verb == "EPRT")
            return static_cast<quint16>(argument.split('|').value(3).toUInt());
        const QList<QByteArray> parts = argument.split(',');
        // The port comes as two bytes, the high one first: 195,80 is 195 * 256 + 80 = 50000.
        return static_cast<quint16>(parts.value(4).toUInt() * 256 + parts.value(5).toUInt());
    }

    Script m_script;
    quint16 m_dataPort = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
    // Declared last and so destroyed first, together with the sockets it accepted, while the
    // members their lambdas use still exist.
    QTcpServer m_server;
};

} // namespace

// Tests with a server build their own, along with their own session. The record of refused
// sign-ons is kept in a file and outlives them, so the test that causes a refusal clears it again.
class TestFtpSession : public QObject
{
    Q_OBJECT

    static constexpr int kStallSeconds = 3;
    // Also part of the expected error text. It must stay well below kEventWaitMs, or hangUp would
    // end the wait first and the error would be another.
    static constexpr int kConnectSeconds = 2;

private slots:
    void aFailedQuitIsReportedAfterTheWork_data()
    {
        QTest::addColumn<QByteArray>("quitAnswer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addRow("answered") << QByteArray("221 bye\r\n") << true << QString();
        QTest::addRow("refused") << QByteArray("421 Service not available\r\n") << false
                                 << QStringLiteral("421 Service not available");
        // There is no reply to quote here, so the session supplies a sentence of its own; in the
        // row above, the server's line is passed on without its line end.
        QTest::addRow("no answer") << QByteArray() << false << QStringLiteral("The host did not answer QUIT.");
    }

    void aFailedQuitIsReportedAfterTheWork()
    {
        QFETCH(QByteArray, quitAnswer);
        ScriptedFtpServer server({.quitAnswer = quitAnswer});
        FtpSession session;
        session.setResponseTimeout(5);
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        FtpJob job = server.loginJob();
        job.commands = {QStringLiteral("RCMD UASETLIBL COMPANY(U)")};
        const FtpResult result = session.run(job);

        QTEST(result.ok, "ok");
        QTEST(result.errorText, "error");
        // result.ok has just been checked against the row, so the expected stage can be derived
        // from it: None when QUIT was answered with success, otherwise Quit.
        QCOMPARE(result.failedStage, result.ok ? FtpResult::Stage::None : FtpResult::Stage::Quit);
        QVERIFY(log.contains(QStringLiteral("RCMD UASETLIBL COMPANY(U)\r\n")));
        QVERIFY(log.contains(QStringLiteral("QUIT\r\n")));
        QVERIFY(log.contains(QStringLiteral("PASS ******")));
        QVERIFY(!log.join(QString()).contains(QLatin1String("secret")));
    }

    // A refused QUIT makes ok false but must not undo the transfer: transferred stays true and the
    // file is stored under its final name with all 18 bytes.
    void aFileThatArrivedIsKeptWhenQuitFails()
    {
        ScriptedFtpServer server({.quitAnswer = "421 Service not available\r\n"});
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.xls"));
        FtpSession session;
        session.setResponseTimeout(5);
        FtpJob job = server.loginJob();
        job.remoteFile = QStringLiteral("TYLAN.xls");
        job.localFile = target;
        const FtpResult result = session.run(job);
        QVERIFY2(result.transferred, qPrintable(result.errorText));
        QVERIFY(!result.ok);
        QCOMPARE(result.failedStage, FtpResult::Stage::Quit);
        QCOMPARE(result.errorText, QStringLiteral("421 Service not available"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), ScriptedFtpServer::kContent);
    }

    void aTransferStoppedAtItsBoundLeavesTheOldFileAndNoPart_data()
    {
        QTest::addColumn<qsizetype>("stallAfter");
        QTest::addColumn<bool>("announceSize");
        QTest::addColumn<qint64>("maxFileBytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<bool>("retrieved");
        const qint64 standard = FtpJob().maxFileBytes;
        const QString larger = QStringLiteral("The transfer of TYLAN.xls stopped: the file is larger than 10 bytes, "
                                              "the largest size allowed.");
        QTest::addRow("nothing arrives after the first bytes")
            << qsizetype(5) << true << standard
            << QStringLiteral("The transfer of TYLAN.xls stopped: nothing arrived for %1 s.").arg(kStallSeconds)
            << false << true;
        // SIZE announces 18 bytes against a limit of 10, so the session stops before it sends
        // RETR.
        QTest::addRow("larger than allowed, size announced")
            << qsizetype(-1) << true << qint64(10) << larger << true << false;
        // SIZE fails, so RETR is sent and the limit is only found out from the bytes that arrive.
        QTest::addRow("larger than allowed, size not announced")
            << qsizetype(-1) << false << qint64(10) << larger << true << true;
    }

    void aTransferStoppedAtItsBoundLeavesTheOldFileAndNoPart()
    {
        QFETCH(qsizetype, stallAfter);
        QFETCH(bool, announceSize);
        QFETCH(qint64, maxFileBytes);
        QFETCH(QString, error);
        QFETCH(bool, tooLarge);
        QFETCH(bool, retrieved);
        ScriptedFtpServer server({.announceSize = announceSize, .stallAfter = stallAfter});
        // Should the client never give up, the server ends the transfer and the test fails instead of hanging.
        QTimer::singleShot(kEventWaitMs, &server, [&server] { server.hangUp(); });
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("TYLAN.xls"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous workbook");
        }
        FtpSession session;
        session.setStallTimeout(kStallSeconds);
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        FtpJob job = server.loginJob();
        job.remoteFile = QStringLiteral("TYLAN.xls");
        job.localFile = target;
        job.maxFileBytes = maxFileBytes;
        const FtpResult result = session.run(job);

        QVERIFY(!result.ok);
        QVERIFY(!result.transferred);
        QCOMPARE(result.failedStage, FtpResult::Stage::Transfer);
        QVERIFY2(result.errorText.startsWith(error),
                 qPrintable(result.errorText + QLatin1String("\nlog: ") + log.join(QLatin1Char('|'))));
        QCOMPARE(result.tooLarge, tooLarge);
        QCOMPARE(log.contains(QStringLiteral("RETR TYLAN.xls\r\n")), retrieved);
        // Hidden files are listed too, so a partial file with a leading dot would be found. Only
        // the old file may be left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("TYLAN.xls")});
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous workbook"));
    }

    // A job in the background holds its log and its file back until it is taken, and is taken whole.
    void aBackgroundJobIsTakenWithItsLogAndFile()
    {
        ScriptedFtpServer server({});
        QTimer::singleShot(kEventWaitMs, &server, [&server] { server.hangUp(); });
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("TYLAN.xls"));
        FtpSession session;
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        FtpJob job = server.loginJob();
        job.remoteFile = QStringLiteral("TYLAN.xls");
        job.localFile = target;
        const std::unique_ptr<FtpBackgroundJob> started = session.start(job);
        // The scripted server answers from this thread's events.
        QTRY_VERIFY_WITH_TIMEOUT(started->ended(), kEventWaitMs);
        QVERIFY(log.isEmpty());
        QVERIFY(!QFile::exists(target));

        // No waiting time is needed because the job has ended; finish emits the held log entries
        // and stores the file.
        const std::optional<FtpResult> result = session.finish(*started, std::chrono::milliseconds(0));
        QVERIFY(result.has_value());
        QVERIFY2(result->ok && result->transferred, qPrintable(result->errorText));
        QVERIFY2(log.contains(QStringLiteral("RETR TYLAN.xls\r\n")), qPrintable(log.join(QLatin1Char('|'))));
        QVERIFY(!log.join(QString()).contains(QLatin1String("secret")));
        QFile got(target);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), ScriptedFtpServer::kContent);
        QCOMPARE(FtpSession::mostJobsAtOnce(), 1);
        QVERIFY(!session.finish(*started, std::chrono::milliseconds(0)).has_value()); // taken once
    }

    // A job that has not ended is given up: it stops at libcurl's next look at the stop request, long before
    // its own time-outs, and its partial file is never stored.
    void anAbandonedBackgroundJobStopsAndStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<qsizetype>("stallAfter");
        QTest::addColumn<QByteArray>("lastVerb"); // what the server got before the job is given up
        QTest::addRow("server silent after its greeting") << QByteArray() << qsizetype(-1) << QByteArray();
        QTest::addRow("transfer stalled halfway") << QByteArray("220 ready\r\n") << qsizetype(5) << QByteArray("RETR");
    }

    void anAbandonedBackgroundJobStopsAndStoresNothing()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(qsizetype, stallAfter);
        QFETCH(QByteArray, lastVerb);
        ScriptedFtpServer server({.greeting = greeting, .stallAfter = stallAfter});
        QTimer::singleShot(kEventWaitMs, &server, [&server] { server.hangUp(); });
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("TYLAN.xls"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous workbook");
        }
        FtpSession session;
        // Far beyond the test's own bound: only the stop request can end the job in time.
        session.setConnectTimeout(2 * kEventWaitSeconds);
        session.setResponseTimeout(2 * kEventWaitSeconds);
        session.setStallTimeout(2 * kEventWaitSeconds);
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        FtpJob job = server.loginJob();
        job.remoteFile = QStringLiteral("TYLAN.xls");
        job.localFile = target;
        std::unique_ptr<FtpBackgroundJob> started = session.start(job);
        QVERIFY(started->limit() >= std::chrono::seconds(2 * kEventWaitSeconds));
        // Waiting here also runs the events from which the server answers; the job is given up
        // only once it has reached the wanted point.
        if (!lastVerb.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(server.verbs.contains(lastVerb), kEventWaitMs);
        QVERIFY(!session.finish(*started, std::chrono::milliseconds(0)).has_value());
        QVERIFY(!started->ended());

        // True means that the job stopped within the time given, which must be due to the stop
        // request, as the time-outs set above are longer.
        QVERIFY(started->abandon(std::chrono::milliseconds(kEventWaitMs)));
        started.reset();
        QVERIFY(log.isEmpty());
        // The worker lets go of the unfinished file last.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                                  QStringList{QStringLiteral("TYLAN.xls")}, kEventWaitMs);
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous workbook"));
    }

    // The TCP connection succeeds, yet the session must count the wait for the greeting as part of
    // connecting and report stage Connect.
    void aServerThatNeverAnswersIsGivenUpAtTheConnectTimeout()
    {
        ScriptedFtpServer server({.greeting = QByteArray()});
        QTimer::singleShot(kEventWaitMs, &server, [&server] { server.hangUp(); });
        FtpSession session;
        session.setConnectTimeout(kConnectSeconds);
        // Longer than the test's own bound: only the connect time-out can end the wait as expected.
        session.setResponseTimeout(2 * kEventWaitSeconds);
        const FtpResult result = session.run(server.loginJob());

        QVERIFY(!result.ok);
        QCOMPARE(result.failedStage, FtpResult::Stage::Connect);
        QCOMPARE(
            result.errorText,
            QStringLiteral("Connection timeout: the FTP server 127.0.0.1 port %1 did not answer within %2 s. Check "
                           "that the host is running and reachable, then try again.")
                .arg(server.port())
                .arg(kConnectSeconds));
    }

    void eachReplyIsOneLogEntry_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("passAnswer");
        const Script plain;
        // A hyphen after the code says that more lines follow and a blank marks the last one, so
        // these three lines are one reply.
        QTest::addRow("a welcome of three lines")
            << QByteArray("220-Welcome\r\n220-to the host\r\n220 ready\r\n") << plain.passAnswer;
        QTest::addRow("a sign-on banner")
            << plain.greeting << QByteArray("230-Signed on\r\n230-2 jobs waiting\r\n230 logged in\r\n");
        QTest::addRow("replies of one line") << plain.greeting << plain.passAnswer;
    }

    // Each reply is written in one piece, so its lines arrive together.
    void eachReplyIsOneLogEntry()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, passAnswer);
        ScriptedFtpServer server({.greeting = greeting, .passAnswer = passAnswer});
        FtpSession session;
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        const FtpResult result = session.run(server.loginJob());

        QVERIFY2(result.ok, qPrintable(result.errorText));
        QCOMPARE(log.first(), QString::fromLatin1(greeting));
        // Commands stay one entry each, between the replies.
        QCOMPARE(log.mid(1, 4),
                 (QStringList{QStringLiteral("USER RXCLERK\r\n"), QStringLiteral("331 send password\r\n"),
                              QStringLiteral("PASS ******"), QString::fromLatin1(passAnswer)}));
    }

    void thePasswordNeverShowsInTheLogOrTheError_data()
    {
        QTest::addColumn<QByteArray>("passAnswer");
        QTest::addRow("echoed as sent") << QByteArray("530 password secret rejected\r\n");
        // The password is "secret", so a search that minds the case would let this echo through.
        // It also sits in the first line of a two-line reply, not the last.
        QTest::addRow("echoed in capitals") << QByteArray("530-Logon with SECRET\r\n530 rejected\r\n");
    }

    void thePasswordNeverShowsInTheLogOrTheError()
    {
        QFETCH(QByteArray, passAnswer);
        ScriptedFtpServer server({.passAnswer = passAnswer});
        FtpSession session;
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        const FtpJob job = server.loginJob();
        // A refusal recorded earlier for this host and user would keep the password from being
        // sent, and the server's 530 would never come.
        SignonRefusals().forget(job.host, job.user);
        const FtpResult result = session.run(job);

        QVERIFY(!result.ok);
        QCOMPARE(result.failedStage, FtpResult::Stage::Login);
        QVERIFY2(result.errorText.startsWith(QLatin1String("530")) &&
                     result.errorText.contains(QLatin1String("rejected")),
                 qPrintable(result.errorText));
        QVERIFY(result.signonRefused);
        QVERIFY2(!result.errorText.contains(job.password, Qt::CaseInsensitive), qPrintable(result.errorText));
        // The refusal is recorded without the password in any spelling, and the password is not sent again.
        QFile record(SignonRefusals::defaultPath());
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(!record.readAll().toLower().contains(job.password.toLower().toUtf8()));
        // Same host, user and password again: the session answers from the record, still as a
        // refused sign-on, but with its own text instead of the server's.
        const FtpResult again = session.run(job);
        QVERIFY(again.signonRefused);
        QVERIFY2(again.errorText.contains(QLatin1String("not sent again")), qPrintable(again.errorText));
        // Other tests sign on with the same host and user and would be turned away by a record
        // left here.
        SignonRefusals().forget(job.host, job.user);
        const QString joined = log.join(QString());
        // The reply itself must be in the log; otherwise the next check would pass just because
        // nothing was logged.
        QVERIFY2(joined.contains(QLatin1String("530")), qPrintable(joined));
        QVERIFY2(!joined.contains(job.password, Qt::CaseInsensitive), qPrintable(joined));
    }

    // Sent as it stands, this password would reach the server as PASS Zq7 followed by a second
    // command. No server is started, because run must throw before it connects.
    void aPasswordWithALineBreakIsRefusedWithoutShowingIt()
    {
        FtpSession session;
        FtpJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.password = QStringLiteral("Zq7\r\nDELE file");
        try {
            session.run(job);
            QFAIL("a password with a line break was taken");
        } catch (const UserError& e) {
            QVERIFY2(!e.text().contains(QLatin1String("Zq7")) && !e.text().contains(QLatin1String("DELE")),
                     qPrintable(e.text()));
        }
    }

    // One command with a line break would arrive as two, RCMD X and DELE file, so run throws.
    void lineBreaksCannotSmuggleCommands()
    {
        FtpSession session;
        FtpJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.commands = {QStringLiteral("RCMD X\r\nDELE file")};
        QVERIFY_THROWS_EXCEPTION(std::exception, session.run(job));
        job.commands.clear();
        // In a URL, the part before @ is a user and the part after / is a path, so this name would
        // lead to another host. It is reported in the result, not thrown.
        job.host = QStringLiteral("evil@host/x");
        const FtpResult result = session.run(job);
        QVERIFY(!result.ok);
        QVERIFY(result.errorText.contains(QLatin1String("not valid")));
    }
};

TM_TEST_GUILESS_MAIN(TestFtpSession)
#include "tst_FtpSession.moc"
