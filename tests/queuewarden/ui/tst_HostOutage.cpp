#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/ui/ServerWindow.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/RecordingDialogs.h"
#include "support/ServerTestSupport.h"
#include "support/TestMain.h"

#include "queuewarden/core/QueuePair.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "support/TestFiles.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <signal.h>

#include <unistd.h>

namespace {

// Whatever happens, the host sessions a test stopped (SIGSTOP, as a frozen host job) run again at its end.
auto thawedAtEnd(const QList<qint64>& frozen)
{
    return qScopeGuard([&frozen] {
        for (const qint64 pid : frozen)
            ::kill(static_cast<pid_t>(pid), SIGCONT);
    });
}

} // namespace

// The server when its host goes away under it: a dropped connection, a host user that cannot sign on for
// a while. Requests waiting on the host are never lost, each is answered once, in order, and reading goes
// on by itself when the host answers again. The host is acted on directly in its database, as the
// PostgreSQL superuser; the server signs on as the second host user so that no other test's user is
// touched, and that user may always sign on again when a case ends.
class TestHostOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ensureKeepsWhatIsThereAndCreatesWhatIsMissing_data();
    void ensureKeepsWhatIsThereAndCreatesWhatIsMissing();
    void droppedConnectionLosesNoWaitingRequest();
    void requestsWrittenWhileTheHostIsAwayAreAnsweredWhenItIsBack();
    void stopWhileTheHostIsAwayEndsTheReader();
    void replyIsWrittenOnceTheHostIsBack();
    void frozenReadIsGivenUpAndTheServerEndsWhileTheHostHangs();
    void cancelledSetupLeavesTheSignOnAsItWas();
    void hostAwayAtStartIsTriedAgainWithoutAskingAnyone();
    void replyWhoseQueueWasDeletedIsStillWritten();
    void exitWhileTheDatabaseIsFrozenEndsAndSaysWhatItWaitedFor();

private:
    std::unique_ptr<ServerWindow> makeWindow();
    QString logOf(ServerWindow& w) { return w.findChild<QPlainTextEdit*>(QStringLiteral("logView"))->toPlainText(); }
    QString queue() const { return queueNameFor(m_user); }
    QString library() const { return m_env.value(QStringLiteral("RXHOST_LIBRARY2")); }

    // psql as the superuser over the host's private socket, for a script or a test step.
    QString psqlCommand() const;
    // Runs statements as the superuser; false (the reason in m_sqlError) when psql failed.
    bool superuser(const QString& statements, QString* output = nullptr);
    QString signOn(bool allowed) const; // ALTER ROLE for both spellings of the user
    QString dropSessions() const;       // ends every session of the user, waiting for each
    QString sendRequest(const QString& program, const QString& parameter) const;
    // The replies waiting on the reply queue, in order, left in place.
    QStringList replies();
    // Whether the user has a session waiting in a data queue read; the process id of that session's backend.
    bool readerWaits();
    qint64 readerBackend();
    // Turns the event loop until condition holds or the seconds are over (each look at the host takes a
    // while, so the time is measured, not counted in steps).
    bool waitUntil(const std::function<bool()>& condition, int seconds);
    bool waitForReplies(const QStringList& expected, int seconds)
    {
        return waitUntil([&] { return replies() == expected; }, seconds);
    }

    HostEnv m_env;
    QString m_user;
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingDialogs m_dialogs;
    QString m_sqlError;
};

void TestHostOutage::initTestCase()
{
    REQUIRE_HOST(m_env);
    // runuser takes the postgres user's identity for the superuser's socket login.
    if (geteuid() != 0)
        QFAIL("These tests act on the host's database as its superuser through runuser: run them as root.");
    m_user = m_env.value(QStringLiteral("RXHOST_USER2")).toLower();
}

void TestHostOutage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialogs.messages.clear();
    IniFile ini(m_dir->filePath(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), library());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_user);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"),
                    encryptPassword(m_env.value(QStringLiteral("RXHOST_PASSWORD2"))));
    // The server keeps its queue pair on the host with what it holds; each case starts without one, so that
    // nothing an earlier case left is served or counted here.
    ibmi::HostSystem::setSignon(m_user, m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
    deleteQueuePair(m_env.address(), library(), queueNameFor(m_user));
}

void TestHostOutage::cleanup()
{
    // Whatever happened, the user signs on again for the tests after this one.
    if (!superuser(signOn(true)))
        qWarning("could not give the host user its sign-on back: %s", qPrintable(m_sqlError));
    m_dir.reset();
}

