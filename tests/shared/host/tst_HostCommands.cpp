/*
 * Checks the text of the command lines built for the host and the names let into them.
 * libraryListLine and setRxbookLine put their arguments into CL parameters in parentheses, so a
 * stray character could change the command; isValidHostUserName is the test that tells such user
 * names apart. The slots compare a function's return value with a table row, and no host is
 * needed.
 */
#include "shared/host/HostCommands.h"
#include "support/TestMain.h"

#include <QTest>

#include <optional>

// Lets the optional type be a test column, which QTest handles through Qt's meta types; it must
// come at file scope before the first use.
Q_DECLARE_METATYPE(std::optional<QString>)

// The command lines both programs send to the host, and the user names allowed into them.
class TestHostCommands : public QObject
{
    Q_OBJECT

private slots:
    void libraryListLineCarriesTheThirdCharacter_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("line");
        QTest::addRow("CO8DATA") << QStringLiteral("CO8DATA") << QStringLiteral("RCMD UASETLIBL COMPANY(8)");
        QTest::addRow("COUDATA") << QStringLiteral("COUDATA") << QStringLiteral("RCMD UASETLIBL COMPANY(U)");
        QTest::addRow("three") << QStringLiteral("ABC") << QStringLiteral("RCMD UASETLIBL COMPANY(C)");
        // Two characters have no third one, so the parentheses stay empty instead of the name
        // being read past its end.
        QTest::addRow("two") << QStringLiteral("AB") << QStringLiteral("RCMD UASETLIBL COMPANY()");
        QTest::addRow("empty") << QString() << QStringLiteral("RCMD UASETLIBL COMPANY()");
    }

    void libraryListLineCarriesTheThirdCharacter()
    {
        QFETCH(QString, library);
        QTEST(libraryListLine(library), "line");
    }

    // Both programs' registration: a path is a CL quoted string (apostrophes doubled inside, so a blank or a
    // parenthesis in it cannot end the value); *SAME is a special value and stays bare.
    void setRxbookLineQuotesAPathOnly_data()
    {
        QTest::addColumn<QString>("user");
        // Without a value the line says *SAME; a path, when there is one, goes in quotes.
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("line");
        // An empty queue leaves DQNAME out altogether, and the user name keeps its case.
        QTest::addRow("printer") << QStringLiteral("RxClerk")
                                 << std::optional<QString>(QStringLiteral("/opt/rx/rxbook")) << QString()
                                 << QStringLiteral("RCMD SETRXBOOK USER(RxClerk) PCPATH('/opt/rx/rxbook') VERSION(V2)");
        QTest::addRow("blank, parenthesis and apostrophe in the path")
            << QStringLiteral("RXCLERK") << std::optional<QString>(QStringLiteral("/home/o'neil/rx (2)/rxbook"))
            << QString()
            << QStringLiteral("RCMD SETRXBOOK USER(RXCLERK) PCPATH('/home/o''neil/rx (2)/rxbook') VERSION(V2)");
        QTest::addRow("server") << QStringLiteral("RxSrv") << std::optional<QString>()
                                << QStringLiteral("COUDATA/TMQRXSRV")
                                << QStringLiteral(
                                       "RCMD SETRXBOOK USER(RxSrv) PCPATH(*SAME) VERSION(V2) DQNAME(COUDATA/TMQRXSRV)");
    }

    void setRxbookLineQuotesAPathOnly()
    {
        QFETCH(QString, user);
        QFETCH(std::optional<QString>, path);
        QFETCH(QString, queue);
        QTEST(setRxbookLine(user, path, queue), "line");
    }

    void onlyProfileNamesAreUserNames_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("valid");
        QTest::addRow("upper") << QStringLiteral("RXCLERK") << true;
        QTest::addRow("small letters") << QStringLiteral("clerk") << true;
        QTest::addRow("specials") << QStringLiteral("$A#B@C_9") << true;
        QTest::addRow("ten") << QStringLiteral("ABCDEFGHIJ") << true;
        QTest::addRow("eleven") << QStringLiteral("ABCDEFGHIJK") << false;
        QTest::addRow("digit first") << QStringLiteral("9LIVES") << false;
        QTest::addRow("empty") << QString() << false;
        // Inside USER(...) this name would close the value and add a DQNAME of its own.
        QTest::addRow("closing parenthesis") << QStringLiteral("A) DQNAME(X") << false;
        QTest::addRow("blank") << QStringLiteral("CL ERK") << false;
        QTest::addRow("quote") << QStringLiteral("CL'ERK") << false;
        // The line end would turn one command into two.
        QTest::addRow("line end") << QStringLiteral("CLERK\nRCMD") << false;
        // Unicode counts this as a letter, so the rule has to keep to A to Z and not accept
        // whatever is a letter.
        QTest::addRow("non-ASCII letter") << QStringLiteral("CL\u00c4RK") << false;
    }

    void onlyProfileNamesAreUserNames()
    {
        QFETCH(QString, user);
        QTEST(isValidHostUserName(user), "valid");
    }
};

TM_TEST_GUILESS_MAIN(TestHostCommands)
#include "tst_HostCommands.moc"
