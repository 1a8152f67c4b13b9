#include "queuewarden/core/Instances.h"
#include "support/TestMain.h"

#include <QtTest>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The per-user lock against real processes: a second holder is refused, a process that only carries the name
// is not, and a holder that dies lets go.
class TestInstances : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderIsRefusedUntilTheFirstLetsGo();
    void processThatOnlyTakesTheNameBlocksNothing();
    void lockOfAKilledProcessIsFreeAndNotInherited();

private:
    QTemporaryDir m_dir;
};

void TestInstances::secondHolderIsRefusedUntilTheFirstLetsGo()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("state/Queuewarden.lock"));
    auto first = std::make_unique<InstanceLock>(path);
    QVERIFY(first->acquire());
    InstanceLock second(path);
    QVERIFY(!second.acquire());
    QVERIFY2(second.error().isEmpty(), qPrintable(second.error()));
    first.reset();
    QVERIFY(second.acquire());
}

void TestInstances::processThatOnlyTakesTheNameBlocksNothing()
{
    // As any local user can: a process started under the server's name.
    QProcess named;
    named.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exec -a Queuewarden sleep 30")});
    QVERIFY(named.waitForStarted());
    InstanceLock lock(m_dir.filePath(QStringLiteral("named/Queuewarden.lock")));
    QVERIFY(lock.acquire());
    named.kill();
    named.waitForFinished();
}

void TestInstances::lockOfAKilledProcessIsFreeAndNotInherited()
{
    const QString path = m_dir.filePath(QStringLiteral("killed/Queuewarden.lock"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Another process holds the lock and is killed hard: the kernel lets go.
    QProcess holder;
    holder.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("exec 9>\"%1\"; flock -n 9 || exit 3; echo held; sleep 30").arg(path)});
    QVERIFY(holder.waitForStarted());
    QByteArray said;
    QTRY_VERIFY((said += holder.readAllStandardOutput()).contains("held") || holder.state() != QProcess::Running);
    QCOMPARE(holder.state(), QProcess::Running);
    auto lock = std::make_unique<InstanceLock>(path);
    QVERIFY(!lock->acquire());
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QTRY_VERIFY(lock->acquire());

    // A program started while the lock is held does not keep it once the holder is gone (as a server's
    // started program outlives a crashed server).
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    lock.reset();
    InstanceLock next(path);
    QVERIFY(next.acquire());
    child.kill();
    child.waitForFinished();
}

TM_TEST_MAIN(TestInstances)
#include "tst_Instances.moc"
