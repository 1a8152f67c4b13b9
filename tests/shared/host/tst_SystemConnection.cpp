// What the host-access layer's connections and program calls name: pure logic, no host.
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"
#include "shared/host/Program.h"
#include "support/TestMain.h"

#include <QTest>

// Both tests work on text alone: how a target, user and password become one connection string, and
// which library name a program call ends up with. No connection is opened.
class TestSystemConnection : public QObject
{
    Q_OBJECT

private slots:
    void connectionStringsCarryTheLayersKeywordsForIbmiAccessOnly_data()
    {
        using Driver = ibmi::OdbcTarget::Driver;
        // The driver travels through the table as an int and is cast back to the enum in the test,
        // which spares registering the enum as a meta type.
        QTest::addColumn<int>("driver");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("databaseName");
        // The order is fixed: the target's own parts, then NAM, CMT and TRANSLATE, then the user
        // and password. The whole string is compared, so moving a keyword breaks the row.
        QTest::addRow("IBM i Access, no data source")
            << int(Driver::IbmiAccess)
            << QStringList{QStringLiteral("DRIVER={IBM i Access ODBC Driver}"), QStringLiteral("SYSTEM=S1")}
            << QStringLiteral("pw")
            << QStringLiteral("DRIVER={IBM i Access ODBC Driver};SYSTEM=S1;NAM=0;CMT=0;TRANSLATE=0;UID=U;PWD=pw");
        // QODBC puts DSN= in front; the keywords after it override the data source's own settings
        QTest::addRow("IBM i Access data source named like the host")
            << int(Driver::IbmiAccess) << QStringList{QStringLiteral("S1")} << QStringLiteral("pw")
            << QStringLiteral("S1;NAM=0;CMT=0;TRANSLATE=0;UID=U;PWD=pw");
        // The target's extra part, KeepaliveTime=60, is passed on unchanged.
        QTest::addRow("PostgreSQL data source: none of them")
            << int(Driver::PostgreSQL) << QStringList{QStringLiteral("S1"), QStringLiteral("KeepaliveTime=60")}
            << QStringLiteral("pw") << QStringLiteral("S1;KeepaliveTime=60;UID=U;PWD=pw");
        // A semicolon separates keywords, so a password containing one is put in braces.
        // "x;TRANSLATE=1" becomes PWD={x;TRANSLATE=1} and is read as one value, leaving the
        // earlier TRANSLATE=0 in force.
        QTest::addRow("a password cannot add a keyword")
            << int(Driver::IbmiAccess) << QStringList{QStringLiteral("S1")} << QStringLiteral("x;TRANSLATE=1")
            << QStringLiteral("S1;NAM=0;CMT=0;TRANSLATE=0;UID=U;PWD={x;TRANSLATE=1}");
    }
    void connectionStringsCarryTheLayersKeywordsForIbmiAccessOnly()
    {
        QFETCH(int, driver);
        QFETCH(QStringList, target);
        QFETCH(QString, password);
        QFETCH(QString, databaseName);
        const ibmi::OdbcTarget odbc{static_cast<ibmi::OdbcTarget::Driver>(driver), target};
        QCOMPARE(ibmi::odbcDatabaseName(ibmi::systemConnectionAttributes(odbc, QStringLiteral("U"), password)),
                 databaseName);
    }

    // Of the libraries tried, QSYS is the one replaced. The setting is trimmed and put in upper
    // case, so " myapi " gives MYAPI, while "MY;API" is ignored and TMAPI is used. COUDATA stays
    // as it is even with a valid setting.
    void apiCallsNameTheLibraryOfTheirProcedureDefinitions_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("simulatedHost");
        QTest::addColumn<QString>("apiLibrary"); // CWBX_API_LIBRARY; null: not set
        QTest::addColumn<QString>("called");
        QTest::addRow("real host, nothing set: the script's library")
            << QStringLiteral("QSYS") << false << QString() << QStringLiteral("TMAPI");
        QTest::addRow("simulated host, nothing set: QSYS itself")
            << QStringLiteral("QSYS") << true << QString() << QStringLiteral("QSYS");
        QTest::addRow("the site's library")
            << QStringLiteral("QSYS") << false << QStringLiteral(" myapi ") << QStringLiteral("MYAPI");
        QTest::addRow("a setting that is no library name counts as unset")
            << QStringLiteral("QSYS") << false << QStringLiteral("MY;API") << QStringLiteral("TMAPI");
        QTest::addRow("other libraries are called as they are")
            << QStringLiteral("COUDATA") << false << QStringLiteral("MYAPI") << QStringLiteral("COUDATA");
    }
    void apiCallsNameTheLibraryOfTheirProcedureDefinitions()
    {
        QFETCH(QString, library);
        QFETCH(bool, simulatedHost);
        QFETCH(QString, apiLibrary);
        QFETCH(QString, called);
        const QByteArray saved = qgetenv("CWBX_API_LIBRARY");
        // qgetenv gives an empty value both for a variable that is unset and for one that is set
        // but empty, so this flag decides whether to restore the variable or remove it.
        const bool wasSet = qEnvironmentVariableIsSet("CWBX_API_LIBRARY");
        if (apiLibrary.isNull())
            qunsetenv("CWBX_API_LIBRARY");
        else
            qputenv("CWBX_API_LIBRARY", apiLibrary.toUtf8());
        // The result is held and the environment restored before the comparison, because a failing
        // QCOMPARE returns at once and would leave the row's setting in place for the rows after
        // it.
        const QString result = ibmi::procedureLibrary(library, simulatedHost);
        if (wasSet)
            qputenv("CWBX_API_LIBRARY", saved);
        else
            qunsetenv("CWBX_API_LIBRARY");
        QCOMPARE(result, called);
    }
};

TM_TEST_GUILESS_MAIN(TestSystemConnection)
#include "tst_SystemConnection.moc"
