#include "queuewarden/core/ServerLogFile.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kWhen(QDate(2026, 3, 4), QTime(5, 6, 7));
const QByteArray kStamp = "2026-03-04 05:06:07 ";

} // namespace

// The server's log on disk: stamped lines, a bounded size with one older generation, and a failure that the
// window hears of once.
class TestServerLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void linesAreStampedOnePerLineInAnOwnerOnlyFile_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("written");
        QTest::addRow("plain") << "Starting data queue server thread" << kStamp + "Starting data queue server thread\n";
        QTest::addRow("protocol reply with CR LF") << "230 User logged in.\r\n" << kStamp + "230 User logged in.\n";
        QTest::addRow("several lines") << "550 first\r\nsecond\nthird"
                                       << kStamp + "550 first\n" + kStamp + "second\n" + kStamp + "third\n";
        QTest::addRow("empty") << "" << kStamp + "\n";
        QTest::addRow("not ASCII") << QStringLiteral("Kunde M\u00fcller") << kStamp + "Kunde M\xc3\xbcller\n";
    }

    void linesAreStampedOnePerLineInAnOwnerOnlyFile()
    {
        QFETCH(QString, line);
        QFETCH(QByteArray, written);
        // The user's state folder may not exist yet.
        const QString folder = m_dir->filePath(QStringLiteral("state/Tillmark/Voza"));
        ServerLogFile log(folder + QStringLiteral("/Queuewarden.log"));
        QCOMPARE(log.append(QStringLiteral("first"), kWhen), QString());
        QCOMPARE(log.append(line, kWhen), QString());
        QCOMPARE(readBytes(log.path()), kStamp + "first\n" + written);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFileInfo(log.path()).permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & (others | QFile::ExeGroup | QFile::ExeOther), QFile::Permissions());
    }

    void fileIsBoundedWithSeveralOlderGenerations()
    {
        // Each record is the stamp, two digits and a line end: 23 bytes; four fit into 100.
        constexpr qint64 kBound = 100;
        const qint64 record = kStamp.size() + 3;
        ServerLogFile log(m_dir->filePath(QStringLiteral("Queuewarden.log")), kBound);
        auto records = [](int from, int to) {
            QByteArray out;
            for (int i = from; i <= to; ++i)
                out += kStamp + QByteArray::number(i) + '\n';
            return out;
        };
        for (int i = 10; i <= 13; ++i)
            QCOMPARE(log.append(QString::number(i), kWhen), QString());
        QCOMPARE(QFileInfo(log.path()).size(), 4 * record);
        QVERIFY(!QFileInfo::exists(log.olderPath()));

        // The fifth would pass the bound: the four become the older generation.
        QCOMPARE(log.append(QStringLiteral("14"), kWhen), QString());
        QCOMPARE(readBytes(log.olderPath()), records(10, 13));
        QCOMPARE(readBytes(log.path()), records(14, 14));

        // The next turn moves the older generation on; a chatty run wipes no history at once.
        for (int i = 15; i <= 22; ++i)
            QCOMPARE(log.append(QString::number(i), kWhen), QString());
        QCOMPARE(readBytes(log.olderPath(1)), records(18, 21));
        QCOMPARE(readBytes(log.olderPath(2)), records(14, 17));
        QCOMPARE(readBytes(log.olderPath(3)), records(10, 13));
        QCOMPARE(readBytes(log.path()), records(22, 22));
        // Past the last generation the oldest goes: never more than the file and its kOlderFiles.
        for (int i = 23; i <= 70; ++i)
            QCOMPARE(log.append(QString::number(i), kWhen), QString());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), ServerLogFile::kOlderFiles + 1);
        QCOMPARE(readBytes(log.olderPath(ServerLogFile::kOlderFiles)), records(50, 53));
        QVERIFY(QFileInfo(log.path()).size() <= kBound);
    }

    void fileThatCannotBeWrittenIsReportedOnceUntilItWorksAgain()
    {
        // A plain file where the log's folder should be: no folder can be made there, not even by root.
        const QString blocker = m_dir->filePath(QStringLiteral("state"));
        writeBytes(blocker, "not a folder");
        ServerLogFile log(blocker + QStringLiteral("/Queuewarden.log"));

        const QString notice = log.append(QStringLiteral("first"), kWhen);
        QVERIFY2(notice.contains(log.path()), qPrintable(notice));
        QCOMPARE(log.append(QStringLiteral("second"), kWhen), QString());

        QVERIFY(QFile::remove(blocker));
        QCOMPARE(log.append(QStringLiteral("third"), kWhen), QString());
        QCOMPARE(readBytes(log.path()), kStamp + "third\n");

        // A new failure after lines got through again is news again.
        QVERIFY(QFile::remove(log.path()));
        QVERIFY(QDir(blocker).removeRecursively());
        writeBytes(blocker, "not a folder");
        QVERIFY(!log.append(QStringLiteral("fourth"), kWhen).isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

TM_TEST_GUILESS_MAIN(TestServerLogFile)
#include "tst_ServerLogFile.moc"
