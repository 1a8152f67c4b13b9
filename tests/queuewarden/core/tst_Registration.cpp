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
    void onlyValidHostUserNamesPass_data();
    void onlyValidHostUserNamesPass();
};

void TestRegistration::queueNameIsPrefixAndUserInCapitalsCutToNine_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("queue");
    QTest::addRow("clerk") << "clerk"
                           << "TMQCLERK";
    QTest::addRow("six letters fit") << "ABCDEF"
                                     << "TMQABCDEF";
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
    QTest::addColumn<QString>("libl");
    QTest::addColumn<QString>("registration");
    QTest::addRow("small letters") << "clerk"
                                   << "CO8DATA"
                                   << "RCMD UASETLIBL COMPANY(8)"
                                   << "RCMD SETRXBOOK USER(clerk) PCPATH(*SAME) VERSION(V2) DQNAME(CO8DATA/TMQCLERK)";
    QTest::addRow("long user") << "Operator1"
                               << "COUDATA"
                               << "RCMD UASETLIBL COMPANY(U)"
                               << "RCMD SETRXBOOK USER(Operator1) PCPATH(*SAME) VERSION(V2) DQNAME(COUDATA/TMQOPERAT)";
    QTest::addRow("short library") << "A"
                                   << "XY"
                                   << "RCMD UASETLIBL COMPANY()"
                                   << "RCMD SETRXBOOK USER(A) PCPATH(*SAME) VERSION(V2) DQNAME(XY/TMQA)";
}

void TestRegistration::hostCommandLinesKeepTheUsersCase()
{
    QFETCH(QString, user);
    QFETCH(QString, dataLib);
    QTEST(libraryListLine(dataLib), "libl");
    QTEST(serverRegistrationLine(user, dataLib, queueNameFor(user)), "registration");
    QCOMPARE(registrationCaption(queueNameFor(user), dataLib),
             QStringLiteral("Data Queue Server - Queue ") + queueNameFor(user) + QStringLiteral(" Library ") + dataLib);
}

void TestRegistration::onlyValidHostUserNamesPass_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("valid");
    QTest::addRow("plain") << "clerk" << true;
    QTest::addRow("special characters") << "$A#B@C_1" << true;
    QTest::addRow("ten") << "ABCDEFGHIJ" << true;
    QTest::addRow("eleven") << "ABCDEFGHIJK" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading digit") << "1CLERK" << false;
    QTest::addRow("closing parenthesis") << "A) DQNAME(X" << false;
    QTest::addRow("blank") << "CL ERK" << false;
    QTest::addRow("quote") << "CL'ERK" << false;
    QTest::addRow("line end") << "CLERK\nRCMD" << false;
    QTest::addRow("non-ASCII letter") << QStringLiteral("CL\u00c4RK") << false;
}

void TestRegistration::onlyValidHostUserNamesPass()
{
    QFETCH(QString, user);
    QTEST(isValidHostUserName(user), "valid");
}

TM_TEST_GUILESS_MAIN(TestRegistration)
#include "tst_Registration.moc"
