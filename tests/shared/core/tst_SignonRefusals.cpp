/*
 * Checks the stored record of sign-ons a host refused: record() adds one, find() returns it only
 * for the same host, user and password, and forget() or a lookup with a different password removes
 * it. Each test keeps its record in a temporary folder of its own, named by path or through
 * XDG_STATE_HOME, so nothing passes from one test or row to the next. Because find() can delete as
 * well as look up, the order of calls inside a test matters.
 */
#include "shared/core/SignonRefusals.h"

#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "support/TestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

class TestSignonRefusals : public QObject
{
    Q_OBJECT

private slots:
    void aRefusalIsFoundForExactlyItsPassword_data();
    void aRefusalIsFoundForExactlyItsPassword();
    void anotherStoredPasswordDropsTheRecord();
    void storingTheSignonAgainDropsOnlyADisabledProfile_data();
    void storingTheSignonAgainDropsOnlyADisabledProfile();
    void theRecordHoldsNoPasswordAndIsOwnerOnly();
};

void TestSignonRefusals::aRefusalIsFoundForExactlyItsPassword_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("found");
    QTest::addRow("the same sign-on") << QStringLiteral("ibmi1") << QStringLiteral("RXCLERK")
                                      << QStringLiteral("Old2026") << true;
    // Host and user are compared in a normalised form: " IBMI1 " and "rxclerk" must reach the
    // record made for IBMI1 and RXCLERK.
    QTest::addRow("names without case, blanks trimmed")
        << QStringLiteral(" IBMI1 ") << QStringLiteral("rxclerk") << QStringLiteral("Old2026") << true;
    // Only the first letter differs, Old2026 against old2026. The password must not be folded the
    // way the names are.
    QTest::addRow("the password with case")
        << QStringLiteral("ibmi1") << QStringLiteral("RXCLERK") << QStringLiteral("old2026") << false;
    QTest::addRow("another user") << QStringLiteral("ibmi1") << QStringLiteral("RXOPS") << QStringLiteral("Old2026")
                                  << false;
    QTest::addRow("another host") << QStringLiteral("ibmi2") << QStringLiteral("RXCLERK") << QStringLiteral("Old2026")
                                  << false;
}

void TestSignonRefusals::aRefusalIsFoundForExactlyItsPassword()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, found);
    QTemporaryDir dir;
    // The "state" folder does not exist in the fresh temporary folder, so recording has to create
    // it; otherwise the rows that expect a match would fail.
    const SignonRefusals refusals(dir.filePath(QStringLiteral("state/refused.json")));
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Old2026"),
                    QStringLiteral("wrong password"), QStringLiteral("CWBSY0002 - Password ... is not correct"));
    // A record of another user stays apart.
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXPRINT"), QStringLiteral("x"),
                    QStringLiteral("profile disabled"), QStringLiteral("CWBSY0011"));
    const auto refusal = refusals.find(host, user, password);
    QCOMPARE(refusal.has_value(), found);
    // The optional is dereferenced only in rows that expect a match; in the others it is empty.
    if (found) {
        QCOMPARE(refusal->kind, QStringLiteral("wrong password"));
        QVERIFY(SignonRefusals::notSentText(*refusal).contains(QStringLiteral("not sent again")));
    }
    // Runs after lookups that may have dropped the RXCLERK record, for example the old2026 row,
    // and shows that such a drop takes no other user's record with it.
    QVERIFY(refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXPRINT"), QStringLiteral("x")).has_value());
}

void TestSignonRefusals::anotherStoredPasswordDropsTheRecord()
{
    QTemporaryDir dir;
    const SignonRefusals refusals(dir.filePath(QStringLiteral("refused.json")));
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Old2026"),
                    QStringLiteral("password expired"), QStringLiteral("CWBSY0003"));
    // The settings now hold another password: it may go out, and the old record is gone for good.
    QVERIFY(!refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("New2026")));
    // Even the recorded password finds nothing now, because the lookup with New2026 deleted the
    // entry. Swapping these two lookups would make the test fail.
    QVERIFY(!refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Old2026")));
    // The record has to be made afresh, or the check after forget() would pass on an entry that
    // was already gone.
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Old2026"),
                    QStringLiteral("wrong password"), QStringLiteral("CWBSY0002"));
    refusals.forget(QStringLiteral("ibmi1"), QStringLiteral("rxclerk"));
    QVERIFY(!refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Old2026")));
}

void TestSignonRefusals::storingTheSignonAgainDropsOnlyADisabledProfile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("dropped");
    QTest::addRow("profile disabled") << QStringLiteral("profile disabled") << true;
    QTest::addRow("wrong password") << QStringLiteral("wrong password") << false;
    QTest::addRow("password expired") << QStringLiteral("password expired") << false;
}

// An administrator enabled the profile and the clerk confirms the same sign-on in Setup: it may go out once more.
// A password the host judged wrong or expired stays refused, whoever stores it again.
void TestSignonRefusals::storingTheSignonAgainDropsOnlyADisabledProfile()
{
    QFETCH(QString, kind);
    QFETCH(bool, dropped);
    QTemporaryDir state;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    // Must come before the default-constructed SignonRefusals and before writeSignon(), neither of
    // which is given a path for the record.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    // Runs on each way out, including the early return of a failed check. It holds the saved value
    // by reference, so that variable has to be declared before the guard.
    const auto restore = qScopeGuard([&before] { qputenv("XDG_STATE_HOME", before); });
    const SignonRefusals refusals;
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Same2026"), kind,
                    QStringLiteral("CWBSY0002"));
    // A disabled profile of another user, the very kind that may be dropped. It must survive,
    // since the sign-on stored below is not its own.
    refusals.record(QStringLiteral("IBMI1"), QStringLiteral("RXPRINT"), QStringLiteral("Other"),
                    QStringLiteral("profile disabled"), QStringLiteral("CWBSY0011"));

    IniFile ini(state.filePath(QStringLiteral("settings.ini")));
    // The names are in lower case while the record has them in upper case, and the password is the
    // same. Writing the sign-on to the settings is what triggers the drop.
    HostConnection{QStringLiteral("ibmi1"), QStringLiteral("COUDATA"), QStringLiteral("rxclerk"),
                   QStringLiteral("Same2026")}
        .writeSignon(ini);

    // The refusals object existed before writeSignon() ran and was not handed to it, so a drop
    // must reach it through shared state. As the password matches the record, the lookup itself
    // has no cause to delete it.
    QCOMPARE(!refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), QStringLiteral("Same2026")), dropped);
    QVERIFY(refusals.find(QStringLiteral("IBMI1"), QStringLiteral("RXPRINT"), QStringLiteral("Other")));
}

void TestSignonRefusals::theRecordHoldsNoPasswordAndIsOwnerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.json"));
    const QString password = QStringLiteral("Secret2026xyz");
    SignonRefusals(path).record(QStringLiteral("IBMI1"), QStringLiteral("RXCLERK"), password,
                                QStringLiteral("wrong password"), QStringLiteral("CWBSY0002"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains(password.toUtf8()));
    // Lower-casing both sides also catches the password stored in another case, such as
    // "secret2026xyz".
    QVERIFY(!content.toLower().contains(password.toLower().toUtf8()));
    // Only group and other read and write bits are looked at: mode 0600 leaves nothing after the
    // mask, while 0644 leaves two read bits and fails.
    QCOMPARE(file.permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

TM_TEST_GUILESS_MAIN(TestSignonRefusals)
#include "tst_SignonRefusals.moc"
