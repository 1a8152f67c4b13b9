#include "rxbook/core/HostDatabase.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

// The printer's connection against the simulated host's database.
class TestPrinterConnection : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    // Holds the combined odbc.ini. As a member it outlives the setup, so the file is still there
    // when later tests connect.
    QTemporaryDir m_dir;
    QTcpServer m_silent; // listens, never answers: the kernel accepts, nobody speaks

    // The host argument is a data source name looked up in odbc.ini, such as SILENT, not a network
    // address.
    hostdatabase::Settings settings(const QString& host, int timeoutSeconds) const
    {
        return {host, m_env.user(), m_env.password(), m_env.library(), timeoutSeconds};
    }

    // Runs a query and returns the first column of its first row. A failure comes back as text
    // starting with "(failed", so a comparison shows the database's reason; callers that just need
    // success test for that prefix.
    static QString scalar(QSqlDatabase& db, const QString& sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql) || !q.next())
            return QStringLiteral("(failed: %1)").arg(q.lastError().text());
        return q.value(0).toString();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        QVERIFY(m_dir.isValid());
        // No port is given, so the system picks a free one. Listening must come before the SILENT
        // entry is written, because serverPort() is known only from here on.
        QVERIFY(m_silent.listen(QHostAddress::LocalHost));
        // The host's data sources and one more, SILENT, on a port where nothing ever answers. Set before
        // the first ODBC call of this process, so the driver manager reads this file from the start.
        QFile hostSources(qEnvironmentVariable("ODBCINI"));
        // The old ODBCINI value is read before qputenv below replaces it; otherwise the host's own
        // data sources would be lost.
        QVERIFY(hostSources.open(QIODevice::ReadOnly));
        QFile sources(m_dir.filePath(QStringLiteral("odbc.ini")));
        QVERIFY(sources.open(QIODevice::WriteOnly));
        sources.write(hostSources.readAll());
        sources.write(QStringLiteral("\n[SILENT]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%1\n"
                                     "Database=rxhost\nSSLmode=disable\n")
                          .arg(m_silent.serverPort())
                          .toUtf8());
        // Closing writes out what is still buffered, so the driver manager finds the whole file.
        sources.close();
        qputenv("ODBCINI", sources.fileName().toLocal8Bit());
    }

    void theConnectionReadsUncommittedInTheDataLibrary()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("settings"));
        hostdatabase::open(db, settings(m_env.dataSource(), 120));
        QCOMPARE(scalar(db, QStringLiteral("SHOW transaction_isolation")), QStringLiteral("read uncommitted"));
        // Both sides go to upper case, because the server may report the library's name in another
        // case.
        QCOMPARE(scalar(db, QStringLiteral("SHOW search_path")).toUpper(), m_env.library().toUpper());
        // Unqualified names find the data library's tables.
        QVERIFY(!scalar(db, QStringLiteral("SELECT count(*) FROM UFPDRUGS")).startsWith(QLatin1String("(failed")));
        db.close();
    }

    // As on IBM i, where the query time-out is compared with the optimizer's estimate before a statement starts,
    // a statement that waits for a lock is not ended by it: it goes on until the lock is gone.
    void aStatementThatWaitsForALockIsNotEndedByTheTimeOut()
    {
        constexpr int kHoldSeconds = 5;
        constexpr int kTimeoutSeconds = 1;
        QSemaphore held;
        std::unique_ptr<QThread> locker(QThread::create([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("locker"));
                hostdatabase::open(db, settings(m_env.dataSource(), 120));
                db.transaction();
                QSqlQuery lock(db);
                lock.exec(QStringLiteral("LOCK TABLE %1.UFPDRUGS IN ACCESS EXCLUSIVE MODE").arg(m_env.library()));
                held.release();
                QThread::sleep(kHoldSeconds);
                db.rollback();
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        }));
        locker->start();
        QVERIFY(held.tryAcquire(1, kEventWaitMs));

        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("waiting"));
        hostdatabase::open(db, settings(m_env.dataSource(), kTimeoutSeconds));
        QSqlQuery read(db);
        QVERIFY(ibmi::prepareStatement(read, QStringLiteral("SELECT * FROM %1.UFPDRUGS").arg(m_env.library())));
        QElapsedTimer waited;
        waited.start();
        QVERIFY2(read.exec(), qPrintable(read.lastError().text()));
        QVERIFY(locker->wait(QDeadlineTimer(kEventWaitMs)));
        qInfo("the read waited %lld ms for the lock", waited.elapsed());
    }

    void aLoginTheHostNeverAnswersFailsAtTheTimeOut()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("silent"));
        try {
            hostdatabase::open(db, settings(QStringLiteral("SILENT"), 2));
            // Reached only if open() returns; the expected way out is the exception.
            QFAIL("a host that never answered was connected");
        } catch (const UserError& e) {
            QVERIFY2(!e.text().isEmpty(), "no reason given");
        }
    }

    void cleanupTestCase()
    {
        // Qt wants no handle in use when a connection is removed. The temporary one from
        // database() is gone at the end of its statement, and false keeps that call from opening
        // the connection again.
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};

TM_TEST_GUILESS_MAIN(TestPrinterConnection)
#include "tst_PrinterConnection.moc"