std::unique_ptr<ServerWindow> TestHostOutage::makeWindow()
{
    ServerOptions options;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    options.setupDialog = [] { return false; };
    return std::make_unique<ServerWindow>(options);
}

QString TestHostOutage::psqlCommand() const
{
    return QStringLiteral("runuser -u postgres -- psql -X -q -At -v ON_ERROR_STOP=1 -h %1 -p %2 -d %3")
        .arg(m_env.value(QStringLiteral("RXHOST_PG_SOCKET")), m_env.value(QStringLiteral("RXHOST_DB_PORT")),
             m_env.value(QStringLiteral("RXHOST_DB_NAME")));
}

bool TestHostOutage::superuser(const QString& statements, QString* output)
{
    QProcess psql;
    psql.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), psqlCommand()});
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

QString TestHostOutage::signOn(bool allowed) const
{
    // A host that takes no sessions for now, not a refused sign-on: the password is still checked (and
    // counted good), then the session is turned away for want of room ("too many connections"). A role made
    // NOLOGIN would be the host's text for a disabled profile, which no program may try again.
    const QString limit = allowed ? QStringLiteral("-1") : QStringLiteral("0");
    return QStringLiteral("ALTER ROLE \"%1\" CONNECTION LIMIT %3;\nALTER ROLE \"%2\" CONNECTION LIMIT %3;\n")
        .arg(m_user.toUpper(), m_user, limit);
}

QString TestHostOutage::dropSessions() const
{
    return QStringLiteral("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename IN ('%1', "
                          "'%2');\n")
        .arg(m_user.toUpper(), m_user);
}

QString TestHostOutage::sendRequest(const QString& program, const QString& parameter) const
{
    QString entry = QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, parameter);
    entry.replace(QLatin1Char('\''), QLatin1String("''"));
    return QStringLiteral("CALL qsys2.send_data_queue('%1', '%2', '%3');\n").arg(entry, queue(), library());
}

QStringList TestHostOutage::replies()
{
    QString out;
    if (!superuser(QStringLiteral("SELECT message_data FROM qsys2.data_queue_entries WHERE data_queue_library = '%1' "
                                  "AND data_queue_name = '%2' ORDER BY ordinal_position;")
                       .arg(library(), replyQueueName(queue())),
                   &out))
        return {QStringLiteral("psql failed: ") + m_sqlError};
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool TestHostOutage::readerWaits()
{
    QString out;
    superuser(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename IN ('%1', '%2') AND state = "
                             "'active' AND query ILIKE '%receive_data_queue%';")
                  .arg(m_user.toUpper(), m_user),
              &out);
    return out.trimmed().toInt() > 0;
}

bool TestHostOutage::waitUntil(const std::function<bool()>& condition, int seconds)
{
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

void TestHostOutage::ensureKeepsWhatIsThereAndCreatesWhatIsMissing_data()
{
    QTest::addColumn<bool>("requestGone");
    QTest::addColumn<bool>("replyGone");
    QTest::addRow("both there") << false << false;
    QTest::addRow("request queue gone") << true << false;
    QTest::addRow("reply queue gone") << false << true;
    QTest::addRow("both gone") << true << true;
}

void TestHostOutage::ensureKeepsWhatIsThereAndCreatesWhatIsMissing()
{
    QFETCH(bool, requestGone);
    QFETCH(bool, replyGone);
    const QString name = QStringLiteral("TMQOUTAGE");
    const QString host = m_env.address();
    ibmi::HostSystem::setSignon(m_user, m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
    createQueuePair(host, library(), name);
    writeRequestQueue(QByteArrayLiteral("\xC1"));
    writeReplyQueue(QByteArrayLiteral("\xC2"));
    const auto remove = [&](const QString& queueName) {
        ibmi::DataQueue queue;
        queue.setSystem(hostState().requestQueue()->system_());
        queue.setLibraryName(library());
        queue.setQueueName(queueName);
        queue.Delete();
    };
    if (requestGone)
        remove(name);
    if (replyGone)
        remove(replyQueueName(name));

    QCOMPARE(ensureQueuePair(host, library(), name), requestGone);
    // A queue that was there keeps its entry; a created one is empty; both have their attributes.
    QString state;
    QVERIFY2(superuser(QStringLiteral("SELECT data_queue_name, maximum_message_length, sequence, current_messages FROM "
                                      "qsys2.data_queue_info WHERE data_queue_library = '%1' AND data_queue_name IN "
                                      "('%2', '%3') ORDER BY data_queue_name;")
                           .arg(library(), name, replyQueueName(name)),
                       &state),
             qPrintable(m_sqlError));
    QCOMPARE(state.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("%1|8192|*FIFO|%2").arg(name).arg(requestGone ? 0 : 1),
                          QStringLiteral("%1|64512|*FIFO|%2").arg(replyQueueName(name)).arg(replyGone ? 0 : 1)}));
    // The new objects work: the request queue gives its entry back.
    if (!requestGone)
        QCOMPARE(readRequestQueue(0), QByteArrayLiteral("\xC1"));
    deleteQueuePair(host, library(), name);
}

