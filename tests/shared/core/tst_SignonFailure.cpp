/*
 * Feeds whole driver and server messages to SignonFailure and checks the kind each is sorted into,
 * whether that kind counts as a refusal, and what advice goes with it. Qt Test calls a slot ending
 * in _data first to fill a table, then runs the slot of the same base name once per row, which
 * fetches its columns by name. No state is shared between slots or rows, so either can be added or
 * moved without touching the rest.
 */
#include "shared/core/SignonFailure.h"
#include "support/TestMain.h"

#include <QTest>

// The texts a failed sign-on reaches the programs with: the IBM i Access ODBC driver's on Linux (its
// message ids and SQLSTATEs), the host's FTP server's, and PostgreSQL's through psqlODBC as the test host
// produces them (a wrong password is a failed password authentication, SQLSTATE 28P01; a disabled profile a
// role that may not log in).
class TestSignonFailure : public QObject
{
    Q_OBJECT

private slots:
    void eachTextIsTakenForWhatItSays_data();
    void eachTextIsTakenForWhatItSays();
    void onlyRefusalsAreNeverSentAgain_data();
    void onlyRefusalsAreNeverSentAgain();
    void adviceSaysWhatTheAdministratorDoes();
};

using Kind = SignonFailure::Kind;
// The macro specialises a Qt template, so it has to stand at global scope and ahead of the first
// addColumn<Kind>. The alias names the same type, so one declaration serves both spellings.
Q_DECLARE_METATYPE(SignonFailure::Kind)

void TestSignonFailure::eachTextIsTakenForWhatItSays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    // The shared lead-in already says "Communication link failure", for a wrong password as much
    // as for a host that is away. The rows built on it therefore pass only if the decision rests
    // on what follows it.
    const QString ibm = QStringLiteral("[unixODBC][IBM][System i Access ODBC Driver]Communication link failure. ");
    // This row and the next three all carry SQLSTATE 28000 but expect four different kinds, so the
    // message id or wording has to outrank the state.
    QTest::addRow("IBM i Access: wrong password (CWBSY0002, 28000)")
        << ibm + QStringLiteral("comm rc=8002 - CWBSY0002 - Password for user RXCLERK on system IBMI1 is not "
                                "correct, Password length = 8, Prompt Mode = Never (SQLSTATE 28000)")
        << Kind::WrongPassword;
    QTest::addRow("IBM i Access: password expired (CWBSY0003)")
        << ibm + QStringLiteral("comm rc=8003 - CWBSY0003 - Password for user RXCLERK on system IBMI1 is expired "
                                "(SQLSTATE 28000)")
        << Kind::PasswordExpired;
    QTest::addRow("IBM i Access: profile disabled (CWBSY0011)")
        << ibm + QStringLiteral("comm rc=8011 - CWBSY0011 - User ID RXCLERK on system IBMI1 has been disabled "
                                "(SQLSTATE 28000)")
        << Kind::ProfileDisabled;
    QTest::addRow("IBM i Access: unknown user (CWBSY0001)")
        << ibm + QStringLiteral("comm rc=8001 - CWBSY0001 - User ID RXCLERKX is not known on system IBMI1 "
                                "(SQLSTATE 28000)")
        << Kind::UnknownUser;
    // With no CWBSY id in the text, 28000 is all that is left to go by, and it gives
    // WrongPassword.
    QTest::addRow("IBM i Access: a refusal by SQLSTATE alone")
        << QStringLiteral("[IBM][System i Access ODBC Driver]Sign-on failed (SQLSTATE 28000)") << Kind::WrongPassword;
    QTest::addRow("IBM i Access: host not reached (CWBCO1003, 08001)")
        << ibm + QStringLiteral("comm rc=10060 - CWBCO1003 - Sockets error, function connect() returned 10060 "
                                "(SQLSTATE 08001)")
        << Kind::HostAway;
    QTest::addRow("IBM i Access: host server not started (CWBCO1049, 08004)")
        << ibm + QStringLiteral("comm rc=10061 - CWBCO1049 - The IBM i server application is not started, or the "
                                "connection was blocked by a firewall (SQLSTATE 08004)")
        << Kind::HostAway;
    QTest::addRow("IBM i Access: login time-out (HYT00)")
        << QStringLiteral("[unixODBC][IBM][System i Access ODBC Driver]Timeout expired (SQLSTATE HYT00)")
        << Kind::HostAway;
    // Has SQLSTATE 08001 in common with the CWBCO1003 row, which expects HostAway. The certificate
    // message must win over the state, or a trust problem would be reported as an unreachable
    // host.
    QTest::addRow("IBM i Access: certificate not trusted (CWBCO1050)")
        << ibm + QStringLiteral("comm rc=8499 - CWBCO1050 - The system certificate is not trusted (SQLSTATE 08001)")
        << Kind::Certificate;
    // The three CPF rows hold no SQLSTATE, so only the message id or the wording can decide.
    QTest::addRow("host message: wrong password (CPF22E2)")
        << QStringLiteral("CPF22E2: Password not correct for user profile RXCLERK.") << Kind::WrongPassword;
    QTest::addRow("host message: profile disabled (CPF22E3)")
        << QStringLiteral("CPF22E3: User profile RXCLERK is disabled.") << Kind::ProfileDisabled;
    QTest::addRow("host message: password expired (CPF22E4)")
        << QStringLiteral("CPF22E4: Password for user profile RXCLERK has expired.") << Kind::PasswordExpired;
    QTest::addRow("FTP: 530 logon rejected")
        << QStringLiteral("530 Logon attempt by user RXCLERK rejected.") << Kind::WrongPassword;
    // The trailing "Unable to connect" also stands in refusals, so that phrase must not be read as
    // a host that is away.
    QTest::addRow("test host through psqlODBC: wrong password")
        << QStringLiteral("connection to server at \"127.0.0.2\", port 5432 failed: FATAL:  password authentication "
                          "failed for user \"RXCLERK\" QODBC: Unable to connect")
        << Kind::WrongPassword;
    QTest::addRow("test host through psqlODBC: profile disabled")
        << QStringLiteral("connection to server at \"127.0.0.2\", port 5432 failed: FATAL:  role \"RXCLERK\" is not "
                          "permitted to log in QODBC: Unable to connect")
        << Kind::ProfileDisabled;
    // "Connection refused" is the network's answer, not a judgement on the password; the word
    // "refused" alone must not make it a refusal.
    QTest::addRow("test host through psqlODBC: nothing listens")
        << QStringLiteral("connection to server at \"127.0.0.2\", port 5432 failed: Connection refused Is the "
                          "server running on that host and accepting TCP/IP connections?")
        << Kind::HostAway;
    // The server did answer, but it turned the session away for lack of room and not for the
    // password. HostAway keeps the sign-on free to be tried again.
    QTest::addRow("test host through psqlODBC: no room for another session")
        << QStringLiteral("connection to server at \"127.0.0.2\", port 5432 failed: FATAL:  too many connections for "
                          "role \"RXOPS\"")
        << Kind::HostAway;
    QTest::addRow("no such data source")
        << QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified")
        << Kind::Configuration;
    // The fallback is the cautious kind: WrongPassword counts as a refusal, so an unknown text
    // stops repeats instead of using up the tries after which a host may disable the profile.
    QTest::addRow("a text nobody knows is taken for a refusal")
        << QStringLiteral("[Vendor][Driver]Something unexpected happened") << Kind::WrongPassword;
}

