// The server without a window (its service core) against the simulated host, whose QMAXSIGN is 3: the
// clerk's password is changed on the host while the server reads. However many parts of the server would
// sign on again, and however many requests arrive, the host sees the old password refused once; the profile
// stays enabled; every request is answered; once the new password is stored, the server registers by itself.

#include "queuewarden/core/HostQueues.h"
#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/ServerService.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/ServerTestSupport.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// More than the reader's recovery pause several times over: time for any part that would sign on again to do so.
constexpr int kQuietSeconds = 20;

// Turns the event loop until condition holds or seconds pass.
bool waitUntil(const std::function<bool()>& condition, int seconds)
{
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestRefusedSignOn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aPasswordChangedOnTheHostIsRefusedOnceAndTheServerRegistersWithTheNewOne();

private:
    QString hostJob(const QStringList& arguments, int* exitCode = nullptr, int seconds = 90);
    // The host's decisions about the second profile's sign-ons, oldest first.
    QList<QJsonObject> signOns();
    QString superuser(const QString& sql);
    void writeSettings(const QString& password);

    HostEnv m_env;
    QTemporaryDir m_dir;
    QString m_user;
};

void TestRefusedSignOn::initTestCase()
{
    REQUIRE_HOST(m_env);
    QVERIFY(m_dir.isValid());
    // The second profile: whatever happens here, the clerk's profile of the other tests is not touched.
    m_user = m_env.value(QStringLiteral("RXHOST_USER2"));
    QCOMPARE(m_env.value(QStringLiteral("RXHOST_QMAXSIGN")), QStringLiteral("3"));
}

QString TestRefusedSignOn::hostJob(const QStringList& arguments, int* exitCode, int seconds)
{
    QProcess job;
    job.start(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob"), arguments);
    // The server runs in this thread: the event loop turns while the job waits.
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (job.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    if (job.state() != QProcess::NotRunning) {
        job.kill();
        job.waitForFinished();
    }
    if (exitCode)
        *exitCode = job.exitStatus() == QProcess::NormalExit ? job.exitCode() : -1;
    return QString::fromUtf8(job.readAllStandardOutput()).trimmed();
}

QList<QJsonObject> TestRefusedSignOn::signOns()
{
    QList<QJsonObject> out;
    const QString lines =
        hostJob({QStringLiteral("signons"), QStringLiteral("--user"), m_user, QStringLiteral("--json")});
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << QJsonDocument::fromJson(line.toUtf8()).object();
    return out;
}

QString TestRefusedSignOn::superuser(const QString& sql)
{
    QProcess psql;
    psql.start(QStringLiteral("runuser"),
               {QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), QStringLiteral("psql"),
                QStringLiteral("-X"), QStringLiteral("-At"), QStringLiteral("-h"),
                m_env.value(QStringLiteral("RXHOST_PG_SOCKET")), QStringLiteral("-p"),
                m_env.value(QStringLiteral("RXHOST_DB_PORT")), QStringLiteral("-d"),
                m_env.value(QStringLiteral("RXHOST_DB_NAME")), QStringLiteral("-c"), sql});
    psql.waitForFinished(kEventWaitMs);
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

void TestRefusedSignOn::writeSettings(const QString& password)
{
    IniFile ini(m_dir.filePath(QStringLiteral("VIZADOZ.INI")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"),
                    m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_user);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptPassword(password));
    ini.writeString(QStringLiteral("Server"), QLatin1String(ServerSettings::kKeepOfficeWarmKey), QStringLiteral("0"));
}

void TestRefusedSignOn::aPasswordChangedOnTheHostIsRefusedOnceAndTheServerRegistersWithTheNewOne()
{
    const QString oldPassword = m_env.value(QStringLiteral("RXHOST_PASSWORD2"));
    // A password of this run only: nothing recorded by an earlier run can count.
    const QString newPassword = QStringLiteral("N") + QUuid::createUuid().toString(QUuid::Id128).left(9);
    writeSettings(oldPassword);
    const QString program = writeAllowedScript(m_dir.path(), QStringLiteral("printer"), QStringLiteral("exit 0"));
    const auto restored = qScopeGuard([&] {
        hostJob({QStringLiteral("change-password"), QStringLiteral("--user"), m_user, QStringLiteral("--password"),
                 oldPassword});
        hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), m_user});
    });

    QStringList log;
    ServerService service(makeHostQueues(), m_dir.filePath(QStringLiteral("VIZADOZ.INI")), m_dir.path(),
                          [&log](const QString& line) { log << line; });
    QVERIFY(service.start());
    QVERIFY2(waitUntil([&] { return service.server().reading(); }, kEventWaitSeconds),
             qPrintable(log.join(QLatin1Char('\n'))));
    const qsizetype before = signOns().size();

    // The administrator changes the password at a terminal; the settings keep the old one. The reader's session
    // is dropped (an IPL, a network break), so the server must sign on again.
    hostJob({QStringLiteral("change-password"), QStringLiteral("--user"), m_user, QStringLiteral("--password"),
             newPassword});
    superuser(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE upper(usename) = '%1' AND "
                             "query ILIKE '%%receive_data_queue%%'")
                  .arg(m_user));
    QVERIFY2(waitUntil([&] { return !service.server().reading(); }, kEventWaitSeconds),
             qPrintable(log.join(QLatin1Char('\n'))));

    // Three requests arrive: each is answered at once, none starts the program (it would sign on).
    const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"));
    // One request for the program, and its reply.
    const auto request = [&] {
        return hostJob(
            {QStringLiteral("send-raw"), QStringLiteral("--queue"),
             m_env.value(QStringLiteral("RXHOST_LIBRARY2")) + QLatin1Char('/') + service.server().queueName(),
             QStringLiteral("--text"), QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, key), QStringLiteral("--wait"),
             QStringLiteral("60")});
    };
    for (int i = 0; i < 3; ++i) {
        const QString reply = request();
        QVERIFY2(reply == QLatin1String("Process Error"),
                 qPrintable(reply + QLatin1Char('\n') + log.join(QLatin1Char('\n'))));
    }
    QTest::qWait(kQuietSeconds * 1000);

    const QList<QJsonObject> after = signOns().mid(before);
    qsizetype refused = 0;
    for (const QJsonObject& e : after)
        refused += e.value(QStringLiteral("result")).toString() == QLatin1String("wrong-password");
    QCOMPARE(refused, qsizetype(1));
    QVERIFY(
        hostJob({QStringLiteral("profiles")}).contains(QRegularExpression(m_user + QStringLiteral("\\s+\\*ENABLED"))));
    const QString joined = log.join(QLatin1Char('\n'));
    QCOMPARE(joined.count(QStringLiteral("The host refused the sign-on:")), 1);
    QVERIFY2(joined.contains(QStringLiteral("Store the current password of user %1").arg(m_user)), qPrintable(joined));
    QCOMPARE(joined.count(QStringLiteral("Process Error: the host refused the sign-on")), 3);

    // The new password is stored: the service sees the file change and registers by itself.
    writeSettings(newPassword);
    QVERIFY2(waitUntil([&] { return service.server().reading(); }, kEventWaitSeconds),
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(request(), QStringLiteral("Process Terminated"));
    service.end();
    QVERIFY(waitUntil([&] { return !service.server().requestRunning(); }, kEventWaitSeconds));
    service.server().shutDown();
}

TM_TEST_GUILESS_MAIN(TestRefusedSignOn)
#include "tst_RefusedSignOn.moc"
