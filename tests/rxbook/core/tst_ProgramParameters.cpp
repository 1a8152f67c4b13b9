#include "rxbook/core/InvoiceKey.h"
#include "rxbook/core/ProgramParameters.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
const QString kKey = QStringLiteral("000123400056780000220200115");
}

class TestProgramParameters : public QObject
{
    Q_OBJECT

private slots:
    void fromArgvSkipsTheProgramsNameOnly()
    {
        const char* const argv[] = {"rxbook", "-platform", "vnc:port=5959", "  12 key"};
        const QStringList expected{QStringLiteral("-platform"), QStringLiteral("vnc:port=5959"),
                                   QStringLiteral("  12 key")};
        QCOMPARE(programparameters::fromArgv(4, argv), expected);
        QCOMPARE(programparameters::fromArgv(1, argv), QStringList());
    }

    void refusal_data()
    {
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<QString>("refusedWith"); // part of the refusal; empty: accepted

        QTest::addRow("interactive") << QStringList() << QString();
        QTest::addRow("invoice key") << QStringList{kKey} << QString();
        QTest::addRow("key with characters after the 27th") << QStringList{kKey + QStringLiteral("-copy")} << QString();
        QTest::addRow("key of blanks and digits")
            << QStringList{QStringLiteral("   1234   5678    220200105")} << QString();
        QTest::addRow("--help is accepted") << QStringList{QStringLiteral("--help")} << QString();
        QTest::addRow("--version is accepted") << QStringList{QStringLiteral("--version")} << QString();
        QTest::addRow("--check-host is accepted") << QStringList{QStringLiteral("--check-host")} << QString();
        QTest::addRow("--check-host with a key") << QStringList{QStringLiteral("--check-host"), kKey}
                                                 << QStringLiteral("--check-host takes no other parameter");
        QTest::addRow("key with --check-host") << QStringList{kKey, QStringLiteral("--check-host")}
                                               << QStringLiteral("--check-host takes no other parameter");
        QTest::addRow("--check-host is not abbreviated")
            << QStringList{QStringLiteral("--check")} << QStringLiteral("'--check'");
        QTest::addRow("toolkit platform") << QStringList{QStringLiteral("-platform"), QStringLiteral("vnc:port=5959")}
                                          << QStringLiteral("'-platform'");
        QTest::addRow("toolkit display") << QStringList{QStringLiteral("-display"), QStringLiteral(":9")}
                                         << QStringLiteral("'-display'");
        QTest::addRow("toolkit style sheet")
            << QStringList{QStringLiteral("-stylesheet"), QStringLiteral("x")} << QStringLiteral("'-stylesheet'");
        QTest::addRow("any other dash") << QStringList{QStringLiteral("-x")} << QStringLiteral("'-x'");
        QTest::addRow("long option") << QStringList{QStringLiteral("--platform=vnc")}
                                     << QStringLiteral("'--platform=vnc'");
        QTest::addRow("option after the key")
            << QStringList{kKey, QStringLiteral("-platform"), QStringLiteral("vnc")} << QStringLiteral("'-platform'");
        QTest::addRow("key too long for a file name")
            << QStringList{kKey.leftJustified(InvoiceKey::kMaxFileNameBytes, QLatin1Char('9'))}
            << QStringLiteral("refused invoice key of 255 characters");
    }

    void refusal()
    {
        QFETCH(QStringList, parameters);
        QFETCH(QString, refusedWith);
        const QString refusal = programparameters::refusal(parameters);
        if (refusedWith.isEmpty())
            QCOMPARE(refusal, QString());
        else
            QVERIFY2(refusal.contains(refusedWith), qPrintable(refusal));
    }

    void onlyTheWholeWordAsksForTheHostCheck()
    {
        QVERIFY(programparameters::wantsHostCheck({QStringLiteral("--check-host")}));
        QVERIFY(!programparameters::wantsHostCheck({kKey}));
        QVERIFY(!programparameters::wantsHostCheck({QStringLiteral("--CHECK-HOST")}));
        QVERIFY(!programparameters::wantsHostCheck({}));
    }
};

TM_TEST_GUILESS_MAIN(TestProgramParameters)
#include "tst_ProgramParameters.moc"
