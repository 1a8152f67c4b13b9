/*
 * Checks two text functions by plain string comparison: the RCMD line that registers a program
 * path for a user, and the form in which a sent FTP chunk reaches the log. Each test pairs a _data
 * function, which fills a table, with a body that Qt Test runs once per row, fetching the columns
 * by name.
 */
#include "rxbook/core/HostTransfers.h"
#include "support/TestMain.h"

#include <QTest>

// The host command lines and the log masking, without a host.
class TestHostTransfers : public QObject
{
    Q_OBJECT

private slots:
    void registrationLineQuotesThePath_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::addRow("plain") << QStringLiteral("RxClerk") << QStringLiteral("/opt/rx/rxbook")
                               << QStringLiteral("RCMD SETRXBOOK USER(RxClerk) PCPATH('/opt/rx/rxbook') VERSION(V2)");
        // Inside a quoted CL string a single quote is written twice, so o'neil has to come out as
        // o''neil.
        QTest::addRow("quote doubled") << QStringLiteral("RXCLERK") << QStringLiteral("/home/o'neil/rxbook")
                                       << QStringLiteral("RCMD SETRXBOOK USER(RXCLERK) PCPATH('/home/o''neil/rxbook') "
                                                         "VERSION(V2)");
        QTest::addRow("no path") << QStringLiteral("RXCLERK") << QString()
                                 << QStringLiteral("RCMD SETRXBOOK USER(RXCLERK) PCPATH('') VERSION(V2)");
    }

    void registrationLineQuotesThePath()
    {
        QFETCH(QString, user);
        QFETCH(QString, path);
        QTEST(HostTransfers::registrationLine(user, path), "line");
    }

    void sentChunksWithPassAreMaskedWhole_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("logged");
        QTest::addRow("PASS") << QStringLiteral("PASS secret\r\n") << QStringLiteral("PASS ******");
        // PASS is found anywhere in the chunk and the whole chunk gives way to the fixed text, so
        // the leading X and the line end go too.
        QTest::addRow("inside") << QStringLiteral("XPASS secret\r\n") << QStringLiteral("PASS ******");
        QTest::addRow("lower case") << QStringLiteral("pass secret\r\n") << QStringLiteral("pass secret\r\n");
        QTest::addRow("USER") << QStringLiteral("USER RXCLERK\r\n") << QStringLiteral("USER RXCLERK\r\n");
    }

    void sentChunksWithPassAreMaskedWhole()
    {
        QFETCH(QString, chunk);
        QTEST(FtpSession::maskedOutgoing(chunk), "logged");
    }
};

TM_TEST_GUILESS_MAIN(TestHostTransfers)
#include "tst_HostTransfers.moc"
