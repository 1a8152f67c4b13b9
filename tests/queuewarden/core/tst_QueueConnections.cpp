// The queue pair's connections against the simulated host: how a read ends, what replacing the pair closes,
// and that writes never wait for a recovery. The host is acted on directly in its database as the PostgreSQL
// superuser (through runuser, so run as root): locks that hold a host call, a frozen server job.
#include "queuewarden/core/QueuePair.h"
#include "queuewarden/core/ServerQueues.h"
#include "shared/core/UserError.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

const QString kLibrary = QStringLiteral("COUDATA");
constexpr int kShortWaitSeconds = 1;
// How long a lock taken by the test holds a host call at most, should the test fail to release it: longer
// than any wait of the test, so that no lock runs out while a step waits for its outcome.
constexpr int kLockHoldSeconds = 2 * kEventWaitSeconds;
// How long the frozen backend is watched past the read's time limit before it is thawed.
constexpr int kFrozenWatchSeconds = 8;
constexpr int kPsqlMs = 30000;
const QString kLockerName = QStringLiteral("tm_test_locker");

QByteArray hostText(const QString& text)
{
    return ibmi::StringConverter().ToBytes(text);
}

// The exception `f` throws, as its text and whether it is a read time-out; empty when it throws nothing.
struct Failure
{
    QString text;
    bool typedTimeout = false;
    bool thrown = false;
};
template <typename F> Failure failureOf(F&& f)
{
    try {
        f();
    } catch (const UserError& e) {
        return {e.text(), isReadTimeout(e), true};
    }
    return {};
}

// Local ports of this process's TCP connections to address:port (from its socket descriptors).
QSet<int> localPortsTo(const QString& address, int port)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(QLatin1Char('['), 1).chopped(1));
    }
    // /proc/net/tcp writes the address as a little-endian hex word
    const QStringList octets = address.split(QLatin1Char('.'));
    QString remote;
    for (int i = octets.size() - 1; i >= 0; --i)
        remote += QStringLiteral("%1").arg(octets[i].toInt(), 2, 16, QLatin1Char('0')).toUpper();
    remote += QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QSet<int> ports;
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (f.size() > 9 && f[2] == remote && f[3] == QLatin1String("01") && inodes.contains(f[9]))
            ports.insert(f[1].section(QLatin1Char(':'), 1).toInt(nullptr, 16));
    }
    return ports;
}

// Continues a stopped process whatever way the test leaves the scope.
struct ThawGuard
{
    pid_t pid = 0;
    ~ThawGuard()
    {
        if (pid > 0)
            ::kill(pid, SIGCONT);
    }
};

} // namespace

