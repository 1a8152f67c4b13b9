/*
 * Checks which user name the port key is built from and how ports are handed out through an INI
 * file shared by all users of a workstation. Most tests call allocatePort in this process on a
 * fresh file in a temporary folder. The concurrency test starts this same binary several times in
 * a child mode that main recognises by its arguments. The children report ready, wait for a common
 * go file and then allocate at the same time, after which the parent compares the printed ports
 * with the stored ones.
 */
#include "queuewarden/core/ServerPort.h"
#include "shared/core/IniFile.h"
#include "shared/process/ProcessSetup.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Port allocations each child process makes in concurrentServersGetDifferentPorts.
constexpr int kAllocationsPerProcess = 25;
constexpr int kProcesses = 3;

// Child mode of this binary: announce readiness, wait for the go file, then allocate ports for
// <prefix>0 .. <prefix>n-1 and print one port per line.
int allocateInChild(const QString& iniPath, const QString& prefix, int count, const QString& goFile)
{
    QTextStream out(stdout);
    // endl also flushes. Without that the word could stay in the buffer while the parent waits for
    // it and this process waits for the go file.
    out << "ready" << Qt::endl;
    // There is no time limit here. If the parent gives up early, destroying its QProcess kills the
    // child.
    while (!QFile::exists(goFile))
        QThread::usleep(200);
    try {
        IniFile ini(iniPath);
        for (int i = 0; i < count; ++i)
            out << allocatePort(ini, prefix + QString::number(i)) << Qt::endl;
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << Qt::endl;
        // The parent checks for exit code 0 and shows the error stream otherwise, so the exception
        // text ends up in the test report.
        return 2;
    }
    return 0;
}

} // namespace

class TestServerPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void userNameComesFromUserThenLognameThenAccount();
    void portsAreAllocatedPerUser();
    void unusableStoredPortIsReplacedOthersKept_data();
    void unusableStoredPortIsReplacedOthersKept();
    void concurrentServersGetDifferentPorts();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QByteArray m_user;
    QByteArray m_logname;
};

void TestServerPort::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
    // Saved before every test and put back in cleanup, because one test changes and removes both
    // variables for the whole process.
    m_user = qgetenv("USER");
    m_logname = qgetenv("LOGNAME");
}

void TestServerPort::cleanup()
{
    qputenv("USER", m_user);
    qputenv("LOGNAME", m_logname);
}

void TestServerPort::userNameComesFromUserThenLognameThenAccount()
{
    qputenv("USER", "operator");
    qputenv("LOGNAME", "other");
    QCOMPARE(workstationUserName(), QStringLiteral("operator"));
    QCOMPARE(portKey(), QStringLiteral("operatorPort"));
    // Each removal uncovers the next source: first LOGNAME, then the account of the effective
    // user.
    qunsetenv("USER");
    QCOMPARE(workstationUserName(), QStringLiteral("other"));
    qunsetenv("LOGNAME");
    const passwd* pw = ::getpwuid(::geteuid());
    QVERIFY(pw);
    QCOMPARE(workstationUserName(), QString::fromLocal8Bit(pw->pw_name));
}

void TestServerPort::portsAreAllocatedPerUser()
{
    IniFile ini(m_path);
    // An empty file starts at 27850. LastPort records the highest port given out, and the next
    // user gets that number plus one.
    QCOMPARE(allocatePort(ini, QStringLiteral("alicePort")), 27850);
    QCOMPARE(readBytes(m_path), QByteArray("[Connect]\nalicePort=27850\nLastPort=27850\n"));
    QCOMPARE(allocatePort(ini, QStringLiteral("bobPort")), 27851);
    const QByteArray afterBob = readBytes(m_path);
    QCOMPARE(afterBob, QByteArray("[Connect]\nalicePort=27850\nLastPort=27851\nbobPort=27851\n"));
    // A user with a port keeps it and nothing is written.
    QCOMPARE(allocatePort(ini, QStringLiteral("ALICEPORT")), 27850);
    // ALICEPORT found the entry alicePort, so keys match regardless of case. Comparing the whole
    // file also rules out a second key in the other spelling.
    QCOMPARE(readBytes(m_path), afterBob);
}

