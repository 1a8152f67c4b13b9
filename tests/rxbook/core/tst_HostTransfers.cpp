/*
 * Checks three static helpers with plain values in and out, so no connection is opened. The first
 * two turn text into text: a registration command built from a user and a path, and a sent chunk
 * turned into its log form. The third reads a size limit from an INI file that the test writes
 * into a temporary folder. Each test is a pair, where the _data function supplies rows and the
 * test function fetches one row per run.
 */
#include "rxbook/core/HostTransfers.h"
#include "shared/core/IniFile.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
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
        // A single quote would end the PCPATH literal early, so it is doubled: o'neil goes out as
        // o''neil.
        QTest::addRow("quote doubled") << QStringLiteral("RXCLERK") << QStringLiteral("/home/o'neil/rxbook")
                                       << QStringLiteral("RCMD SETRXBOOK USER(RXCLERK) PCPATH('/home/o''neil/rxbook') "
                                                         "VERSION(V2)");
        // A null path still gives a complete command, with an empty literal between the quotes.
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
        // The whole chunk is replaced, not just the word after PASS: the leading X and the line
        // end are gone from the result too.
        QTest::addRow("inside") << QStringLiteral("XPASS secret\r\n") << QStringLiteral("PASS ******");
        QTest::addRow("lower case") << QStringLiteral("pass secret\r\n") << QStringLiteral("pass secret\r\n");
        QTest::addRow("USER") << QStringLiteral("USER RXCLERK\r\n") << QStringLiteral("USER RXCLERK\r\n");
    }

    void sentChunksWithPassAreMaskedWhole()
    {
        QFETCH(QString, chunk);
        QTEST(FtpSession::maskedOutgoing(chunk), "logged");
    }

    void largestTemplateSizeIsASettingWithADefault_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no such key
        QTest::addColumn<int>("megabytes");
        const int standard = HostTransfers::kDefaultMaxTemplateMegabytes;
        QTest::addRow("not set") << QString() << standard;
        QTest::addRow("set") << QStringLiteral("1") << 1;
        QTest::addRow("larger than the default") << QStringLiteral("200") << 200;
        // Zero, a negative number and text without a number fall back to the default, while a
        // positive number is taken as it stands, even 200.
        QTest::addRow("zero") << QStringLiteral("0") << standard;
        QTest::addRow("negative") << QStringLiteral("-5") << standard;
        QTest::addRow("not a number") << QStringLiteral("lots") << standard;
    }

    void largestTemplateSizeIsASettingWithADefault()
    {
        QFETCH(QString, stored);
        QTemporaryDir dir;
        IniFile ini(dir.filePath(QStringLiteral("VIZADOZ.INI")));
        // With the Host key written first, the "not set" row reads a file that has the Transfer
        // section but lacks the size key.
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("S1"));
        if (!stored.isEmpty())
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("MaxTemplateMB"), stored);
        QTEST(HostTransfers::maxTemplateMegabytes(ini), "megabytes");
    }
};

TM_TEST_GUILESS_MAIN(TestHostTransfers)
#include "tst_HostTransfers.moc"
