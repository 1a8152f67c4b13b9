#include "shared/core/IniFile.h"
#include "shared/core/UserError.h"
#include "shared/host/HostObjects.h"
#include "support/HostEnv.h"
#include "support/PrintedPdf.h"
#include "support/ProgramFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

// How long the server may take to register after its start, and a host job to get its reply.
constexpr int kRegistrationWaitMs = 60000;
constexpr int kReplyWaitSeconds = 120;
// How long the host's printer may take to write a job's PDF after the reply.
constexpr int kPdfWaitMs = 60000;

QString hostJobPath()
{
    return qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob");
}

struct JobResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// One run of the host job; the test's event loop turns meanwhile.
JobResult hostJob(const QStringList& arguments, int timeoutMs = (kReplyWaitSeconds + 30) * 1000)
{
    QProcess job;
    job.start(hostJobPath(), arguments);
    JobResult result;
    if (!job.waitForStarted(60000)) {
        result.err = job.errorString();
        return result;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (job.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (job.state() != QProcess::NotRunning) {
        job.kill();
        job.waitForFinished(5000);
        result.err = QStringLiteral("the host job did not end in time");
        return result;
    }
    result.exitCode = job.exitStatus() == QProcess::NormalExit ? job.exitCode() : -1;
    result.out = QString::fromUtf8(job.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(job.readAllStandardError()).trimmed();
    return result;
}

// The running processes whose program file or command line lies in a folder: pid -> command line.
QMap<qint64, QString> processesIn(const QString& folder)
{
    QMap<qint64, QString> found;
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == QCoreApplication::applicationPid())
            continue;
        const QString exe = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        QString command;
        if (cmdline.open(QIODevice::ReadOnly))
            command = QString::fromLocal8Bit(cmdline.readAll()).replace(QChar(0), QLatin1Char(' ')).trimmed();
        if (exe.startsWith(prefix) || command.contains(prefix))
            found.insert(pid, command.isEmpty() ? exe : command);
    }
    return found;
}

// Running processes of a program file name, in any folder.
QList<qint64> processesNamed(const QString& fileName)
{
    QList<qint64> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString exe = QFileInfo(proc.filePath(entry + QStringLiteral("/exe"))).symLinkTarget();
        if (QFileInfo(exe).fileName().compare(fileName, Qt::CaseInsensitive) == 0)
            found << pid;
    }
    return found;
}

} // namespace

