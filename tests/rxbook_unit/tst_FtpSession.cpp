/*
 * Checks how a session reports a QUIT that fails after the work itself is done, and how it refuses
 * bad input before any work. The server below runs in the test's own thread, so its slots fire
 * only while events are processed there. It speaks active mode: the client announces a port with
 * EPRT or PORT, and RETR connects back to it. The tests build a job with loginJob(), add commands
 * or a file, run it, then look at the result, the log and the file on disk.
 */
#include "ftp/FtpSession.h"
#include "TestMain.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A control connection that answers every command with success, except QUIT, which it answers as told:
// the real host never fails a QUIT, so this is the only way to see that case.
class QuitFailingServer : public QObject
{
public:
    // An empty quitAnswer means that the connection is closed without any reply to QUIT.
    explicit QuitFailingServer(const QByteArray& quitAnswer) : m_quitAnswer(quitAnswer)
    {
        // No port is given, so the system picks a free one; port() reads it back for the job.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            s->write("220 ready\r\n");
            // One readyRead may bring several commands or half of one. The loop takes whole lines
            // and leaves the rest buffered until the next signal.
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine().trimmed();
                    const QByteArray verb = line.split(' ').first().toUpper();
                    if (verb == "USER")
                        s->write("331 send password\r\n");
                    else if (verb == "PASS")
                        s->write("230 logged in\r\n");
                    else if (verb == "PWD")
                        s->write("257 \"/\" is the current directory\r\n");
                    else if (verb == "EPRT" || verb == "PORT") {
                        // mid(5) drops the four-letter verb and its blank: "PORT 127,0,0,1,19,136"
                        // leaves "127,0,0,1,19,136".
                        m_dataPort = dataPort(verb, line.mid(5));
                        s->write("200 active mode\r\n");
                    } else if (verb == "SIZE")
                        s->write("213 " + QByteArray::number(kContent.size()) + "\r\n");
                    else if (verb == "RETR") {
                        // The flush matters because the waits below block the event loop, which
                        // would otherwise send this reply only after the transfer.
                        s->write("150 opening data connection\r\n");
                        s->flush();
                        QTcpSocket data;
                        data.connectToHost(QHostAddress::LocalHost, m_dataPort);
                        if (data.waitForConnected(5000)) {
                            data.write(kContent);
                            data.waitForBytesWritten(5000);
                            data.disconnectFromHost();
                            // disconnectFromHost() may finish at once when nothing is left to
                            // send, and waiting on an unconnected socket is an error in Qt.
                            if (data.state() != QAbstractSocket::UnconnectedState)
                                data.waitForDisconnected(5000);
                        }
                        s->write("226 transfer complete\r\n");
                    } else if (verb == "QUIT") {
                        // disconnectFromHost() sends pending bytes before it closes, so a given
                        // answer still reaches the client.
                        if (!m_quitAnswer.isEmpty())
                            s->write(m_quitAnswer);
                        s->disconnectFromHost();
                    } else
                        s->write("250 ok\r\n");
                }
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

    // The length is explicit because the text holds a NUL: 14 letters and blanks, CR, LF, NUL and
    // FF make 18 bytes. Without it the array would end at 16. SIZE reports this same number.
    static inline const QByteArray kContent = QByteArray("workbook bytes\r\n\x00\xff", 18);

private:
    // The client's data port from "EPRT |1|addr|port|" or "PORT h1,h2,h3,h4,p1,p2".
    static quint16 dataPort(const QByteArray& verb, const QByteArray& argument)
    {
        if (verb == "EPRT")
            return static_cast<quint16>(argument.split('|').value(3).toUInt());
        // The port comes as two bytes, high one first: "19,136" is 19 * 256 + 136 = 5000.
        const QList<QByteArray> parts = argument.split(',');
        return static_cast<quint16>(parts.value(4).toUInt() * 256 + parts.value(5).toUInt());
    }