void TestSignonFailure::eachTextIsTakenForWhatItSays()
{
    QFETCH(QString, text);
    QFETCH(Kind, kind);
    QCOMPARE(SignonFailure::classify(text), kind);
    // Turning the kind into its name and back must give the same kind, so two kinds can't share a
    // name. The table has rows for seven kinds; a new one is covered only once it gets a row.
    QCOMPARE(SignonFailure::kindFromName(SignonFailure::kindName(kind)), kind);
}

void TestSignonFailure::onlyRefusalsAreNeverSentAgain_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("refusal");
    QTest::addRow("wrong password") << Kind::WrongPassword << true;
    QTest::addRow("expired") << Kind::PasswordExpired << true;
    QTest::addRow("disabled") << Kind::ProfileDisabled << true;
    QTest::addRow("unknown user") << Kind::UnknownUser << true;
    QTest::addRow("host away: tried again") << Kind::HostAway << false;
    // False here means only "not a refusal". Configuration shares the value, so isRefusal() can't
    // tell these kinds from a host that is away.
    QTest::addRow("certificate: a TLS message, no retry, no refusal") << Kind::Certificate << false;
    QTest::addRow("workstation setup") << Kind::Configuration << false;
}

void TestSignonFailure::onlyRefusalsAreNeverSentAgain()
{
    QFETCH(Kind, kind);
    QFETCH(bool, refusal);
    QCOMPARE(SignonFailure::isRefusal(kind), refusal);
}

void TestSignonFailure::adviceSaysWhatTheAdministratorDoes()
{
    const QString host = QStringLiteral("IBMI1");
    const QString user = QStringLiteral("RXCLERK");
    // The advice carries a complete CL command with the user filled in: RXCLERK as the third
    // argument must come out as USRPRF(RXCLERK).
    QVERIFY(SignonFailure::advice(Kind::ProfileDisabled, host, user)
                .contains(QStringLiteral("CHGUSRPRF USRPRF(RXCLERK) STATUS(*ENABLED)")));
    QVERIFY(SignonFailure::advice(Kind::PasswordExpired, host, user).contains(QStringLiteral("expired")));
    QVERIFY(SignonFailure::advice(Kind::WrongPassword, host, user).contains(QStringLiteral("current password")));
    // HostAway has no advice, so whoever shows the text has to cope with an empty string.
    QVERIFY(SignonFailure::advice(Kind::HostAway, host, user).isEmpty());
}

// The include after the macro brings in moc's output. It is needed because the Q_OBJECT class is
// defined in a .cpp file, and it must come after the class.
TM_TEST_GUILESS_MAIN(TestSignonFailure)
#include "tst_SignonFailure.moc"