void TestHostOutage::droppedConnectionLosesNoWaitingRequest()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("step"), QStringLiteral("echo \"$1\" >> %1").arg(trace));
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));

    // Three requests arrive together with the end of the server's sessions: they wait in the request queue
    // when the reader's read fails.
    QVERIFY2(superuser(QStringLiteral("BEGIN;\n") + sendRequest(program, QStringLiteral("1")) +
                       sendRequest(program, QStringLiteral("2")) + sendRequest(program, QStringLiteral("3")) +
                       dropSessions() + QStringLiteral("COMMIT;\n")),
             qPrintable(m_sqlError));

    const QStringList answered(3, QStringLiteral("Process Terminated"));
    waitForReplies(answered, kEventWaitSeconds);
    QCOMPARE(replies(), answered);
    QCOMPARE(QString::fromUtf8(readBytes(trace)), QStringLiteral("1\n2\n3\n"));
    QTest::qWait(500);
    QCOMPARE(replies(), answered); // once each, and no "Process Error" for the read error
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QStringLiteral("Reading the request queue failed: ")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Process Error")), qPrintable(log));
    QVERIFY(w->serverStarted());
    QVERIFY(w->readerRunning());
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
}

void TestHostOutage::requestsWrittenWhileTheHostIsAwayAreAnsweredWhenItIsBack()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("step"), QStringLiteral("echo \"$1\" >> %1").arg(trace));
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));

    QVERIFY2(superuser(signOn(false) + dropSessions()), qPrintable(m_sqlError));
    QTRY_VERIFY_WITH_TIMEOUT(logOf(*w).contains(QStringLiteral("The host does not answer: ")),
                             kEventWaitSeconds * 1000);
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1")) + sendRequest(program, QStringLiteral("2"))),
             qPrintable(m_sqlError));
    // The reader tries again meanwhile, without a word more in the log, and the server stays started.
    QTest::qWait(QueueReader::kRecoverySeconds * 1000 + 500);
    QVERIFY(w->serverStarted());
    QVERIFY(w->readerRunning());
    QCOMPARE(logOf(*w).count(QStringLiteral("The host does not answer: ")), 1);
    QCOMPARE(replies(), QStringList());

    QVERIFY2(superuser(signOn(true)), qPrintable(m_sqlError));
    const QStringList answered(2, QStringLiteral("Process Terminated"));
    waitForReplies(answered, kEventWaitSeconds);
    QCOMPARE(replies(), answered);
    QCOMPARE(QString::fromUtf8(readBytes(trace)), QStringLiteral("1\n2\n"));
    QTest::qWait(500);
    QCOMPARE(replies(), answered);
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QueueReader::hostBackNotice()), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Process Error")), qPrintable(log));
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
}

void TestHostOutage::stopWhileTheHostIsAwayEndsTheReader()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
    QVERIFY2(superuser(signOn(false) + dropSessions()), qPrintable(m_sqlError));
    QTRY_VERIFY_WITH_TIMEOUT(logOf(*w).contains(QStringLiteral("The host does not answer: ")),
                             kEventWaitSeconds * 1000);

    // No "QUIT" reaches the host; the stop ends the reader all the same, without a message box.
    QElapsedTimer stopping;
    stopping.start();
    w->onStartClicked();
    qInfo("the stop took %lld ms", stopping.elapsed());
    QVERIFY(!w->serverStarted());
    QVERIFY(!w->readerRunning());
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    QVERIFY2(logOf(*w).contains(QStringLiteral("the reader was ended without it")), qPrintable(logOf(*w)));

    // Back on the host, the server starts again and reads.
    QVERIFY2(superuser(signOn(true)), qPrintable(m_sqlError));
    w->onStartClicked();
    QVERIFY(w->serverStarted());
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
}

