#include "shared/office/OfficeProfile.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Leftovers of killed offices are recognised by the owning process id in their names.
class TestOfficeProfile : public QObject
{
    Q_OBJECT

private slots:
    void namesCarryTheOwningProcess();
    void leftoversOfEndedProcessesGoAndThoseOfRunningOnesStay();

private:
    QString profileOf(const QString& folder, qint64 pid)
    {
        return QStringLiteral("%1/rxbook-office-%2-a1B2c3").arg(folder).arg(pid);
    }
    QString pipeOf(const QString& folder, qint64 pid)
    {
        return QStringLiteral("%1/OSL_PIPE_%2_rxbook_%3_0f1e2d3c").arg(folder).arg(::getuid()).arg(pid);
    }
    // A socket file named like an office's second socket, bound and left behind as a killed office leaves it.
    QString ipcSocketIn(const QString& folder, const QString& hash)
    {
        const QString path = QStringLiteral("%1/OSL_PIPE_%2_SingleOfficeIPC_%3").arg(folder).arg(::getuid()).arg(hash);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (name.size() >= qsizetype(sizeof address.sun_path))
            return {};
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound ? path : QString();
    }
};

void TestOfficeProfile::namesCarryTheOwningProcess()
{
    const qint64 pid = QCoreApplication::applicationPid();
    QCOMPARE(officeprofile::folderTemplate(QStringLiteral("/t")),
             QStringLiteral("/t/rxbook-office-%1-XXXXXX").arg(pid));
    const QString pipe = officeprofile::pipeFile(QStringLiteral("/t"), officeprofile::pipeName());
    QVERIFY2(pipe.startsWith(QStringLiteral("/t/OSL_PIPE_%1_rxbook_%2_").arg(::getuid()).arg(pid)), qPrintable(pipe));
    QVERIFY(officeprofile::pipeName() != officeprofile::pipeName());
}

void TestOfficeProfile::leftoversOfEndedProcessesGoAndThoseOfRunningOnesStay()
{
    QTemporaryDir temp;
    QTemporaryDir pipes;
    QVERIFY(temp.isValid() && pipes.isValid());

    // A process that has ended (its id is not reused within this test) and one that runs.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    QVERIFY(ended.waitForStarted(30000));
    const qint64 deadPid = ended.processId();
    QVERIFY(ended.waitForFinished(30000));
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QVERIFY(running.waitForStarted(30000));
    const qint64 livePid = running.processId();

    // The profile of a program killed mid-run, with the office's files and lock in it.
    const QString deadProfile = profileOf(temp.path(), deadPid);
    QVERIFY(QDir().mkpath(deadProfile + QStringLiteral("/user/tmp")));
    QFile lock(deadProfile + QStringLiteral("/user/.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();
    // Its office's second socket, noted in the profile, goes with it; a note that names anything else (a file
    // outside the pipe folders) removes nothing.
    const QString deadIpcSocket = ipcSocketIn(pipes.path(), QStringLiteral("dead"));
    QVERIFY(!deadIpcSocket.isEmpty());
    QVERIFY(officeprofile::noteIpcSocket(deadProfile, deadIpcSocket));
    const QString strangerSocket = ipcSocketIn(temp.path(), QStringLiteral("stranger"));
    QVERIFY(!strangerSocket.isEmpty());
    const QString liveProfile = profileOf(temp.path(), livePid);
    const QString ownProfile = profileOf(temp.path(), QCoreApplication::applicationPid());
    // Named like a profile, but without a process id: not ours to judge.
    const QString unknownFolder = temp.filePath(QStringLiteral("rxbook-office-Ab12Cd"));
    for (const QString& folder : {liveProfile, ownProfile, unknownFolder})
        QVERIFY(QDir().mkpath(folder));
    const QString deadPipe = pipeOf(pipes.path(), deadPid);
    const QString livePipe = pipeOf(pipes.path(), livePid);
    for (const QString& file : {deadPipe, livePipe}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    const QString liveIpcSocket = ipcSocketIn(pipes.path(), QStringLiteral("live"));
    QVERIFY(officeprofile::noteIpcSocket(liveProfile, liveIpcSocket));
    const QString strangerProfile = profileOf(temp.path(), deadPid) + QStringLiteral("x");
    QVERIFY(QDir().mkpath(strangerProfile));
    QVERIFY(officeprofile::noteIpcSocket(strangerProfile, strangerSocket));

    QCOMPARE(officeprofile::removeStale(temp.path(), {pipes.path()}), 3);
    QVERIFY(!QFileInfo::exists(deadProfile));
    QVERIFY(!QFileInfo::exists(deadPipe));
    QVERIFY(!QFileInfo::exists(deadIpcSocket));
    QVERIFY(QFileInfo::exists(strangerSocket));
    for (const QString& kept : {liveProfile, ownProfile, unknownFolder, livePipe, liveIpcSocket})
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));

    // Once its process has ended, the other one's leftovers go too.
    running.kill();
    QVERIFY(running.waitForFinished(30000));
    QCOMPARE(officeprofile::removeStale(temp.path(), {pipes.path()}), 2);
    QVERIFY(!QFileInfo::exists(liveProfile));
    QVERIFY(!QFileInfo::exists(livePipe));
    QVERIFY(!QFileInfo::exists(liveIpcSocket));
}

TM_TEST_GUILESS_MAIN(TestOfficeProfile)
#include "tst_OfficeProfile.moc"