// The whole road: a host job puts a request on the data queue of a running Queuewarden (the real program,
// started from a program folder that also holds rxbook and VIZADOZ.INI), Queuewarden starts rxbook, rxbook
// prints the invoice through the office to the host's printer, and the reply comes back on the reply queue.
// The server runs through all cases and is ended with SIGTERM at the end.
class TestRoad : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    std::shared_ptr<ibmi::HostSystem> m_system;
    QString m_library;    // of the registered request queue
    QString m_queue;      // the request queue's name
    qint64 m_heldPid = 0; // an rxbook stopped by a test, to be continued whatever happens

    QString folderFile(const QString& name) const { return m_dir->filePath(name); }
    QString rxbook() const { return folderFile(QStringLiteral("rxbook")); }
    QString user() const { return m_env.user(); }
    // The sample's invoice key with a suffix of its own at every call, so that the workbooks and PDFs of one
    // request are told apart from those of every other (printedpdf::runSuffix).
    QString key(const char* sample) const
    {
        return m_env.value(QStringLiteral("RXHOST_INVOICE_") + QLatin1String(sample)) + printedpdf::runSuffix();
    }
    QString serverOutput() const { return m_server ? QString::fromLocal8Bit(m_server->readAll()) : QString(); }

    QJsonObject registration()
    {
        const JobResult r = hostJob({QStringLiteral("registrations"), QStringLiteral("--json")});
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value(user().toUpper()).toObject();
    }

    // The queues of the pair that exist on the host.
    QStringList existingQueues()
    {
        QSqlQuery q(m_system->connection());
        q.prepare(QStringLiteral("SELECT DATA_QUEUE_NAME FROM QSYS2.DATA_QUEUE_INFO WHERE DATA_QUEUE_LIBRARY = ? "
                                 "AND DATA_QUEUE_NAME IN (?, ?) ORDER BY DATA_QUEUE_NAME"));
        q.addBindValue(m_library);
        q.addBindValue(m_queue);
        q.addBindValue(m_queue + QLatin1Char('O'));
        QStringList names;
        if (!q.exec())
            return {QStringLiteral("query failed")};
        while (q.next())
            names << q.value(0).toString().trimmed();
        return names;
    }

    // The next reply on the reply queue, waiting up to the given seconds; "no reply" when none came.
    QString readReply(int waitSeconds)
    {
        ibmi::DataQueue replies;
        replies.setSystem(m_system);
        replies.setLibraryName(m_library);
        replies.setQueueName(m_queue + QLatin1Char('O'));
        try {
            return ibmi::StringConverter().FromBytes(replies.Read(waitSeconds)).trimmed();
        } catch (const UserError& e) {
            return e.text().contains(QLatin1String("6017")) ? QStringLiteral("no reply") : e.text();
        }
    }

    // The PDFs the printer wrote for a workbook (job title = file name).
    QStringList pdfsOf(const QString& workbook) const { return printedpdf::pdfsOf(m_env.pdfDir(), workbook); }

    QStringList workbooksOf(const QString& invoiceKey) const
    {
        return QDir(folderFile(QStringLiteral("Documents")))
            .entryList({invoiceKey + QLatin1Char('*')}, QDir::Files, QDir::Name);
    }

    // Stops (SIGSTOP) the rxbook that the server started from the folder as soon as it runs, so that a test
    // can act while a request is surely running. False when none ran within 30 s.
    bool holdRxbook()
    {
        const QString program = QFileInfo(rxbook()).canonicalFilePath();
        QElapsedTimer timer;
        timer.start();
        while (m_heldPid == 0 && timer.elapsed() < 30000) {
            const QMap<qint64, QString> running = processesIn(m_dir->path());
            for (auto it = running.cbegin(); it != running.cend(); ++it)
                if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(it.key())).symLinkTarget() == program &&
                    ::kill(static_cast<pid_t>(it.key()), SIGSTOP) == 0)
                    m_heldPid = it.key();
            if (m_heldPid == 0)
                QTest::qWait(5);
        }
        return m_heldPid != 0;
    }

    void releaseHeld()
    {
        if (m_heldPid > 0)
            ::kill(static_cast<pid_t>(m_heldPid), SIGCONT);
        m_heldPid = 0;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QVERIFY(QFileInfo(QStringLiteral(RXBOOK_EXECUTABLE)).isExecutable());
        QVERIFY(QFileInfo(QStringLiteral(QUEUEWARDEN_EXECUTABLE)).isExecutable());
        QVERIFY2(QFileInfo(hostJobPath()).isExecutable(), qPrintable(hostJobPath()));
        // One server per workstation: another running copy would make ours refuse to start.
        const QList<qint64> running = processesNamed(QStringLiteral("Queuewarden"));
        if (!running.isEmpty())
            QFAIL(qPrintable(
                QStringLiteral("Queuewarden already runs (pid %1); end it before this test").arg(running.first())));

        // The program folder: rxbook, Queuewarden, one VIZADOZ.INI. No allow-list is set, so the server
        // starts only the rxbook beside it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        const QString problem = programfolder::prepare(m_dir->path(), QStringLiteral(RXBOOK_EXECUTABLE),
                                                       {m_env.address(), m_env.library(), user(), m_env.password()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(QFile::copy(QStringLiteral(QUEUEWARDEN_EXECUTABLE), folderFile(QStringLiteral("Queuewarden"))));
        QVERIFY(QFile::setPermissions(folderFile(QStringLiteral("Queuewarden")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        m_system = std::make_shared<ibmi::HostSystem>();
        m_system->Define(m_env.dataSource());
        m_system->setUserID(user());
        m_system->setPassword(m_env.password());

        const QString before = registration().value(QStringLiteral("time")).toString();
        m_server = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // with the host's ODBC and CUPS
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // rxbook, started by the server, closes its message boxes at once instead of waiting for a user.
        env.insert(QStringLiteral("RXBOOK_MESSAGE_SECONDS"), QStringLiteral("0"));
        // The server's log file goes to the test's folder, not to the user's.
        env.insert(QStringLiteral("XDG_STATE_HOME"), folderFile(QStringLiteral("state")));
        m_server->setProcessEnvironment(env);
        m_server->setWorkingDirectory(m_dir->path());
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->start(folderFile(QStringLiteral("Queuewarden")), {});
        QVERIFY2(m_server->waitForStarted(60000), qPrintable(m_server->errorString()));

        // Registered: the host recorded a new registration of the user with its request queue.
        QElapsedTimer timer;
        timer.start();
        QJsonObject reg;
        while (timer.elapsed() < kRegistrationWaitMs && m_server->state() == QProcess::Running) {
            reg = registration();
            if (reg.value(QStringLiteral("time")).toString() != before &&
                !reg.value(QStringLiteral("dqname")).toString().isEmpty())
                break;
            QTest::qWait(200);
        }
        QVERIFY2(m_server->state() == QProcess::Running, qPrintable(serverOutput()));
        const QStringList dq = reg.value(QStringLiteral("dqname")).toString().split(QLatin1Char('/'));
        QVERIFY2(reg.value(QStringLiteral("time")).toString() != before && dq.size() == 2,
                 qPrintable(QStringLiteral("no registration within %1 ms; server output:\n%2")
                                .arg(kRegistrationWaitMs)
                                .arg(serverOutput())));
        m_library = dq.at(0);
        m_queue = dq.at(1);
        QCOMPARE(m_library, m_env.library());
        QCOMPARE(m_queue, QStringLiteral("TMQ") + user().toUpper().left(6));
        QCOMPARE(existingQueues(), QStringList({m_queue, m_queue + QLatin1Char('O')}));
        qInfo("Queuewarden registered after %lld ms", static_cast<long long>(timer.elapsed()));
    }

    void cleanup() { releaseHeld(); }

    void cleanupTestCase()
    {
        releaseHeld();
        if (m_server && m_server->state() != QProcess::NotRunning) {
            m_server->terminate();
            if (!m_server->waitForFinished(60000)) {
                m_server->kill();
                m_server->waitForFinished(5000);
            }
        }
    }

    void hostRequestPrintsTheInvoiceAndIsAnswered()
    {
        const QString invoice = key("THREE");
        QVERIFY(workbooksOf(invoice).isEmpty());
        QElapsedTimer timer;
        timer.start();
        const JobResult r =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), rxbook(),
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QString::number(kReplyWaitSeconds)});
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + QLatin1Char('\n') + serverOutput()));
        QCOMPARE(r.out, QStringLiteral("Process Terminated"));
        qInfo("request to reply (host job start included): %lld ms", static_cast<long long>(elapsed));

        // Its three workbooks were written beside the program, each printed once.
        const QStringList expected{invoice + QStringLiteral("1.xlsx"), invoice + QStringLiteral("2.xls"),
                                   invoice + QStringLiteral("3.xlsx")};
        QCOMPARE(workbooksOf(invoice), expected);
        for (const QString& workbook : expected) {
            QTRY_VERIFY_WITH_TIMEOUT(!pdfsOf(workbook).isEmpty(), kPdfWaitMs);
            QTest::qWait(500);
            QCOMPARE(pdfsOf(workbook).size(), 1);
        }
        // The request was the server's only business: no reply is left over.
        QCOMPARE(readReply(0), QStringLiteral("no reply"));
    }

    void secondRequestIsAnsweredAfterTheFirst()
    {
        // A copy of rxbook outside the program folder: the same program, but not the one the server allows.
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("rxbook"));
        QVERIFY(QFile::copy(rxbook(), outside));
        QVERIFY(QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::copy(folderFile(QStringLiteral("VIZADOZ.INI")), elsewhere.filePath(QStringLiteral("VIZADOZ.INI")));

        const QString invoice = key("SINGLE");
        const JobResult first =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), rxbook(),
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QStringLiteral("0")});
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));

        // Hold the first request's rxbook while the second request is sent, so that the first surely runs.
        QVERIFY2(holdRxbook(), "the first request's rxbook was not seen running");
        const JobResult second =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), outside,
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QStringLiteral("0")});
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        // Were the server to take the second request now, its answer would come first.
        QCOMPARE(readReply(2), QStringLiteral("no reply"));
        releaseHeld();

        QCOMPARE(readReply(kReplyWaitSeconds), QStringLiteral("Process Terminated"));
        QCOMPARE(readReply(kReplyWaitSeconds), QStringLiteral("Process Error"));
        QCOMPARE(workbooksOf(invoice), QStringList{invoice + QStringLiteral("1.xlsx")});
        QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("Documents"))));
    }

    void programOutsideTheAllowListIsAnsweredProcessError_data()
    {
        QTest::addColumn<QString>("program"); // FOLDER stands for the program folder
        QTest::addColumn<QString>("mark");    // a file in the folder the program would have made, had it run
        QTest::newRow("system program") << QStringLiteral("/usr/bin/touch") << QStringLiteral("KEY");
        QTest::newRow("other program beside the server")
            << QStringLiteral("FOLDER/other") << QStringLiteral("ran-other");
        QTest::newRow("missing program") << QStringLiteral("FOLDER/rxbook-missing") << QString();
    }

    void programOutsideTheAllowListIsAnsweredProcessError()
    {
        QFETCH(QString, program);
        QFETCH(QString, mark);
        const QString invoice = key("SINGLE");
        program.replace(QStringLiteral("FOLDER"), m_dir->path());
        mark.replace(QStringLiteral("KEY"), invoice);
        const QString other = folderFile(QStringLiteral("other"));
        if (program == other) {
            QFile script(other);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ntouch '" + folderFile(QStringLiteral("ran-other")).toUtf8() + "'\n");
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const JobResult r =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), program,
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QString::number(kReplyWaitSeconds)});
        QCOMPARE(r.out, QStringLiteral("Process Error"));
        QCOMPARE(r.exitCode, 4);
        if (!mark.isEmpty())
            QVERIFY2(!QFileInfo::exists(folderFile(mark)), "the refused program ran");
    }

    void requestFromAProfileOutsideAllowedSendersIsAnsweredProcessErrorNotRun()
    {
        // The server reads its settings afresh for each request: the host's user (the host job's sign-on) is
        // not the profile the site allows.
        const QString settings = folderFile(QStringLiteral("VIZADOZ.INI"));
        IniFile(settings).writeString(QStringLiteral("Server"), QStringLiteral("AllowedSenders"),
                                      QStringLiteral("RXPRTJOB"));
        const auto allowAnyone = qScopeGuard([&settings] {
            IniFile(settings).writeString(QStringLiteral("Server"), QStringLiteral("AllowedSenders"), QString());
        });
        const QString invoice = key("SINGLE");
        const QStringList before = workbooksOf(invoice);
        // The program is named: a path registered by an earlier printer start is not this test's to rely on.
        const JobResult r =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), rxbook(),
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QString::number(kReplyWaitSeconds)});
        QCOMPARE(r.out, QStringLiteral("Process Error"));
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(workbooksOf(invoice), before);
        // The refusal is logged with the profile (the log file of the server's state folder).
        QFile log(folderFile(QStringLiteral("state/Tillmark/Voza/Queuewarden.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logText = QString::fromUtf8(log.readAll());
        QVERIFY2(logText.contains(QStringLiteral("host user %1, whom").arg(m_env.user().toUpper())),
                 qPrintable(logText));
    }

    void sigtermEndsTheServerAfterTheRunningRequestAndDeletesItsQueuePair()
    {
        QCOMPARE(m_server->state(), QProcess::Running);
        QCOMPARE(existingQueues().size(), 2);
        const QString invoice = key("COMBO");
        const JobResult sent =
            hostJob({QStringLiteral("send"), QStringLiteral("--user"), user(), QStringLiteral("--program"), rxbook(),
                     QStringLiteral("--key"), invoice, QStringLiteral("--wait"), QStringLiteral("0")});
        QVERIFY2(sent.exitCode == 0, qPrintable(sent.err));
        QVERIFY2(holdRxbook(), "the request's rxbook was not seen running");

        // SIGTERM while a request runs: the request is not cut off, the server ends right after it.
        m_server->terminate();
        QVERIFY2(!m_server->waitForFinished(1500), "Queuewarden ended under its running request");
        releaseHeld();
        QVERIFY2(m_server->waitForFinished(60000), "Queuewarden did not end on SIGTERM");
        QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server->exitCode(), 0);
        QCOMPARE(workbooksOf(invoice).size(), 2);
        // It closed as through "Exit": the queue pair is gone from the host.
        QCOMPARE(existingQueues(), QStringList());
        // Nothing of the road is left running: no server, no rxbook, no office started from the folder.
        QTRY_COMPARE_WITH_TIMEOUT(processesIn(m_dir->path()).values(), QStringList(), 60000);
        // The log outlives the server: its start, the request and the signal that ended it.
        QFile log(folderFile(QStringLiteral("state/Tillmark/Voza/Queuewarden.log")));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QString logText = QString::fromUtf8(log.readAll());
        QVERIFY2(logText.contains(QStringLiteral(" started\n")), qPrintable(logText));
        QVERIFY2(logText.contains(invoice), qPrintable(logText));
        QVERIFY2(logText.contains(QStringLiteral("Signal 15 received: ending the server")), qPrintable(logText));
        // The office the server kept warm was ready, every rxbook printed through it, and it went with the server.
        const QRegularExpressionMatch office =
            QRegularExpression(QStringLiteral("The office is ready \\(process (\\d+)")).match(logText);
        QVERIFY2(office.hasMatch(), qPrintable(logText));
        QVERIFY2(::kill(static_cast<pid_t>(office.captured(1).toLongLong()), 0) != 0,
                 "the server's office outlived it");
        const QString output = serverOutput();
        QVERIFY2(!output.contains(QStringLiteral("is not used")), qPrintable(output));
    }
};

TM_TEST_GUILESS_MAIN(TestRoad)
#include "tst_Road.moc"
