/*
 * Checks how a user name and a data library become a queue name, a registration command and a
 * caption. Each check is a pair: the function ending in _data fills a table, and Qt Test runs its
 * partner once per row, where QFETCH and QTEST read the columns by name. The second pair passes
 * the result of queueNameFor on, so a wrong queue name fails there too.
 */
#include "queuewarden/core/Registration.h"
#include "support/TestMain.h"

#include <QtTest>

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void queueNameIsPrefixAndUserInCapitalsCutToNine_data();
    void queueNameIsPrefixAndUserInCapitalsCutToNine();
    void hostCommandLinesKeepTheUsersCase_data();
    void hostCommandLinesKeepTheUsersCase();
};

void TestRegistration::queueNameIsPrefixAndUserInCapitalsCutToNine_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("queue");
    QTest::addRow("clerk") << "clerk"
                           << "TMQCLERK";
    QTest::addRow("six letters fit") << "ABCDEF"
                                     << "TMQABCDEF";
    // TMQ takes three of the nine places, which leaves six for the user: operator1 becomes OPERAT.
    QTest::addRow("longer cut") << "operator1"
                                << "TMQOPERAT";
    QTest::addRow("empty") << ""
                           << "TMQ";
}

void TestRegistration::queueNameIsPrefixAndUserInCapitalsCutToNine()
{
    QFETCH(QString, user);
    QTEST(queueNameFor(user), "queue");
    QVERIFY(queueNameFor(user).size() + 1 <= 10);
}

void TestRegistration::hostCommandLinesKeepTheUsersCase_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("dataLib");
    QTest::addColumn<QString>("registration");
    QTest::addRow("small letters") << "clerk"
                                   << "CO8DATA"
                                   << "RCMD SETRXBOOK USER(clerk) PCPATH(*SAME) VERSION(V2) DQNAME(CO8DATA/TMQCLERK)";
    // USER keeps the name as typed while DQNAME holds it in capitals and cut, so one command
    // carries both forms.
    QTest::addRow("long user") << "Operator1"
                               << "COUDATA"
                               << "RCMD SETRXBOOK USER(Operator1) PCPATH(*SAME) VERSION(V2) DQNAME(COUDATA/TMQOPERAT)";
    QTest::addRow("short library") << "A"
                                   << "XY"
                                   << "RCMD SETRXBOOK USER(A) PCPATH(*SAME) VERSION(V2) DQNAME(XY/TMQA)";
}

void TestRegistration::hostCommandLinesKeepTheUsersCase()
{
    QFETCH(QString, user);
    QFETCH(QString, dataLib);
    QTEST(serverRegistrationLine(user, dataLib, queueNameFor(user)), "registration");
    QCOMPARE(registrationCaption(queueNameFor(user), dataLib),
             QStringLiteral("Data Queue Server - Queue ") + queueNameFor(user) + QStringLiteral(" Library ") + dataLib);
}

TM_TEST_GUILESS_MAIN(TestRegistration)
#include "tst_Registration.moc"