void TestHostOutage::replyIsWrittenOnceTheHostIsBack()
{
    // The request itself takes the host away: its reply cannot be written when it ends.
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program = writeAllowedScript(
        m_dir->path(), QStringLiteral("away"),
        QStringLiteral("if [ \"$1\" = 1 ]; then %1 >/dev/null <<'SQL'\n%2%3SQL\nfi\necho \"$1\" >> %4")
            .arg(psqlCommand(), signOn(false), dropSessions(), trace));
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));

    // Once the failed write is logged, the host comes back (this runs while the server waits to try again).
    QTimer back;
    back.setInterval(100);
    connect(&back, &QTimer::timeout, this, [&] {
        if (!logOf(*w).contains(QStringLiteral("Writing the reply \"Process Terminated\" failed: ")))
            return;
        back.stop();
        if (!superuser(signOn(true)))
            qWarning("could not give the host user its sign-on back: %s", qPrintable(m_sqlError));
    });
    back.start();

    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1"))), qPrintable(m_sqlError));
    waitForReplies(QStringList{QStringLiteral("Process Terminated")}, kEventWaitSeconds);
    QCOMPARE(replies(), QStringList{QStringLiteral("Process Terminated")});
    QVERIFY(!back.isActive());
    // The host has the reply a moment before the window hears of it from the thread that wrote it.
    QTRY_VERIFY2_WITH_TIMEOUT(logOf(*w).contains(QStringLiteral("The reply \"Process Terminated\" was written.")),
                              qPrintable(logOf(*w)), kEventWaitMs);
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));

    // Reading went on after the reply.
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("2"))), qPrintable(m_sqlError));
    waitForReplies(QStringList(2, QStringLiteral("Process Terminated")), kEventWaitSeconds);
    QCOMPARE(replies(), QStringList(2, QStringLiteral("Process Terminated")));
    QCOMPARE(QString::fromUtf8(readBytes(trace)), QStringLiteral("1\n2\n"));
}

qint64 TestHostOutage::readerBackend()
{
    QString out;
    superuser(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename IN ('%1', '%2') AND state = 'active' AND "
                             "query ILIKE '%receive_data_queue%' ORDER BY backend_start DESC LIMIT 1;")
                  .arg(m_user.toUpper(), m_user),
              &out);
    return out.trimmed().toLongLong();
}

void TestHostOutage::frozenReadIsGivenUpAndTheServerEndsWhileTheHostHangs()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("step"), QStringLiteral("echo \"$1\" >> %1").arg(trace));
    QList<qint64> frozen;
    const auto thaw = thawedAtEnd(frozen);
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));

    // The session that waits in the read stops answering, as a frozen host job would.
    const qint64 first = readerBackend();
    QVERIFY(first > 0);
    QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
    frozen << first;
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1"))), qPrintable(m_sqlError));
    QVERIFY(waitForReplies(QStringList{QStringLiteral("Process Terminated")}, kEventWaitSeconds));
    QVERIFY2(logOf(*w).contains(QStringLiteral("has not returned for")), qPrintable(logOf(*w)));
    QCOMPARE(QString::fromUtf8(readBytes(trace)), QStringLiteral("1\n"));

    // The new reader's session freezes too; the server still ends.
    QVERIFY(waitUntil([&] { return readerBackend() > 0 && readerBackend() != first; }, kEventWaitSeconds));
    const qint64 second = readerBackend();
    QCOMPARE(::kill(static_cast<pid_t>(second), SIGSTOP), 0);
    frozen << second;
    QElapsedTimer ending;
    ending.start();
    w->close();
    w.reset();
    qInfo("the server ended %lld ms after the close", ending.elapsed());
    QString left;
    QVERIFY2(superuser(QStringLiteral("SELECT count(*) FROM qsys2.data_queue_info WHERE data_queue_library = '%1' AND "
                                      "data_queue_name IN ('%2', '%3');")
                           .arg(library(), queue(), replyQueueName(queue())),
                       &left),
             qPrintable(m_sqlError));
    // It stays for the host job.
    QCOMPARE(left.trimmed(), QStringLiteral("2"));
}

void TestHostOutage::cancelledSetupLeavesTheSignOnAsItWas()
{
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("step"), QStringLiteral("echo \"$1\" >> %1").arg(trace));
    ServerOptions options;
    options.programDir = m_dir->path();
    options.dialogs = &m_dialogs;
    // The user types a wrong password into the dialog (its lists sign on with it), then cancels.
    options.setupDialog = [this] {
        ibmi::HostSystem::setSignon(m_user, QStringLiteral("not the password"));
        return false;
    };
    auto w = std::make_unique<ServerWindow>(options);
    w->show();
    QVERIFY(w->serverStarted());
    w->onSetupChosen();
    QVERIFY(!w->serverStarted());
    w->onStartClicked();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1"))), qPrintable(m_sqlError));
    QVERIFY(waitForReplies(QStringList{QStringLiteral("Process Terminated")}, kEventWaitSeconds));
    QVERIFY2(!logOf(*w).contains(QStringLiteral("The host does not answer")), qPrintable(logOf(*w)));
}

