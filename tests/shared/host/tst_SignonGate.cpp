// Sign-ons through the host layer against the simulated host, with the texts psqlODBC really gives for its
// refusals: a wrong password is refused once and never sent again; a profile the host disabled at QMAXSIGN is
// told as disabled, with what the administrator does.

#include "shared/core/SignonRefusals.h"
#include "shared/core/UserError.h"
#include "shared/host/HostSystem.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

class TestSignonGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }
    void aWrongPasswordIsRefusedOnceAndNeverSentAgain();
    void aProfileDisabledAtQmaxsignIsToldAsDisabled();

private:
    // What signing on as user with password throws (empty: it signed on), and the exception's type.
    QString signOn(const QString& user, const QString& password, bool* refused = nullptr, bool* before = nullptr);
    qsizetype refusals(const QString& user);
    QString hostJob(const QStringList& arguments);
    static QString uniquePassword()
    {
        return QStringLiteral("P") + QUuid::createUuid().toString(QUuid::Id128).left(11);
    }

    HostEnv m_env;
};

QString TestSignonGate::signOn(const QString& user, const QString& password, bool* refused, bool* before)
{
    ibmi::HostSystem system;
    system.Define(m_env.dataSource());
    system.setUserID(user);
    system.setPassword(password);
    try {
        system.useConnection();
        system.retire();
        return {};
    } catch (const SignonRefusedBefore& e) {
        if (refused)
            *refused = true;
        if (before)
            *before = true;
        return e.text();
    } catch (const SignonRefused& e) {
        if (refused)
            *refused = true;
        return e.text();
    } catch (const UserError& e) {
        return e.text();
    }
}

QString TestSignonGate::hostJob(const QStringList& arguments)
{
    QProcess job;
    job.start(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob"), arguments);
    job.waitForFinished(kEventWaitMs);
    return QString::fromUtf8(job.readAllStandardOutput());
}

qsizetype TestSignonGate::refusals(const QString& user)
{
    return hostJob({QStringLiteral("signons"), QStringLiteral("--user"), user, QStringLiteral("--json")})
        .count(QStringLiteral("wrong-password"));
}

void TestSignonGate::aWrongPasswordIsRefusedOnceAndNeverSentAgain()
{
    const QString user = m_env.user();
    const QString wrong = uniquePassword();
    const qsizetype before = refusals(user);
    bool refused = false;
    bool notSent = false;
    const QString first = signOn(user, wrong, &refused, &notSent);
    QVERIFY2(refused && !notSent, qPrintable(first));
    QVERIFY2(first.contains(QLatin1String("authentication failed")), qPrintable(first));
    QVERIFY2(first.contains(QLatin1String("Store the current password")), qPrintable(first));
    QVERIFY(!first.contains(wrong));
    for (int i = 0; i < 3; ++i) {
        refused = notSent = false;
        const QString again = signOn(user, wrong, &refused, &notSent);
        QVERIFY2(refused && notSent, qPrintable(again));
    }
    QCOMPARE(refusals(user) - before, qsizetype(1));
    // The right password was never refused: it signs on.
    QCOMPARE(signOn(user, m_env.password()), QString());
}

void TestSignonGate::aProfileDisabledAtQmaxsignIsToldAsDisabled()
{
    // The second profile: the clerk's stays enabled for every other test.
    const QString user = m_env.value(QStringLiteral("RXHOST_USER2"));
    const QString password = m_env.value(QStringLiteral("RXHOST_PASSWORD2"));
    const auto enabled = qScopeGuard([&] {
        hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), user});
    });
    // Three other programs (or workstations) with three wrong passwords: the host disables the profile.
    for (int i = 0; i < 3; ++i) {
        bool refused = false;
        QVERIFY(!signOn(user, uniquePassword(), &refused).isEmpty());
        QVERIFY(refused);
    }
    QVERIFY(
        hostJob({QStringLiteral("profiles")}).contains(QRegularExpression(user + QStringLiteral("\\s+\\*DISABLED"))));
    bool refused = false;
    const QString text = signOn(user, password, &refused);
    QVERIFY2(refused, qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("not permitted to log in")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("CHGUSRPRF USRPRF(%1) STATUS(*ENABLED)").arg(user)), qPrintable(text));
    const auto recorded = SignonRefusals().find(m_env.dataSource(), user, password);
    QVERIFY(recorded);
    QCOMPARE(recorded->kind, QStringLiteral("profile disabled"));
    // Enabled again by the administrator: the record still holds the password back until the settings change
    // (or the record is removed); then it signs on.
    hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), user});
    bool notSent = false;
    signOn(user, password, &refused, &notSent);
    QVERIFY(notSent);
    SignonRefusals().forget(m_env.dataSource(), user);
    QCOMPARE(signOn(user, password), QString());
}

TM_TEST_GUILESS_MAIN(TestSignonGate)
#include "tst_SignonGate.moc"
