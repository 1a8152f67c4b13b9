#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/ServerTestSupport.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString hostJobPath()
{
    // TM_SOURCE_DIR has to be set for the run; without it the path is plain /host/hostjob.
    return qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob");
}

// The service manager's side of the notify protocol: a datagram socket the server sends its messages to.
class NotifySocket
{
public:
    explicit NotifySocket(const QString& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Read whenever the event loop turns, as the manager does: the server drops what does not fit.
        if (m_bound) {
            m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { messages(); });
        }
    }
    ~NotifySocket()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    // Every message received so far, in order (a message may hold several lines).
    QStringList messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_messages << QString::fromUtf8(buffer, n);
        }
        return m_messages;
    }
    bool received(const QString& line)
    {
        const QStringList all = messages();
        for (const QString& message : all)
            if (message.split(QLatin1Char('\n')).contains(line))
                return true;
        return false;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_messages;
};

// What a failed wait shows of the server's output, without taking it from the later checks.
constexpr qint64 kPeekBytes = 1 << 20;

} // namespace

// Queuewarden with nobody at the screen (--service), as systemd runs it: readiness and keep-alive through
// the notify socket, a request served with the program's standard error in the log, and the end on SIGTERM.
class TestServiceMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceReadsServesAndEndsOnSigterm();
    void serviceWithoutSettingsEndsWithCodeOne();
    void refusedSignOnIsTriedOnceMoreOnlyWhenTheSettingsChange();
    void killedServerAnswersEveryRequestOnceAfterItsRestart();
    void listedSenderIsServedAndTheHostRefusesItTheRestOfThePair();
    void requestRunningWhileTheHostIsFrozenIsAnsweredOnceWhenItIsBack();
    void refusedFtpLoginKeepsTheRequestsWithoutAnotherSignOn();