void TestHostOutage::hostAwayAtStartIsTriedAgainWithoutAskingAnyone()
{
    // The host's database takes no sessions until it is put back, as during the host's maintenance. It is
    // switched from the maintenance database, since no session reaches the host's own meanwhile.
    const auto allowSessions = [this](bool allowed) {
        const QString database = m_env.value(QStringLiteral("RXHOST_DB_NAME"));
        QProcess psql;
        psql.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    psqlCommand().replace(QStringLiteral(" -d ") + database, QStringLiteral(" -d postgres"))});
        psql.write(QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS %2;\n")
                       .arg(database, allowed ? QStringLiteral("true") : QStringLiteral("false"))
                       .toUtf8());
        psql.closeWriteChannel();
        return psql.waitForFinished(30000) && psql.exitCode() == 0;
    };
    QVERIFY(allowSessions(false));
    const auto restore = qScopeGuard([&] { allowSessions(true); });
    const QString trace = m_dir->filePath(QStringLiteral("trace"));
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("step"), QStringLiteral("echo \"$1\" >> %1").arg(trace));

    auto w = makeWindow();
    w->show();
    // No box, no setup dialog: the log and the status line say it, and the server counts as started.
    const QString log = logOf(*w);
    QVERIFY2(log.contains(QStringLiteral("cannot be reached")), qPrintable(log));
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    QCOMPARE(w->server().registration(), Registration::Outcome::HostAway);
    QVERIFY(w->serverStarted());
    QVERIFY(!w->readerRunning());

    // The host comes back; the registration follows by itself, then reading and a served request.
    QVERIFY(allowSessions(true));
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
    QCOMPARE(w->server().registration(), Registration::Outcome::Done);
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1"))), qPrintable(m_sqlError));
    QVERIFY(waitForReplies(QStringList{QStringLiteral("Process Terminated")}, kEventWaitSeconds));
    QVERIFY2(logOf(*w).contains(QStringLiteral("answers: the server registered")), qPrintable(logOf(*w)));
    QCOMPARE(logOf(*w).count(QStringLiteral("cannot be reached")), 1);
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
}

void TestHostOutage::replyWhoseQueueWasDeletedIsStillWritten()
{
    // An operator deletes the reply queue while the request runs.
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("cleanup"),
                           QStringLiteral("%1 >/dev/null <<'SQL'\nCALL qsys2.qcmdexc('DLTDTAQ DTAQ(%2/%3)');\nSQL\n")
                               .arg(psqlCommand(), library(), replyQueueName(queue())));
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
    QVERIFY2(superuser(sendRequest(program, QStringLiteral("1"))), qPrintable(m_sqlError));
    QVERIFY(waitForReplies(QStringList{QStringLiteral("Process Terminated")}, kEventWaitSeconds));
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
}

void TestHostOutage::exitWhileTheDatabaseIsFrozenEndsAndSaysWhatItWaitedFor()
{
    QList<qint64> frozen;
    const auto thaw = thawedAtEnd(frozen);
    auto w = makeWindow();
    w->show();
    QVERIFY(waitUntil([this] { return readerWaits(); }, kEventWaitSeconds));
    QStringList ending;
    connect(&w->server(), &QueueServer::logLine, this, [&ending](const QString& line) { ending << line; });

    // Every session of the server stops answering, as a frozen host database would.
    QString pids;
    QVERIFY2(superuser(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename IN ('%1', '%2');")
                           .arg(m_user.toUpper(), m_user),
                       &pids),
             qPrintable(m_sqlError));
    for (const QString& pid : pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QCOMPARE(::kill(static_cast<pid_t>(pid.toLongLong()), SIGSTOP), 0);
        frozen << pid.toLongLong();
    }
    QVERIFY(!frozen.isEmpty());

    QElapsedTimer ending_;
    ending_.start();
    w->close();
    w.reset();
    qInfo("the server ended %lld ms after Exit with its database frozen", ending_.elapsed());
    const QString log = ending.join(QLatin1Char('\n'));
    // Each step says what it waited for, the reader's and the queue pair's included; no box was shown.
    QVERIFY2(log.contains(QStringLiteral("Ending: the reader")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Ending: the queue pair")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("\"QUIT\" could not be written")), qPrintable(log));
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
}

TM_TEST_MAIN(TestHostOutage)
#include "tst_HostOutage.moc"