class TestQueueConnections : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    QString m_sqlError;
    std::unique_ptr<QProcess> m_locker;

    int hostPort() const { return m_env.value(QStringLiteral("RXHOST_DB_PORT")).toInt(); }
    QString psqlCommand() const
    {
        return QStringLiteral("runuser -u postgres -- psql -X -q -At -v ON_ERROR_STOP=1 -h %1 -p %2 -d %3")
            .arg(m_env.value(QStringLiteral("RXHOST_PG_SOCKET")), m_env.value(QStringLiteral("RXHOST_DB_PORT")),
                 m_env.value(QStringLiteral("RXHOST_DB_NAME")));
    }
    // Runs statements as the superuser; the output, or a null string (reason in m_sqlError) when psql failed.
    QString superuser(const QString& statements)
    {
        QProcess psql;
        psql.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), psqlCommand()});
        psql.write(statements.toUtf8());
        psql.closeWriteChannel();
        if (!psql.waitForFinished(kPsqlMs) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
            m_sqlError = QString::fromUtf8(psql.readAllStandardError()) + psql.errorString();
            return QString();
        }
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }
    // Holds `lockStatement` in a superuser session until releaseLock() (or kLockHoldSeconds); true once held.
    bool holdLock(const QString& lockStatement)
    {
        m_locker = std::make_unique<QProcess>();
        m_locker->start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("PGAPPNAME=%1 %2").arg(kLockerName, psqlCommand())});
        m_locker->write(QStringLiteral("BEGIN;\n%1;\nSELECT 'held';\nSELECT pg_sleep(%2);\nCOMMIT;\n")
                            .arg(lockStatement)
                            .arg(kLockHoldSeconds)
                            .toUtf8());
        m_locker->closeWriteChannel();
        const QDeadlineTimer deadline(kEventWaitMs);
        while (!m_locker->readAllStandardOutput().contains("held")) {
            if (deadline.hasExpired() || m_locker->state() == QProcess::NotRunning)
                return false;
            m_locker->waitForReadyRead(100);
        }
        return true;
    }
    void releaseLock()
    {
        if (!m_locker)
            return;
        superuser(QStringLiteral("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE "
                                 "application_name = '%1';")
                      .arg(kLockerName));
        m_locker->waitForFinished(kPsqlMs);
        m_locker.reset();
    }
    // The host's sessions of this process (its connections as the host counts them).
    int hostSessionsOfThisProcess()
    {
        const QSet<int> ports = localPortsTo(m_env.address(), hostPort());
        if (ports.isEmpty())
            return 0;
        QStringList list;
        for (int p : ports)
            list << QString::number(p);
        return superuser(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE client_port IN (%1);")
                             .arg(list.join(QLatin1Char(','))))
            .toInt();
    }
    // The server process serving this process's waiting read; 0 when none is seen within the bound.
    pid_t waitingReadBackend()
    {
        const QDeadlineTimer deadline(kEventWaitMs);
        while (!deadline.hasExpired()) {
            QStringList ports;
            for (int p : localPortsTo(m_env.address(), hostPort()))
                ports << QString::number(p);
            if (!ports.isEmpty()) {
                const QString pid = superuser(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE client_port IN "
                                                             "(%1) AND state = 'active' AND query ILIKE "
                                                             "'%receive_data_queue%' LIMIT 1;")
                                                  .arg(ports.join(QLatin1Char(','))));
                if (pid.toInt() > 0)
                    return pid.toInt();
            }
            QThread::msleep(100);
        }
        return 0;
    }
    std::shared_ptr<ibmi::DataQueue> queueAs(const QString& user, const QString& password, const QString& name)
    {
        auto system = std::make_shared<ibmi::HostSystem>();
        system->Define(m_env.dataSource());
        system->setUserID(user);
        system->setPassword(password);
        auto queue = std::make_shared<ibmi::DataQueue>();
        queue->setSystem(system);
        queue->setLibraryName(kLibrary);
        queue->setQueueName(name);
        return queue;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        if (geteuid() != 0)
            QFAIL("These tests act on the host's database as its superuser through runuser: run them as root.");
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
    }

    void cleanup() { releaseLock(); }

    void onlyAReadThatWaitedInVainIsATimeout_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("goodPassword");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<bool>("nullRow"); // the host ends a wait that ran out with a row of NULLs
        QTest::addColumn<bool>("timeout");
        QTest::addRow("nothing arrived: no row") << QString() << true << QStringLiteral("TSTQ6017") << false << true;
        QTest::addRow("nothing arrived: a row of NULLs")
            << QString() << true << QStringLiteral("TSTQ6017") << true << true;
        QTest::addRow("user RX6017 cannot sign on")
            << QStringLiteral("RX6017") << false << QStringLiteral("TSTQ6017") << false << false;
        QTest::addRow("queue TSTQ6017X is not there")
            << QString() << true << QStringLiteral("TSTQ6017X") << false << false;
    }
    void onlyAReadThatWaitedInVainIsATimeout()
    {
        QFETCH(QString, user);
        QFETCH(bool, goodPassword);
        QFETCH(QString, queue);
        QFETCH(bool, nullRow);
        QFETCH(bool, timeout);
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQ6017"));
        if (nullRow)
            QVERIFY2(superuser(QStringLiteral("UPDATE qsys2.tm_dtaq SET timeout_null_row = true WHERE library = '%1' "
                                              "AND name = 'TSTQ6017';\nSELECT 'marked';")
                                   .arg(kLibrary)) == QLatin1String("marked"),
                     qPrintable(m_sqlError));
        const auto reader = queueAs(user.isEmpty() ? m_env.user() : user,
                                    goodPassword ? m_env.password() : QStringLiteral("not-the-password"), queue);
        const Failure failure = failureOf([&] { reader->Read(kShortWaitSeconds); });
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQ6017"));
        QVERIFY(failure.thrown);
        // every case names 6017 somewhere in its text: only the type tells them apart
        QVERIFY2(failure.text.contains(QLatin1String("6017")), qPrintable(failure.text));
        QCOMPARE(failure.typedTimeout, timeout);
    }

    // As on IBM i, the query time-out never ends a statement that runs (here: waits for a lock): the read goes
    // on past its limit, and only the server's own watch (QueueServer's overdue read) gives it up.
    void aHeldReadIsNotEndedByTheQueryTimeOut()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQSLOW"));
        QVERIFY2(holdLock(QStringLiteral("LOCK TABLE qsys2.tm_dtaq_entry IN ACCESS EXCLUSIVE MODE")),
                 qPrintable(m_sqlError));
        Failure failure;
        std::unique_ptr<QThread> reader(
            QThread::create([&] { failure = failureOf([] { readRequestQueue(kShortWaitSeconds); }); }));
        reader->start();
        const bool endedWhileHeld = reader->wait(
            QDeadlineTimer(std::chrono::seconds{ibmi::readTimeLimitSeconds(kShortWaitSeconds) + kFrozenWatchSeconds}));
        releaseLock();
        QVERIFY(reader->wait(QDeadlineTimer(kEventWaitMs)));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQSLOW"));
        QVERIFY2(!endedWhileHeld, "the query time-out ended a read that waited for a lock");
        // Released, the read ends as a read that found nothing.
        QVERIFY(failure.thrown);
        QVERIFY2(failure.typedTimeout, qPrintable(failure.text));
    }

    // The server job under a waiting read is frozen (SIGSTOP): neither the query time-out (which bounds no
    // running statement, as on IBM i) nor keepalive (the host's kernel still answers) can end the read while it
    // is frozen; the server's own watch gives such a read up. What the test asserts is how it ends once thawed:
    // as the host's read ends, with nothing found, within the bound.
    void aReadWhoseServerJobFreezesEndsAsAFailureOnceThawed()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFRZ"));
        Failure failure;
        std::atomic<bool> ended{false};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            failure = failureOf([] { readRequestQueue(kShortWaitSeconds + 2); });
            ended = true;
        }));
        reader->start();
        ThawGuard thaw;
        thaw.pid = waitingReadBackend();
        QVERIFY2(thaw.pid > 0, "the read's server job was not found");
        QVERIFY(::kill(thaw.pid, SIGSTOP) == 0);
        const bool endedWhileFrozen = reader->wait(QDeadlineTimer(
            std::chrono::seconds{ibmi::readTimeLimitSeconds(kShortWaitSeconds + 2) + kFrozenWatchSeconds}));
        qInfo("frozen server job: the read %s while it was frozen",
              endedWhileFrozen ? "ended" : "did not end past its time limit");
        ::kill(thaw.pid, SIGCONT);
        thaw.pid = 0;
        QVERIFY(reader->wait(QDeadlineTimer(kEventWaitMs)));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFRZ"));
        QVERIFY(ended);
        qInfo("after the thaw: %s", qPrintable(failure.thrown ? failure.text : QStringLiteral("an entry")));
        QVERIFY(failure.thrown);
        QVERIFY2(failure.typedTimeout, qPrintable(failure.text));
    }

    void replacingThePairClosesAnotherThreadsIdleConnection()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQCONN"));
        const auto old = hostState().requestQueue()->system_();
        QSemaphore written;
        QSemaphore finish;
        QString writeFailure;
        // the writer stays alive with its connection idle: its end would close the connection anyway
        std::unique_ptr<QThread> writer(QThread::create([&] {
            writeFailure = failureOf([] { writeReplyQueue(hostText(QStringLiteral("Process Terminated"))); }).text;
            written.release();
            finish.tryAcquire(1, kEventWaitMs);
        }));
        writer->start();
        QVERIFY(written.tryAcquire(1, kEventWaitMs));
        QVERIFY2(writeFailure.isEmpty(), qPrintable(writeFailure));
        QCOMPARE(old->openConnectionCount(), 2); // this thread's and the writer's
        const int sessionsBefore = hostSessionsOfThisProcess();

        ensureQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQCONN"));
        QCOMPARE(old->openConnectionCount(), 0);
        QCOMPARE(hostState().requestQueue()->system_()->openConnectionCount(), 1); // the ensure's own
        // the host sees both old sessions gone and the new one open
        const int sessionsAfter = hostSessionsOfThisProcess();
        finish.release();
        QVERIFY(writer->wait(kEventWaitMs));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQCONN"));
        QCOMPARE(sessionsAfter, sessionsBefore - 1);
    }

    void aBusyConnectionIsClosedByItsThreadWhenItsReadReturns()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQBUSY"));
        const auto old = hostState().requestQueue()->system_();
        old->disconnectThread(); // only the reader's connection is left
        Failure failure;
        std::unique_ptr<QThread> reader(
            QThread::create([&] { failure = failureOf([] { readRequestQueue(kShortWaitSeconds + 2); }); }));
        reader->start();
        QVERIFY2(waitingReadBackend() > 0, "the read's server job was not found");
        ensureQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQBUSY"));
        QCOMPARE(old->openConnectionCount(), 1); // in use: left to its thread
        QVERIFY(reader->wait(kEventWaitMs));
        QVERIFY2(failure.typedTimeout, qPrintable(failure.text));
        QCOMPARE(old->openConnectionCount(), 0); // closed by the reader as its read returned
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQBUSY"));
    }

    void aWriteGoesThroughWhileARecoveryWaitsForTheHost()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRECV"));
        // the recovery has to create the missing reply queue, and creating one waits for the lock; SHARE
        // blocks the insert of a new queue but not a write's look at the existing ones
        superuser(QStringLiteral("CALL qsys2.qcmdexc('DLTDTAQ DTAQ(%1/TSTQRECVO)');").arg(kLibrary));
        QVERIFY2(holdLock(QStringLiteral("LOCK TABLE qsys2.tm_dtaq IN SHARE MODE")), qPrintable(m_sqlError));
        Failure recoveryFailure;
        std::unique_ptr<QThread> recovery(QThread::create([&] {
            recoveryFailure =
                failureOf([this] { ensureQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRECV")); });
        }));
        recovery->start();
        const QDeadlineTimer deadline(kEventWaitMs);
        while (superuser(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                        "AND query ILIKE '%qcmdexc%';"))
                   .toInt() == 0) {
            QVERIFY2(!deadline.hasExpired(), "the recovery never waited for the host");
            QThread::msleep(100);
        }
        Failure writeFailure;
        std::atomic<bool> written{false};
        std::unique_ptr<QThread> writer(QThread::create([&] {
            writeFailure = failureOf([] { writeRequestQueue(hostText(QStringLiteral("QUIT"))); });
            written = true;
        }));
        writer->start();
        const bool writeEndedDuringRecovery = writer->wait(kEventWaitMs);
        const bool recoveryStillWaits = recovery->isRunning();
        releaseLock();
        QVERIFY(recovery->wait(kEventWaitMs));
        QVERIFY(writer->wait(kEventWaitMs));
        const QString entries = superuser(QStringLiteral("SELECT count(*) FROM qsys2.data_queue_entries WHERE "
                                                         "data_queue_library = '%1' AND data_queue_name = 'TSTQRECV';")
                                              .arg(kLibrary));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRECV"));
        QVERIFY(writeEndedDuringRecovery);
        QVERIFY(recoveryStillWaits);
        QVERIFY2(!writeFailure.thrown, qPrintable(writeFailure.text));
        QVERIFY2(!recoveryFailure.thrown, qPrintable(recoveryFailure.text));
        QCOMPARE(entries, QStringLiteral("1"));
    }
};

TM_TEST_GUILESS_MAIN(TestQueueConnections)
#include "tst_QueueConnections.moc"