private:
    void writeWorkingSettings();
    // Runs host/hostjob with args; its standard output, and its exit code in *code.
    QString hostJob(const QStringList& args, int* code = nullptr) const;
    bool waitReading(NotifySocket& notify, QProcess& server);
    QString folderFile(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QProcess> startService(const QString& notifyPath);
    QString logFileText() const;
    int refusedSignOns() const;

    HostEnv m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestServiceMode::initTestCase()
{
    REQUIRE_HOST(m_env);
    QVERIFY(QFileInfo(QStringLiteral(QUEUEWARDEN_EXECUTABLE)).isExecutable());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::copy(QStringLiteral(QUEUEWARDEN_EXECUTABLE), folderFile(QStringLiteral("Queuewarden"))));
    QVERIFY(QFile::setPermissions(folderFile(QStringLiteral("Queuewarden")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The queue pair stays on the host between runs: what an earlier run left in it (a run that failed halfway)
    // must not count here. Before the first registration the user has no queue yet, which is no error.
    for (const QString& queue : {QStringLiteral("--reply-queue"), QString()}) {
        QStringList args{QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--count"),
                         QStringLiteral("0")};
        if (!queue.isEmpty())
            args << queue;
        hostJob(args);
    }
}

std::unique_ptr<QProcess> TestServiceMode::startService(const QString& notifyPath)
{
    auto server = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // with the host's ODBC and CUPS
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notifyPath);
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), folderFile(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folderFile(QStringLiteral("config")));
    server->setProcessEnvironment(env);
    server->setWorkingDirectory(m_dir->path());
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start(folderFile(QStringLiteral("Queuewarden")), {QStringLiteral("--service"), QStringLiteral("--settings"),
                                                              folderFile(QStringLiteral("VIZADOZ.INI"))});
    return server;
}

QString TestServiceMode::logFileText() const
{
    QFile file(folderFile(QStringLiteral("state/Tillmark/Voza/Queuewarden.log")));
    // An unreadable file gives an empty text, on which the callers' contains() checks fail.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestServiceMode::serviceReadsServesAndEndsOnSigterm()
{
    IniFile ini(folderFile(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), m_env.library());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
    writePassword(ini, m_env.password());
    // A program that tells why it failed, on standard error, as rxbook does for each message it shows.
    const QString program = writeAllowedScript(m_dir->path(), QStringLiteral("talks"),
                                               QStringLiteral("echo \"rxbook message: no template for $1\" >&2\n"
                                                              "printf 'tab\\there\\033[0m' >&2\n"
                                                              "echo >&2\n"
                                                              "echo 'This plugin does not support "
                                                              "propagateSizeHints()' >&2\n"
                                                              "echo 'QStandardPaths: XDG_RUNTIME_DIR not set, "
                                                              "defaulting to /tmp/runtime-x' >&2\n"
                                                              "echo \"$RXBOOK_MESSAGE_SECONDS\" > %1\n")
                                                   .arg(folderFile(QStringLiteral("seconds"))));

    NotifySocket notify(folderFile(QStringLiteral("notify")));
    QVERIFY(notify.bound());
    auto server = startService(folderFile(QStringLiteral("notify")));
    QVERIFY2(server->waitForStarted(60000), qPrintable(server->errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(notify.received(QStringLiteral("READY=1")),
                              qPrintable(QString::fromLocal8Bit(server->peek(kPeekBytes))), kEventWaitMs);
    QVERIFY2(notify.messages().join(QLatin1Char('\n')).contains(QStringLiteral("STATUS=Reading queue")),
             qPrintable(notify.messages().join(QLatin1Char('|'))));
    // Alive while idle: the keep-alive comes from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(notify.received(QStringLiteral("WATCHDOG=1")), kEventWaitMs);

    const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"));
    QProcess job;
    job.start(hostJobPath(),
              {QStringLiteral("send"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--program"), program,
               QStringLiteral("--key"), key, QStringLiteral("--wait"), QString::number(kEventWaitSeconds)});
    QVERIFY(job.waitForStarted(60000));
    QTRY_VERIFY_WITH_TIMEOUT(job.state() == QProcess::NotRunning, kEventWaitMs);
    QVERIFY2(job.exitCode() == 0, qPrintable(QString::fromUtf8(job.readAllStandardError())));
    QCOMPARE(QString::fromUtf8(job.readAllStandardOutput()).trimmed(), QStringLiteral("Process Terminated"));

    // Nobody would close a box: the program was told to close its boxes itself.
    QFile seconds(folderFile(QStringLiteral("seconds")));
    QVERIFY(seconds.open(QIODevice::ReadOnly));
    QCOMPARE(seconds.readAll().trimmed(), QByteArrayLiteral("10"));

    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    QVERIFY2(server->waitForFinished(kEventWaitMs), "the service did not end on SIGTERM");
    const QString output = QString::fromLocal8Bit(server->readAll());
    QCOMPARE(server->exitStatus(), QProcess::NormalExit);
    QVERIFY2(server->exitCode() == 0, qPrintable(output));
    QVERIFY2(notify.received(QStringLiteral("STOPPING=1")), qPrintable(notify.messages().join(QLatin1Char('|'))));

    // The server's state is told when it changes, never twice the same in a row.
    QStringList statuses;
    for (const QString& message : notify.messages())
        for (const QString& line : message.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("STATUS=")))
                statuses << line;
    for (int i = 1; i < statuses.size(); ++i)
        QVERIFY2(statuses.at(i) != statuses.at(i - 1), qPrintable(statuses.join(QLatin1Char('|'))));

    // What the program said, escaped, in the journal's stream and in the log file; each end step logged. The
    // toolkit's own chatter is no message of the program's.
    const QString log = logFileText();
    for (const QString& chatter : {QStringLiteral("propagateSizeHints"), QStringLiteral("XDG_RUNTIME_DIR")}) {
        QVERIFY2(!output.contains(chatter), qPrintable(output));
        QVERIFY2(!log.contains(chatter), qPrintable(log));
    }
    // The file in force is named, with why (the log file has the lines from the start).
    const QString settingsLine =
        QStringLiteral("Settings file: %1 (named by --settings).").arg(folderFile(QStringLiteral("VIZADOZ.INI")));
    QVERIFY2(log.contains(settingsLine), qPrintable(log));
    // Nothing reports a queue that was not there to be deleted.
    QVERIFY2(!output.contains(QStringLiteral("SQL0443")), qPrintable(output));
    for (const QString& text :
         {QStringLiteral("talks says: rxbook message: no template for ") + key,
          QStringLiteral("talks says: tab\\there\\x1b[0m"), QStringLiteral("Ending: the queue pair")}) {
        QVERIFY2(output.contains(text), qPrintable(text + QStringLiteral(" in\n") + output));
        QVERIFY2(log.contains(text), qPrintable(text + QStringLiteral(" in\n") + log));
    }
}

void TestServiceMode::serviceWithoutSettingsEndsWithCodeOne()
{
    // The case before left complete settings. Now only Host is set, so DataLib is missing.
    QFile::remove(folderFile(QStringLiteral("VIZADOZ.INI")));
    IniFile(folderFile(QStringLiteral("VIZADOZ.INI")))
        .writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    // No socket is bound at this path: the server must reach its own error message although its
    // notifications go nowhere.
    auto server = startService(folderFile(QStringLiteral("nobody-listens")));
    QVERIFY(server->waitForStarted(60000));
    QVERIFY(server->waitForFinished(kEventWaitMs));
    const QString output = QString::fromLocal8Bit(server->readAll());
    QCOMPARE(server->exitCode(), 1);
    // Which setting, and what to do about it.
    QVERIFY2(output.contains(QStringLiteral("No data library is set (DataLib in section Transfer of ")),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("set it in that file")), qPrintable(output));
}

void TestServiceMode::writeWorkingSettings()
{
    IniFile ini(folderFile(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), m_env.library());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
    writePassword(ini, m_env.password());
}

QString TestServiceMode::hostJob(const QStringList& args, int* code) const
{
    QProcess job;
    job.start(hostJobPath(), args);
    // A job that reads several replies waits for each.
    const bool ended = job.waitForStarted(60000) && job.waitForFinished(4 * kEventWaitMs);
    if (code)
        *code = ended && job.exitStatus() == QProcess::NormalExit ? job.exitCode() : -1;
    if (!ended)
        job.kill();
    const QString err = QString::fromUtf8(job.readAllStandardError());
    if (!err.isEmpty())
        qInfo("hostjob: %s", qPrintable(err.trimmed()));
    return QString::fromUtf8(job.readAllStandardOutput());
}

bool TestServiceMode::waitReading(NotifySocket& notify, QProcess& server)
{
    QDeadlineTimer until(kEventWaitMs);
    while (!until.hasExpired() && server.state() == QProcess::Running) {
        const QStringList messages = notify.messages();
        if (!messages.isEmpty() && messages.last().contains(QStringLiteral("STATUS=Reading queue")))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void TestServiceMode::killedServerAnswersEveryRequestOnceAfterItsRestart()
{
    writeWorkingSettings();
    // Every run leaves a line; the first one takes long enough to be killed under.
    const QString runs = folderFile(QStringLiteral("runs"));
    QFile::remove(runs);
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("slow"),
                           QStringLiteral("echo \"start $1\" >> %1\nsleep \"$2\"\necho \"end $1\" >> %1\n").arg(runs));
    const QString record = folderFile(QStringLiteral("state/Tillmark/Voza/Queuewarden.request"));

    NotifySocket notify(folderFile(QStringLiteral("notify4")));
    QVERIFY(notify.bound());
    auto first = startService(folderFile(QStringLiteral("notify4")));
    QVERIFY(first->waitForStarted(60000));
    QVERIFY2(waitReading(notify, *first), qPrintable(QString::fromLocal8Bit(first->readAll())));

    const auto send = [&](const QString& name, int seconds) {
        int code = -1;
        hostJob({QStringLiteral("send-raw"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--text"),
                 QStringLiteral("EXEC=(%1)PARM=(%2 %3)").arg(program, name).arg(seconds)},
                &code);
        return code == 0;
    };
    QVERIFY(send(QStringLiteral("first"), 6));
    QVERIFY(send(QStringLiteral("second"), 0));
    // Killed while the first runs and the second waits: no end step, no reply.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(runs).contains("start first"), kEventWaitMs);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(kEventWaitMs));
    // Written while no server runs (a workstation that reboots).
    QVERIFY(send(QStringLiteral("third"), 0));

    auto second = startService(folderFile(QStringLiteral("notify4")));
    QVERIFY(second->waitForStarted(60000));
    int code = -1;
    const QString replies = hostJob({QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(),
                                     QStringLiteral("--reply-queue"), QStringLiteral("--count"), QStringLiteral("3"),
                                     QStringLiteral("--wait"), QString::number(kEventWaitSeconds)},
                                    &code);
    const QString said = logFileText();
    QVERIFY2(code == 0, qPrintable(replies + said));
    // The one that was running is answered as failed, the two others in their order.
    QCOMPARE(replies.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("Process Error"), QStringLiteral("Process Terminated"),
                          QStringLiteral("Process Terminated")}));
    QVERIFY2(said.contains(QStringLiteral("it is not run again")), qPrintable(said));
    // Nothing ran twice; the first ended on its own.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(runs).contains("end first"), kEventWaitMs);
    QCOMPARE(
        QString::fromUtf8(readBytes(runs))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QStringLiteral("start ")),
        QStringList({QStringLiteral("start first"), QStringLiteral("start second"), QStringLiteral("start third")}));
    // No further reply comes, and the record is gone.
    QCOMPARE(
        hostJob({QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--reply-queue"),
                 QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--wait"), QStringLiteral("2")}),
        QString());
    QCOMPARE(QDir(QFileInfo(record).absolutePath()).entryList({QStringLiteral("*.request*")}), QStringList());

    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    QVERIFY(second->waitForFinished(kEventWaitMs));
    QCOMPARE(second->exitCode(), 0);
}

void TestServiceMode::listedSenderIsServedAndTheHostRefusesItTheRestOfThePair()
{
    writeWorkingSettings();
    const QString printJob = m_env.value(QStringLiteral("RXHOST_USER2")).toUpper();
    IniFile(folderFile(QStringLiteral("VIZADOZ.INI")))
        .writeString(QStringLiteral("Server"), QStringLiteral("AllowedSenders"), printJob.toLower());
    // The host jobs below sign on as the print job's profile when named with --host-user.
    qputenv("RXHOST_JOB_PASSWORD", m_env.value(QStringLiteral("RXHOST_PASSWORD2")).toUtf8());
    const auto restore = qScopeGuard([this] {
        qunsetenv("RXHOST_JOB_PASSWORD");
        IniFile(folderFile(QStringLiteral("VIZADOZ.INI")))
            .writeString(QStringLiteral("Server"), QStringLiteral("AllowedSenders"), QString());
    });
    const QString program = writeAllowedScript(m_dir->path(), QStringLiteral("listed"), QStringLiteral("exit 0\n"));

    NotifySocket notify(folderFile(QStringLiteral("notify6")));
    QVERIFY(notify.bound());
    auto server = startService(folderFile(QStringLiteral("notify6")));
    QVERIFY(server->waitForStarted(60000));
    QVERIFY2(waitReading(notify, *server), qPrintable(QString::fromLocal8Bit(server->readAll())));

    // The registration gave the pair (kept from the earlier cases, where anyone could use it) to the print job.
    const auto authorities = [this](bool reply) {
        QStringList args{QStringLiteral("authorities"), QStringLiteral("--user"), m_env.user()};
        if (reply)
            args << QStringLiteral("--reply-queue");
        QStringList rows;
        for (const QString& line : hostJob(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            rows << line.simplified();
        return rows;
    };
    const QString owner = m_env.user().toUpper() + QStringLiteral(" *ALL (owner)");
    QCOMPARE(authorities(false),
             QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE"), printJob + QStringLiteral(" USER DEFINED")}));
    QCOMPARE(authorities(true),
             QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE"), printJob + QStringLiteral(" *USE")}));

    // The print job asks and reads its answer.
    int code = -1;
    const QString reply =
        hostJob({QStringLiteral("--host-user"), printJob, QStringLiteral("send-raw"), QStringLiteral("--user"),
                 m_env.user(), QStringLiteral("--text"), QStringLiteral("EXEC=(%1)PARM=(listed)").arg(program),
                 QStringLiteral("--wait"), QString::number(kEventWaitSeconds)},
                &code);
    QVERIFY2(code == 0, qPrintable(reply + logFileText()));
    QCOMPARE(reply.trimmed(), QStringLiteral("Process Terminated"));
    // ... and the host refuses it the rest: taking requests, deleting the reply queue.
    hostJob(
        {QStringLiteral("--host-user"), printJob, QStringLiteral("receive"), QStringLiteral("--user"), m_env.user()},
        &code);
    QCOMPARE(code, 1);
    hostJob({QStringLiteral("--host-user"), printJob, QStringLiteral("delete"), QStringLiteral("--user"), m_env.user(),
             QStringLiteral("--reply-queue")},
            &code);
    QCOMPARE(code, 1);
    QCOMPARE(authorities(true).size(), 3);

    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(kEventWaitMs));
    QCOMPARE(server->exitCode(), 0);
}

void TestServiceMode::requestRunningWhileTheHostIsFrozenIsAnsweredOnceWhenItIsBack()
{
    writeWorkingSettings();
    const QString runs = folderFile(QStringLiteral("runs-frozen"));
    QFile::remove(runs);
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("slow2"),
                           QStringLiteral("echo \"start $1\" >> %1\nsleep \"$2\"\necho \"end $1\" >> %1\n").arg(runs));
    NotifySocket notify(folderFile(QStringLiteral("notify5")));
    QVERIFY(notify.bound());
    auto server = startService(folderFile(QStringLiteral("notify5")));
    QVERIFY(server->waitForStarted(60000));
    QVERIFY2(waitReading(notify, *server), qPrintable(logFileText()));

    int code = -1;
    hostJob({QStringLiteral("send-raw"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--text"),
             QStringLiteral("EXEC=(%1)PARM=(during 3)").arg(program)},
            &code);
    QCOMPARE(code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(runs).contains("start during"), kEventWaitMs);
    // The host's database (the postmaster and every session) and its FTP server stop answering, as in a
    // restart of the host; the program ends meanwhile and its reply is due.
    const QString state = m_env.value(QStringLiteral("RXHOST_STATE"));
    QList<pid_t> frozen;
    const auto thaw = qScopeGuard([&frozen] {
        for (const pid_t pid : frozen)
            ::kill(pid, SIGCONT);
    });
    const pid_t postmaster = pid_t(QString::fromUtf8(readBytes(state + QStringLiteral("/pg/data/postmaster.pid")))
                                       .section(QLatin1Char('\n'), 0, 0)
                                       .toInt());
    const pid_t ftp = pid_t(QString::fromUtf8(readBytes(state + QStringLiteral("/pids/ftp.pid"))).trimmed().toInt());
    QVERIFY(postmaster > 0 && ftp > 0);
    QProcess children;
    children.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(postmaster)});
    QVERIFY(children.waitForFinished(60000));
    frozen << postmaster << ftp;
    for (const QByteArray& pid : children.readAllStandardOutput().split('\n'))
        if (pid.toInt() > 0)
            frozen << pid_t(pid.toInt());
    for (const pid_t pid : frozen)
        QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTest::qWait(30000);
    for (const pid_t pid : frozen)
        ::kill(pid, SIGCONT);
    frozen.clear();

    // One reply once the host is back, and the next request is served after it.
    const QStringList receiveOne{
        QStringLiteral("receive"),       QStringLiteral("--user"), m_env.user(),
        QStringLiteral("--reply-queue"), QStringLiteral("--wait"), QString::number(kEventWaitSeconds)};
    QCOMPARE(hostJob(receiveOne, &code).trimmed(), QStringLiteral("Process Terminated"));
    hostJob({QStringLiteral("send-raw"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--text"),
             QStringLiteral("EXEC=(%1)PARM=(after 0)").arg(program)},
            &code);
    QCOMPARE(code, 0);
    QCOMPARE(hostJob(receiveOne, &code).trimmed(), QStringLiteral("Process Terminated"));
    QCOMPARE(
        hostJob({QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--reply-queue"),
                 QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--wait"), QStringLiteral("2")}),
        QString());
    QCOMPARE(QString::fromUtf8(readBytes(runs)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("start during"), QStringLiteral("end during"), QStringLiteral("start after"),
                          QStringLiteral("end after")}));

    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(kEventWaitMs));
    QCOMPARE(server->exitCode(), 0);
}

int TestServiceMode::refusedSignOns() const
{
    // The host's database logs each refused sign-on.
    const QString log = QFileInfo(qEnvironmentVariable("RXHOST_ENV")).absolutePath() + QStringLiteral("/pg/server.log");
    QFile file(log);
    // -1 tells an unreadable log from one without refusals, which gives 0.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Counts over the whole log, earlier runs included, so only the difference between two calls
    // means something.
    return int(file.readAll().count(
        QStringLiteral("password authentication failed for user \"%1\"").arg(m_env.user()).toUtf8()));
}

// The server must not repeat a refused sign-on with unchanged settings, yet must recover by itself
// once the file is corrected. The proof is the refusal count, which rises by one and then stays.
void TestServiceMode::refusedSignOnIsTriedOnceMoreOnlyWhenTheSettingsChange()
{
    IniFile ini(folderFile(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), m_env.library());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
    writePassword(ini, QStringLiteral("not the password"));
    // Taken before the start, since the first refusal may come at once.
    const int refusedBefore = refusedSignOns();
    QVERIFY(refusedBefore >= 0);

    NotifySocket notify(folderFile(QStringLiteral("notify2")));
    QVERIFY(notify.bound());
    auto first = startService(folderFile(QStringLiteral("notify2")));
    QVERIFY(first->waitForStarted(60000));
    // It waits by itself for corrected settings, and tells systemd so.
    QTRY_VERIFY_WITH_TIMEOUT(notify.received(QStringLiteral("READY=1")), kEventWaitMs);
    QByteArray said;
    // Each try appends what has newly arrived, because the sentence may be split over two reads.
    QTRY_VERIFY_WITH_TIMEOUT((said += first->readAll()).contains("does not try again by itself"), kEventWaitMs);
    QCOMPARE(first->state(), QProcess::Running);

    // One server per workstation, in service mode too.
    auto second = startService(folderFile(QStringLiteral("notify3")));
    QVERIFY(second->waitForStarted(60000));
    QVERIFY(second->waitForFinished(kEventWaitMs));
    // The second server shares folder and settings with the first and must give up while that one
    // runs.
    QCOMPARE(second->exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(second->readAll()).contains(QStringLiteral("Application is already running!")));

    // Longer than the reader's and the registration's pauses: still the one sign-on.
    QTest::qWait(15000);
    // This covers both servers: had the second signed on before giving up, the count would be two
    // higher.
    QCOMPARE(refusedSignOns(), refusedBefore + 1);

    // The password is corrected in the file: the server registers and reads, without a restart.
    writePassword(ini, m_env.password());
    QTRY_VERIFY_WITH_TIMEOUT(notify.messages().join(QLatin1Char('|')).contains(QStringLiteral("STATUS=Reading queue")),
                             kEventWaitMs);
    // Still one: the server signed on with the new password and did not try the old one again.
    QCOMPARE(refusedSignOns(), refusedBefore + 1);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    QVERIFY(first->waitForFinished(kEventWaitMs));
    QCOMPARE(first->exitCode(), 0);
}

// The host's FTP logon exit rejects the server's profile while its database sign-on works: the registration's
// FTP login is refused once, and the server then waits for corrected settings without signing on again. The
// requests written meanwhile are neither run nor answered: they stay in the queue for the server that reads
// once the settings are corrected.
void TestServiceMode::refusedFtpLoginKeepsTheRequestsWithoutAnotherSignOn()
{
    writeWorkingSettings();
    const QString sessions = m_env.value(QStringLiteral("RXHOST_FTP_SESSIONS"));
    const auto rejections = [&] {
        return QString::fromUtf8(readBytes(sessions))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QStringLiteral("\"logon exit rejected\""))
            .filter(QStringLiteral("\"user\": \"%1\"").arg(m_env.user().toUpper()))
            .size();
    };
    const qsizetype rejectedBefore = rejections();
    const int refusedBefore = refusedSignOns();
    int code = -1;
    hostJob({QStringLiteral("ftp-logon-exit"), QStringLiteral("--reject"), m_env.user()}, &code);
    QCOMPARE(code, 0);
    const QString refusals = folderFile(QStringLiteral("state/Tillmark/Voza/refused-signons.json"));
    const QStringList takeRequests{QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(),
                                   QStringLiteral("--count"), QStringLiteral("0")};
    const auto restore = qScopeGuard([&] {
        hostJob({QStringLiteral("ftp-logon-exit")});
        hostJob(takeRequests);
        QFile::remove(refusals);
    });
    const QString runs = folderFile(QStringLiteral("runs-ftp"));
    QFile::remove(runs);
    const QString program =
        writeAllowedScript(m_dir->path(), QStringLiteral("ran"), QStringLiteral("echo \"ran $1\" >> %1\n").arg(runs));

    NotifySocket notify(folderFile(QStringLiteral("notify7")));
    QVERIFY(notify.bound());
    auto server = startService(folderFile(QStringLiteral("notify7")));
    QVERIFY(server->waitForStarted(60000));
    QTRY_VERIFY_WITH_TIMEOUT(notify.received(QStringLiteral("READY=1")), kEventWaitMs);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += server->readAll()).contains("does not try again by itself"), kEventWaitMs);

    QStringList sent;
    for (const QString& name : {QStringLiteral("one"), QStringLiteral("two")}) {
        sent << QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, name);
        hostJob(
            {QStringLiteral("send-raw"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--text"), sent.last()},
            &code);
        QCOMPARE(code, 0);
    }
    // Longer than the reader's and the registration's pauses: no reply, no run, no other sign-on.
    QTest::qWait(15000);
    QCOMPARE(
        hostJob({QStringLiteral("receive"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--reply-queue"),
                 QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--wait"), QStringLiteral("2")}),
        QString());
    QVERIFY(!QFileInfo::exists(runs));
    QCOMPARE(rejections(), rejectedBefore + 1);
    QCOMPARE(refusedSignOns(), refusedBefore);

    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    QVERIFY(server->waitForFinished(kEventWaitMs));
    QCOMPARE(server->exitCode(), 0);
    // Both requests wait in the queue, in their order.
    QCOMPARE(hostJob(takeRequests).split(QLatin1Char('\n'), Qt::SkipEmptyParts), sent);
}

TM_TEST_MAIN(TestServiceMode)
#include "tst_ServiceMode.moc"
