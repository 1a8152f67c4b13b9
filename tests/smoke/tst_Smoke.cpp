/*
 * Starts each built program as a child process with a throwaway home folder and no real display,
 * checks that it is still running after a short while, then sends SIGTERM and expects it to end in
 * time. The programs are found below the folder named by TM_BUILD_DIR. Signals go to the child's
 * whole process group, so helpers it started in that group are ended as well.
 */
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// How long a program must stay up after its start to count as having come up.
constexpr int kStayUpMs = 2000;
constexpr int kStartTimeoutMs = 10000;
// The time between the polite SIGTERM and the SIGKILL that comes with a failed test.
constexpr int kEndTimeoutMs = 15000;

} // namespace

class TestSmoke : public QObject
{
    Q_OBJECT

private slots:
    void programStartsStaysUpAndEndsWhenAsked_data();
    void programStartsStaysUpAndEndsWhenAsked();
};

void TestSmoke::programStartsStaysUpAndEndsWhenAsked_data()
{
    QTest::addColumn<QString>("program");
    // The value is a path relative to the build folder; the row name only labels the result.
    QTest::addRow("rxbook") << "rxbook/rxbook";
    QTest::addRow("Queuewarden") << "queuewarden/Queuewarden";
}

void TestSmoke::programStartsStaysUpAndEndsWhenAsked()
{
    QFETCH(QString, program);
    const QString buildDir = qEnvironmentVariable("TM_BUILD_DIR");
    QVERIFY2(!buildDir.isEmpty(), "TM_BUILD_DIR is not set; run this test through ctest");
    const QString path = buildDir + QLatin1Char('/') + program;
    QVERIFY2(QFile::exists(path), qPrintable(path + QStringLiteral(" has not been built")));

    // Declared before the process, so the folder is removed only after the process object is gone.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Starts from the inherited environment, so PATH and library settings still reach the program,
    // and then overrides single entries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    // Setting HOME alone would not be enough: XDG variables inherited from the session take
    // precedence over the defaults below HOME and would lead to the user's real files.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    // Its own process group, so that whatever the program starts ends with it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(path, {});
    QVERIFY2(process.waitForStarted(kStartTimeoutMs), qPrintable(process.errorString()));
    // Kept now because processId() returns 0 once the process has ended. The last kill comes after
    // that, and with 0 it would signal the test's own process group.
    const qint64 pid = process.processId();

    // Running into the timeout is the good case here: false means the program is still up after
    // kStayUpMs.
    const bool endedEarly = process.waitForFinished(kStayUpMs);
    QVERIFY2(!endedEarly, qPrintable(QStringLiteral("%1 ended after its start (exit code %2, %3):\n%4")
                                         .arg(program)
                                         .arg(process.exitCode())
                                         .arg(process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                                          : QStringLiteral("normal"))
                                         .arg(QString::fromLocal8Bit(process.readAllStandardError()))));

    ::kill(-static_cast<pid_t>(pid), SIGTERM);
    // Only the end itself counts; the exit code and a death by the signal are not examined.
    if (!process.waitForFinished(kEndTimeoutMs)) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        // Collects the killed child before QFAIL leaves the function.
        process.waitForFinished();
        QFAIL(qPrintable(program + QStringLiteral(" did not end when asked")));
    }
    // Anything the program started goes too.
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

TM_TEST_GUILESS_MAIN(TestSmoke)
#include "tst_Smoke.moc"