void TestServerPort::unusableStoredPortIsReplacedOthersKept_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("lastPortAfter");
    // LastPort is 27851 in every row, so a replacement is 27852 and moves LastPort along. A kept
    // value leaves LastPort at 27851.
    QTest::addRow("0 is replaced") << QByteArray("0") << 27852 << 27852;
    QTest::addRow("letters are replaced") << QByteArray("abc") << 27852 << 27852;
    QTest::addRow("70000 is kept") << QByteArray("70000") << 70000 << 27851;
    QTest::addRow("negative is kept") << QByteArray("-1") << -1 << 27851;
}

void TestServerPort::unusableStoredPortIsReplacedOthersKept()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    QFETCH(int, lastPortAfter);
    writeBytes(m_path, "[Connect]\r\nalicePort=" + stored + "\r\nLastPort=27851\r\n");
    IniFile ini(m_path);
    QCOMPARE(allocatePort(ini, QStringLiteral("alicePort")), expected);
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("alicePort"), 0), expected);
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 0), lastPortAfter);
}

void TestServerPort::concurrentServersGetDifferentPorts()
{
    const QString goFile = m_dir->filePath(QStringLiteral("go"));
    std::vector<std::unique_ptr<QProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
        auto child = std::make_unique<QProcess>();
        // With the program name these make the six arguments main looks for. The prefix differs
        // per child, user0_ to user2_, so no two children ask for the same key.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--allocate"), m_path, QStringLiteral("user%1_").arg(p),
                      QString::number(kAllocationsPerProcess), goFile});
        QVERIFY(child->waitForStarted());
        QVERIFY(child->waitForReadyRead(10000));
        // Takes the ready line out of the output; left in, it would later be read as port 0.
        QCOMPARE(child->readLine().trimmed(), QByteArray("ready"));
        children.push_back(std::move(child));
    }
    // Written only after all the children have reported ready, so that their allocations overlap
    // instead of running one after another.
    writeBytes(goFile, "go");

    QSet<int> ports;
    for (auto& child : children) {
        QVERIFY(child->waitForFinished(60000));
        QVERIFY2(child->exitCode() == 0, child->readAllStandardError().constData());
        const QList<QByteArray> lines = child->readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.isEmpty())
                ports.insert(line.toInt());
        }
    }
    constexpr int total = kProcesses * kAllocationsPerProcess;
    // A set drops duplicates, so one port given out twice would make it smaller than 75.
    QCOMPARE(ports.size(), total);
    const IniFile ini(m_path);
    // The first port is 27850, so 75 allocations without a gap end at 27849 + 75 = 27924.
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 0), 27849 + total);
    // Every user's key made it into the file with the port that user was given.
    QSet<int> stored;
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kAllocationsPerProcess; ++i)
            stored.insert(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("user%1_%2").arg(p).arg(i), 0));
    }
    // A key lost when two processes wrote the file would read as the default 0, which is in no
    // child's output.
    QCOMPARE(stored, ports);
}

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    // Has to come before the test application is set up: a child only allocates, and without this
    // branch it would run the tests and start children of its own.
    if (argc == 6 && qstrcmp(argv[1], "--allocate") == 0)
        return allocateInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]),
                               QString::fromLocal8Bit(argv[5]));
    QCoreApplication app(argc, argv);
    TestServerPort test;
    QTEST_SET_MAIN_SOURCE_PATH
    std::vector<char*> arguments = testmain::testArguments(argc, argv);
    return QTest::qExec(&test, static_cast<int>(arguments.size()), arguments.data());
}

#include "tst_ServerPort.moc"