    // Set by the latest EPRT or PORT and used by RETR, so the client has to announce its port
    // first.
    quint16 m_dataPort = 0;
    QTcpServer m_server;
    QByteArray m_quitAnswer;
};

} // namespace

class tst_FtpSession : public QObject
{
    Q_OBJECT

private slots:
    void aFailedQuitIsReportedAfterTheWork_data()
    {
        QTest::addColumn<QByteArray>("quitAnswer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addRow("answered") << QByteArray("221 bye\r\n") << true << QString();
        QTest::addRow("refused") << QByteArray("421 Service not available\r\n") << false
                                 << QStringLiteral("421 Service not available");
        // With no text from the host to quote, the session has to supply its own message.
        QTest::addRow("no answer") << QByteArray() << false << QStringLiteral("The host did not answer QUIT.");
    }

    void aFailedQuitIsReportedAfterTheWork()
    {
        QFETCH(QByteArray, quitAnswer);
        QuitFailingServer server(quitAnswer);
        FtpSession session;
        session.setResponseTimeout(5);
        QStringList log;
        connect(&session, &FtpSession::logEntry, this, [&log](const QString& e) { log << e; });
        FtpJob job = server.loginJob();
        // The server answers this with "250 ok" in each row, so QUIT alone decides the result.
        job.commands = {QStringLiteral("RCMD UASETLIBL COMPANY(U)")};
        const FtpResult result = session.run(job);

        QTEST(result.ok, "ok");
        QTEST(result.errorText, "error");
        QCOMPARE(result.failedStage, result.ok ? FtpResult::Stage::None : FtpResult::Stage::Quit);
        // Sent commands are logged with their line end, while the password line is logged masked
        // and without one.
        QVERIFY(log.contains(QStringLiteral("RCMD UASETLIBL COMPANY(U)\r\n")));
        QVERIFY(log.contains(QStringLiteral("QUIT\r\n")));
        QVERIFY(log.contains(QStringLiteral("PASS ******")));
        // Searches the joined log, so the password is found in whichever entry it might appear.
        QVERIFY(!log.join(QString()).contains(QLatin1String("secret")));
    }

    void aFileThatArrivedIsKeptWhenQuitFails()
    {
        QuitFailingServer server(QByteArray("421 Service not available\r\n"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.xls"));
        FtpSession session;
        session.setResponseTimeout(5);
        FtpJob job = server.loginJob();
        job.remoteFile = QStringLiteral("TYLAN.xls");
        job.localFile = target;
        const FtpResult result = session.run(job);
        // The transfer counts as done although the job as a whole is not ok; callers can tell the
        // two apart.
        QVERIFY2(result.transferred, qPrintable(result.errorText));
        QVERIFY(!result.ok);
        QCOMPARE(result.failedStage, FtpResult::Stage::Quit);
        QCOMPARE(result.errorText, QStringLiteral("421 Service not available"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // CR LF, NUL and FF have to arrive unchanged, which a text-mode conversion or a string cut
        // at NUL would spoil.
        QCOMPARE(f.readAll(), QuitFailingServer::kContent);
    }

    // No server is needed here. A line break in a command throws, while an invalid host comes back
    // as an ordinary failed result.
    void lineBreaksCannotSmuggleCommands()
    {
        FtpSession session;
        FtpJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.commands = {QStringLiteral("RCMD X\r\nDELE file")};
        QVERIFY_THROWS_EXCEPTION(std::exception, session.run(job));
        // The bad command has to go first, or run() would throw again before the host check could
        // be seen.
        job.commands.clear();
        job.host = QStringLiteral("evil@host/x");
        const FtpResult result = session.run(job);
        QVERIFY(!result.ok);
        QVERIFY(result.errorText.contains(QLatin1String("not valid")));
    }
};

TM_TEST_GUILESS_MAIN(tst_FtpSession)
#include "tst_FtpSession.moc"
