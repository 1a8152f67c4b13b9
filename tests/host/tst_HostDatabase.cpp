// The simulated host's database as the programs reach it: ODBC data source, procedures with INOUT
// parameters, data queue services, user-space programs.
#include "shared/core/UserError.h"
#include "shared/host/Converters.h"
#include "shared/host/OdbcCall.h"
#include "shared/host/OdbcText.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QDate>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <memory>

namespace {

// Serves three times in the user space test: the size the space is created with, the length asked
// of the retrieve call, and the size of the buffer bound for its answer. The three have to stay
// equal, because the test then checks that the image comes back in exactly this size and that the
// list ends inside it.
constexpr int kUserSpaceSize = 11264;

// Callers join two results into one 20-byte qualified name, so each result has to be exactly
// length bytes long, also for a shorter or empty text such as the 10-byte field made from
// QString().
QByteArray ebcdic(const QString& text, int length)
{
    ibmi::StringConverter c;
    c.setLength(length);
    return c.ToBytes(text);
}

// No length is set on this converter. The callers compare its result with bare names, so a 10-byte
// field holding U4CONST has to come back as those seven letters, without the blanks behind them.
QString fromEbcdic(const QByteArray& bytes)
{
    return ibmi::StringConverter().FromBytes(bytes);
}

// Builds the 4-byte big-endian integer the host programs take, whatever the byte order of the test
// machine: 11264 is 0x2C00 and becomes 00 00 2C 00.
QByteArray bin4(qint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Counterpart of bin4 for reading. It does no bounds check, so the caller has to make sure that
// offset + 4 bytes exist; the user space test compares the image size before its first read.
qint32 int4(const QByteArray& b, int offset)
{
    return qFromBigEndian<qint32>(b.constData() + offset);
}

} // namespace

class TestHostDatabase : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    // Only counts up, so no connection name comes twice. Adding a connection under a name already
    // in use would make Qt drop the earlier one, which a test may still hold.
    int m_connections = 0;

    // An empty user stands for the environment's own user. A failed open only logs a warning and
    // still returns the connection, so the caller notices it through isOpen() or through its first
    // statement.
    QSqlDatabase open(const QString& user = QString())
    {
        const QString name = QStringLiteral("hostdb-%1").arg(++m_connections);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(m_env.dataSource());
        db.setUserName(user.isEmpty() ? m_env.user() : user);
        db.setPassword(m_env.password());
        if (!db.open())
            qWarning() << "open failed:" << db.lastError().text();
        return db;
    }

    // QFAIL returns from this helper only: the test is marked as failed with the driver's text,
    // but the caller goes on with its next line.
    void exec(QSqlQuery& q)
    {
        if (!q.exec())
            QFAIL(qPrintable(q.lastError().text()));
    }

    // What psql (libpq, which shows a message's second-level text) prints for a statement that fails.
    QString psqlFailure(const QString& statement)
    {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The password travels in the environment, where libpq looks for it, so psql neither
        // prompts for it nor shows it among its arguments.
        env.insert(QStringLiteral("PGPASSWORD"), m_env.password());
        psql.setProcessEnvironment(env);
        // -X keeps a personal psqlrc from changing the output that the caller searches, and -q
        // leaves out the informational messages.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), m_env.value(QStringLiteral("RXHOST_PSQL")),
                    QStringLiteral("-c"), statement});
        // Also false when psql could not be started. The fixed text then fails the caller's search
        // and appears as its failure message.
        if (!psql.waitForFinished(kEventWaitMs))
            return QStringLiteral("psql did not end");
        // psql writes the error and its HINT line to standard error; standard output is not looked
        // at.
        return QString::fromUtf8(psql.readAllStandardError());
    }

private slots:
    // Qt Test runs this slot before the others. It works on m_env, from which open() and the tests
    // take their data source, user, password and keys.
    void initTestCase() { REQUIRE_HOST(m_env); }

    void bothSpellingsOfTheUserSignOnAndAWrongPasswordIsRefused()
    {
        QVERIFY(open(m_env.user().toLower()).isOpen());
        QVERIFY(open(QStringLiteral("RXOPS")).isOpen());
        // Built by hand because open() can only supply the right password. The name wrongpw lies
        // outside the hostdb-N numbering, so it cannot collide with a connection from open().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("wrongpw"));
        db.setDatabaseName(m_env.dataSource());
        db.setUserName(m_env.user());
        db.setPassword(QStringLiteral("not-the-password"));
        QVERIFY(!db.open());
    }

    // The invoice column is the ending of an environment name: COMBO leads to
    // RXHOST_INVOICE_COMBO, which holds the real key. An empty item or path means that the
    // procedure must return nothing but blanks in that parameter.
    void multidrugxReturnsThePairOfACombinedInvoice_data()
    {
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QString>("item1");
        QTest::addColumn<QString>("item2");
        QTest::addColumn<QString>("path");
        QTest::addRow("combined pair") << QStringLiteral("COMBO") << QStringLiteral("AUREO50")
                                       << QStringLiteral("TYLAN40") << QStringLiteral("AUREO_TYLAN.xlsx");
        QTest::addRow("three lines, no pair") << QStringLiteral("THREE") << QString() << QString() << QString();
        QTest::addRow("pair without a form")
            << QStringLiteral("COMBO_NOPATH") << QStringLiteral("AUREO50") << QStringLiteral("BMD50") << QString();
    }
    void multidrugxReturnsThePairOfACombinedInvoice()
    {
        QFETCH(QString, invoice);
        QFETCH(QString, item1);
        QFETCH(QString, item2);
        QFETCH(QString, path);
        const QString key = m_env.value(QStringLiteral("RXHOST_INVOICE_") + invoice);
        // The key is cut by position into 7 + 7 + 5 + 8 = 27 digits, so another length would shift
        // the fields without any error. For example 000100100501010000120261201 gives 0001001,
        // 0050101, 00001 and 20261201, and toInt() turns the first into 1001.
        QCOMPARE(key.size(), 27);
        QSqlDatabase db = open();
        // Bound as the host declares them: INTEGER, and CHAR of the declared length, which comes back whole.
        using Direction = ibmi::OdbcCall::Direction;
        ibmi::OdbcCall call(db, QStringLiteral("CALL %1.MULTIDRUGX(?, ?, ?, ?, ?, ?, ?)").arg(m_env.library()));
        // The order of the bind calls is the order of the markers, and the results are read back
        // by the same index: 0 to 3 are the key, 4 and 5 the items, 6 the path.
        call.bindInteger(key.mid(0, 7).toInt(), Direction::InOut);
        call.bindInteger(key.mid(7, 7).toInt(), Direction::InOut);
        call.bindInteger(key.mid(14, 5).toInt(), Direction::InOut);
        call.bindInteger(key.mid(19, 8).toInt(), Direction::InOut);
        call.bindChar(QString(), 28, Direction::InOut);
        call.bindChar(QString(), 28, Direction::InOut);
        call.bindChar(QString(), 256, Direction::InOut);
        call.execute();
        // The full length is checked before trimming, since trimmed() would hide a CHAR value that
        // came back cut to its text.
        QCOMPARE(call.text(4).size(), 28);
        QCOMPARE(call.text(4).trimmed(), item1);
        QCOMPARE(call.text(5).size(), 28);
        QCOMPARE(call.text(5).trimmed(), item2);
        QCOMPARE(call.text(6).size(), 256);
        QCOMPARE(call.text(6).trimmed(), path);
        // The key parameters are INOUT too, so the first is read back to see that the call left it
        // as it was sent.
        QCOMPARE(call.integer(0), key.mid(0, 7).toInt());
    }

    // Two procedures share one test. An invalid second value marks the procedure with two
    // parameters, LOCNAME; a valid one marks VFDEXPIREDT with three.
    void vfdexpiredtAndLocnameReturnTheirInoutValueOrFail_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::addColumn<QVariant>("inout");
        QTest::addColumn<QString>("expected"); // empty: the call fails
        // This licence is padded to the full 15 characters (11 and 4 blanks), while the next row
        // passes 11 without padding, so both forms go through the same CHAR(15) bind. Today's date
        // goes in and the fixed date 2027-06-30 has to come out.
        QTest::addRow("known licence") << QStringLiteral("VFDEXPIREDT") << QVariant(1001)
                                       << QVariant(QStringLiteral("VFD-26-0412    ")) << QVariant(QDate::currentDate())
                                       << QStringLiteral("2027-06-30");
        QTest::addRow("unknown licence") << QStringLiteral("VFDEXPIREDT") << QVariant(1005)
                                         << QVariant(QStringLiteral("VFD-99-0000")) << QVariant(QDate::currentDate())
                                         << QString();
        QTest::addRow("named location") << QStringLiteral("LOCNAME") << QVariant(1) << QVariant()
                                        << QVariant(QString(256, QLatin1Char(' ')))
                                        << QStringLiteral("Tillmark Feeds - Millbrook Mill");
        QTest::addRow("location without a name") << QStringLiteral("LOCNAME") << QVariant(9) << QVariant()
                                                 << QVariant(QString(256, QLatin1Char(' '))) << QString();
    }
    void vfdexpiredtAndLocnameReturnTheirInoutValueOrFail()
    {
        QFETCH(QString, call);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        QFETCH(QVariant, inout);
        QFETCH(QString, expected);
        QSqlDatabase db = open();
        // Decides the number of markers, the binds and the index of the result together; these
        // have to agree, or the result is read from the wrong parameter.
        const bool threeParameters = second.isValid();
        using Direction = ibmi::OdbcCall::Direction;
        ibmi::OdbcCall procedure(
            db, QStringLiteral("CALL %1.%2(%3)")
                    .arg(m_env.library(), call, threeParameters ? QStringLiteral("?, ?, ?") : QStringLiteral("?, ?")));
        procedure.bindInteger(first.toInt(), Direction::In);
        if (threeParameters) {
            procedure.bindChar(second.toString(), 15, Direction::In);
            procedure.bindDate(inout.toDate(), Direction::InOut);
        } else {
            procedure.bindChar(inout.toString(), 256, Direction::InOut);
        }
        // Index of the INOUT parameter, which is the last one in both forms: 2 behind the licence,
        // 1 behind the location number.
        const int last = threeParameters ? 2 : 1;
        try {
            procedure.execute();
        } catch (const UserError& e) {
            // Reached only when execute() throws. A row that expects a value fails here and shows
            // the host's text.
            QVERIFY2(expected.isEmpty(), qPrintable(e.text()));
            // The host's own message comes through, with its SQLSTATE.
            QVERIFY2(e.text().contains(call) && e.text().contains(QLatin1String("SQLSTATE 38501")),
                     qPrintable(e.text()));
            // After a refused call there is no output value to compare, so the row ends here.
            return;
        }
        // The opposite case: execute() returned although the row expects a failure. Without this
        // check an unknown licence that is accepted would only show up as an odd comparison with
        // an invalid date.
        QVERIFY2(!expected.isEmpty(), "the call should fail");
        if (call == QLatin1String("LOCNAME")) {
            QCOMPARE(procedure.text(last).size(), 256);
            QCOMPARE(procedure.text(last).trimmed(), expected);
        } else {
            QCOMPARE(procedure.date(last), QDate::fromString(expected, Qt::ISODate));
        }
    }

    void receiveWaitsItsTimeThenReturnsNoRow()
    {
        QSqlDatabase db = open();
        QSqlQuery q(db);
        // The result is ignored on purpose: normally the queue does not exist and the delete
        // fails. It matters after a run that stopped before its own delete, because the create
        // that follows would otherwise be refused.
        q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTW)')"));
        QVERIFY(q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('CRTDTAQ DTAQ(COUDATA/TSTHOSTW) MAXLEN(100)')")));
        // Started after the queue is set up, so that only the receive itself is measured.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(
            q.exec(QStringLiteral("SELECT MESSAGE_DATA_BINARY FROM QSYS2.RECEIVE_DATA_QUEUE(DATA_QUEUE => 'TSTHOSTW', "
                                  "DATA_QUEUE_LIBRARY => 'COUDATA', WAIT_TIME => 2)")));
        // An expired wait is a successful statement with an empty result, not an SQL error.
        QVERIFY(!q.next());
        // The wait is 2 seconds. The limit of 1900 ms leaves 100 ms for differences between the
        // host's clock and this timer, yet still catches a receive that returns at once.
        QVERIFY2(timer.elapsed() >= 1900, "the receive returned before its wait ran out");
        QVERIFY(q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTW)')")));
    }

    void sendFromASecondConnectionWakesAWaitingReceive()
    {
        QSqlDatabase reader = open();
        QSqlQuery setup(reader);
        setup.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTS)')"));
        QVERIFY(setup.exec(QStringLiteral("CALL QSYS2.QCMDEXC('CRTDTAQ DTAQ(COUDATA/TSTHOSTS) MAXLEN(100)')")));

        // The thread gets copies of these strings and so touches neither m_env nor the connection
        // counter while the test's own thread is at work.
        const QString dsn = m_env.dataSource();
        const QString user = m_env.user();
        const QString password = m_env.password();
        std::unique_ptr<QThread> sender(QThread::create([dsn, user, password] {
            // Gives the other connection half a second to enter its receive, so the entry has to
            // wake a waiting reader and is not simply found in the queue.
            QThread::msleep(500);
            {
                // A QSqlDatabase connection may only be used in the thread that created it, so the
                // sender adds its own here. The surrounding block ends the lifetime of q and db
                // before removeDatabase(), which would otherwise warn that the connection is still
                // in use.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("sender"));
                db.setDatabaseName(dsn);
                db.setUserName(user);
                db.setPassword(password);
                if (db.open()) {
                    QSqlQuery q(db);
                    q.prepare(QStringLiteral("CALL QSYS2.SEND_DATA_QUEUE(MESSAGE_DATA => ?, DATA_QUEUE => 'TSTHOSTS', "
                                             "DATA_QUEUE_LIBRARY => 'COUDATA')"));
                    q.bindValue(0, QStringLiteral("QUIT"));
                    // Not checked here; if the send fails, the receive returns no row and the test
                    // fails on the missing entry.
                    q.exec();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("sender"));
        }));
        sender->start();
        QElapsedTimer timer;
        timer.start();
        QSqlQuery q(reader);
        QVERIFY(q.exec(QStringLiteral("SELECT MESSAGE_DATA_BINARY, MESSAGE_DATA FROM QSYS2.RECEIVE_DATA_QUEUE("
                                      "DATA_QUEUE => 'TSTHOSTS', DATA_QUEUE_LIBRARY => 'COUDATA', WAIT_TIME => 20)")));
        // Taken before the join, so the time the sender needs to close its connection does not
        // count as waiting.
        const qint64 waited = timer.elapsed();
        // The sender is joined before the checks, so its connection is gone whichever of them ends
        // the test.
        sender->wait();
        QVERIFY2(q.next(), "the entry did not reach the waiting receive");
        // The binary column carries the entry as EBCDIC bytes and needs the converter; the other
        // column arrives as text already.
        QCOMPARE(fromEbcdic(q.value(0).toByteArray()), QStringLiteral("QUIT"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("QUIT"));
        // 20000 ms is the WAIT_TIME of 20 seconds in the statement. An entry that is only noticed
        // when the wait runs out would pass the content checks but not this one.
        QVERIFY2(waited < 20000, "the receive waited out its time instead of waking");
        qInfo("entry sent after 500 ms reached the waiting receive after %lld ms", waited);
        QVERIFY(setup.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTS)')")));
    }

    void userSpaceListsTheLibrariesHoldingAFileInTheListLayout()
    {
        QSqlDatabase db = open();
        // A qualified name is one 20-byte field: the object name in the first 10 bytes, its
        // library in the last 10. The same value names the space in all the calls below.
        const QByteArray space = ebcdic(QStringLiteral("OBJLIST"), 10) + ebcdic(QStringLiteral("QTEMP"), 10);
        const QByteArray errorCode = bin4(0) + QByteArray(6, '\0');
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("CALL QSYS.QUSCRTUS(?, ?, ?, ?, ?, ?)")));
        // QSql::Binary makes the driver send the EBCDIC bytes as they are. Bound as text they
        // would go through a character conversion and reach the program changed.
        q.bindValue(0, space, QSql::In | QSql::Binary);
        q.bindValue(1, ebcdic(QString(), 10), QSql::In | QSql::Binary);
        q.bindValue(2, bin4(kUserSpaceSize), QSql::In | QSql::Binary);
        q.bindValue(3, QByteArray(1, '\0'), QSql::In | QSql::Binary);
        q.bindValue(4, ebcdic(QStringLiteral("*ALL"), 10), QSql::In | QSql::Binary);
        q.bindValue(5, ebcdic(QStringLiteral("AS/400 object list"), 50), QSql::In | QSql::Binary);
        exec(q);

        // Preparing anew discards the earlier binds, so each call binds its full parameter list
        // again.
        QVERIFY(q.prepare(QStringLiteral("CALL QSYS.QUSLOBJ(?, ?, ?, ?, ?)")));
        q.bindValue(0, space, QSql::In | QSql::Binary);
        q.bindValue(1, ebcdic(QStringLiteral("OBJL0100"), 8), QSql::In | QSql::Binary);
        q.bindValue(2, ebcdic(QStringLiteral("U4CONST"), 10) + ebcdic(QStringLiteral("*ALLUSR"), 10),
                    QSql::In | QSql::Binary);
        q.bindValue(3, ebcdic(QStringLiteral("*FILE"), 10), QSql::In | QSql::Binary);
        q.bindValue(4, errorCode, QSql::In | QSql::Binary);
        exec(q);

        QVERIFY(q.prepare(QStringLiteral("CALL QSYS.QUSRTVUS(?, ?, ?, ?)")));
        q.bindValue(0, space, QSql::In | QSql::Binary);
        // Positions in a user space count from 1, unlike the offsets read from the image below,
        // which count from 0.
        q.bindValue(1, bin4(1), QSql::In | QSql::Binary);
        q.bindValue(2, bin4(kUserSpaceSize), QSql::In | QSql::Binary);
        q.bindValue(3, QByteArray(kUserSpaceSize, '\0'), QSql::InOut | QSql::Binary);
        exec(q);
        // The retrieved bytes come back in the bound parameter itself, not in a result row, and
        // can be read only after the statement has run.
        const QByteArray image = q.boundValue(3).toByteArray();
        QCOMPARE(image.size(), kUserSpaceSize);

        // The header fields tell where the list starts, how many entries it has and how long each
        // one is. The last of them ends at byte 136 + 4 = 140, which is why the list may not start
        // before 140.
        const qint32 offset = int4(image, 124);
        const qint32 count = int4(image, 132);
        const qint32 entrySize = int4(image, 136);
        // Three fields of 10 bytes: object name at 0, library at 10, object type at 20. The
        // slicing in the loop depends on this length.
        QCOMPARE(entrySize, 30);
        QVERIFY(offset >= 140);
        // The product is computed in 64 bits, so a nonsensical count cannot overflow and slip past
        // the check. With offset 140 and 6 entries the list ends at 140 + 180 = 320.
        QVERIFY(offset + qint64(count) * entrySize <= kUserSpaceSize);
        QStringList libraries;
        // With a count of zero the loop does not run, and the test then fails on the first library
        // missing from the list.
        for (int i = 0; i < count; ++i) {
            const QByteArray entry = image.mid(offset + i * entrySize, entrySize);
            QCOMPARE(fromEbcdic(entry.left(10)), QStringLiteral("U4CONST"));
            QCOMPARE(fromEbcdic(entry.mid(20, 10)), QStringLiteral("*FILE"));
            libraries << fromEbcdic(entry.mid(10, 10));
        }
        for (const char* lib : {"COUDATA", "CO8DATA", "CODATAX", "XCODATA1", "DATACO1", "COUDAT1"})
            QVERIFY2(libraries.contains(QLatin1String(lib)), lib);
        // The list must also leave out what does not belong: this library may not appear among
        // those holding the file.
        QVERIFY(!libraries.contains(QStringLiteral("COXDATA")));

        // the space lives in this session's QTEMP: a second create fails, a delete removes it, a second delete fails
        QVERIFY(q.prepare(QStringLiteral("CALL QSYS.QUSDLTUS(?, ?)")));
        q.bindValue(0, space, QSql::In | QSql::Binary);
        q.bindValue(1, errorCode, QSql::In | QSql::Binary);
        exec(q);
        // Runs the prepared delete again with the same bound values. The space is gone by now, so
        // the program has to report an error.
        QVERIFY(!q.exec());
        QVERIFY2(ibmi::odbcErrorText(q).contains(QLatin1String("SQLSTATE 38501")), qPrintable(ibmi::odbcErrorText(q)));
    }

    void dataQueueCommandsFailLikeTheHost_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("messageId");
        // Relies on the test creating TSTHOSTC before it runs the row's command; only then does
        // this create meet an existing queue.
        QTest::addRow("create existing") << QStringLiteral("CRTDTAQ DTAQ(COUDATA/TSTHOSTC) MAXLEN(10)")
                                         << QStringLiteral("CPF9870");
        QTest::addRow("delete missing") << QStringLiteral("DLTDTAQ DTAQ(COUDATA/TSTNONE)") << QStringLiteral("CPF2105");
        QTest::addRow("unknown library") << QStringLiteral("CRTDTAQ DTAQ(NOSUCHLIB/TSTHOSTC) MAXLEN(10)")
                                         << QStringLiteral("CPF9810");
        // TSTHOSTCXYZ has 11 characters, one more than an object name on this system may have.
        QTest::addRow("name too long") << QStringLiteral("CRTDTAQ DTAQ(COUDATA/TSTHOSTCXYZ) MAXLEN(10)")
                                       << QStringLiteral("CPD0074");
    }
    void dataQueueCommandsFailLikeTheHost()
    {
        QFETCH(QString, command);
        QFETCH(QString, messageId);
        QSqlDatabase db = open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTC)')"));
        QVERIFY(q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('CRTDTAQ DTAQ(COUDATA/TSTHOSTC) MAXLEN(10)')")));
        QVERIFY(q.prepare(QStringLiteral("CALL QSYS2.QCMDEXC(?)")));
        q.bindValue(0, command);
        QVERIFY(!q.exec());
        // As Db2 for i reports a failed CL command: SQLSTATE 38501 with a message that names no reason; the
        // host's message is second-level text, which the ODBC driver does not pass on and psql shows.
        const QString odbc = ibmi::odbcErrorText(q);
        QVERIFY2(odbc.contains(QLatin1String("SQL0443")) && odbc.contains(QLatin1String("SQLSTATE 38501")),
                 qPrintable(odbc));
        // Guards the difference between the two clients: if the message id turned up in the ODBC
        // text, the simulated host would tell the programs more than the real one does.
        QVERIFY2(!odbc.contains(messageId), qPrintable(odbc));
        // Runs the command a second time, now through psql. The first attempt failed and changed
        // nothing, so the same message is due. The command is pasted into an SQL literal, so the
        // rows may not contain a single quote.
        const QString psql = psqlFailure(QStringLiteral("CALL qsys2.qcmdexc('%1')").arg(command));
        // psql prints two blanks after HINT:, and the pattern has to match them exactly.
        QVERIFY2(psql.contains(QStringLiteral("HINT:  %1: ").arg(messageId)), qPrintable(psql));
        QVERIFY(q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTC)')")));
    }

    // How the host decides a profile's authority to a data queue: the owner (RXCLERK) creates it and runs the
    // commands, then the second profile (RXOPS) tries one operation.
    void dataQueueAuthoritiesDecideAsOnTheHost_data()
    {
        QTest::addColumn<QString>("publicAuthority"); // CRTDTAQ AUT(); empty: the default *LIBCRTAUT
        QTest::addColumn<QStringList>("ownerCommands");
        QTest::addColumn<QString>("operation"); // RXOPS's statement
        QTest::addColumn<bool>("allowed");
        const QString send = QStringLiteral("CALL QSYS2.SEND_DATA_QUEUE('x', 'TSTHOSTA', 'COUDATA')");
        const QString remove = QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTA)')");
        const auto grant = [](const QString& user, const QString& aut, const QString& more = QString()) {
            return QStringLiteral("GRTOBJAUT OBJ(COUDATA/TSTHOSTA) OBJTYPE(*DTAQ) USER(%1) AUT(%2)%3")
                .arg(user, aut, more);
        };
        QTest::addRow("*LIBCRTAUT is *CHANGE: send") << QString() << QStringList() << send << true;
        QTest::addRow("*LIBCRTAUT is *CHANGE: no delete") << QString() << QStringList() << remove << false;
        QTest::addRow("*EXCLUDE: no send") << QStringLiteral("*EXCLUDE") << QStringList() << send << false;
        QTest::addRow("a private authority below the public one wins")
            << QStringLiteral("*ALL") << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*USE"))} << send
            << false;
        QTest::addRow("grants add up") << QStringLiteral("*EXCLUDE")
                                       << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*OBJOPR")),
                                                      grant(QStringLiteral("RXOPS"), QStringLiteral("*ADD"))}
                                       << send << true;
        QTest::addRow("REPLACE(*YES) replaces")
            << QStringLiteral("*EXCLUDE")
            << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*CHANGE")),
                           grant(QStringLiteral("RXOPS"), QStringLiteral("*OBJOPR"), QStringLiteral(" REPLACE(*YES)"))}
            << send << false;
        QTest::addRow("a revoke falls back to the public authority")
            << QStringLiteral("*CHANGE")
            << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*EXCLUDE")),
                           QStringLiteral("RVKOBJAUT OBJ(COUDATA/TSTHOSTA) OBJTYPE(*DTAQ) USER(RXOPS) AUT(*ALL)")}
            << send << true;
        QTest::addRow("*PUBLIC *EXCLUDE after the create")
            << QStringLiteral("*ALL") << QStringList{grant(QStringLiteral("*PUBLIC"), QStringLiteral("*EXCLUDE"))}
            << remove << false;
        QTest::addRow("no one but the owner grants")
            << QStringLiteral("*CHANGE") << QStringList()
            << QStringLiteral("CALL QSYS2.QCMDEXC('%1')").arg(grant(QStringLiteral("RXOPS"), QStringLiteral("*ALL")))
            << false;
        QTest::addRow("*OBJMGT grants what it has")
            << QStringLiteral("*EXCLUDE")
            << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*OBJMGT *OBJOPR *ADD"))}
            << QStringLiteral("CALL QSYS2.QCMDEXC('%1')")
                   .arg(grant(QStringLiteral("*PUBLIC"), QStringLiteral("*OBJOPR *ADD")))
            << true;
        QTest::addRow("*OBJMGT grants nothing it lacks")
            << QStringLiteral("*EXCLUDE")
            << QStringList{grant(QStringLiteral("RXOPS"), QStringLiteral("*OBJMGT *OBJOPR *ADD"))}
            << QStringLiteral("CALL QSYS2.QCMDEXC('%1')").arg(grant(QStringLiteral("*PUBLIC"), QStringLiteral("*READ")))
            << false;
    }
    void dataQueueAuthoritiesDecideAsOnTheHost()
    {
        QFETCH(QString, publicAuthority);
        QFETCH(QStringList, ownerCommands);
        QFETCH(QString, operation);
        QFETCH(bool, allowed);
        QSqlDatabase owner = open();
        QSqlQuery q(owner);
        q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTA)')"));
        const QString aut = publicAuthority.isEmpty() ? QString() : QStringLiteral(" AUT(%1)").arg(publicAuthority);
        QVERIFY(q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('CRTDTAQ DTAQ(COUDATA/TSTHOSTA) MAXLEN(10)%1')").arg(aut)));
        for (const QString& command : ownerCommands) {
            QVERIFY(q.prepare(QStringLiteral("CALL QSYS2.QCMDEXC(?)")));
            q.bindValue(0, command);
            QVERIFY2(q.exec(), qPrintable(command + QLatin1Char(' ') + ibmi::odbcErrorText(q)));
        }
        QString error;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("second"));
            other.setDatabaseName(m_env.dataSource());
            other.setUserName(m_env.value(QStringLiteral("RXHOST_USER2")));
            other.setPassword(m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
            QVERIFY2(other.open(), qPrintable(other.lastError().text()));
            QSqlQuery tried(other);
            if (!tried.exec(operation))
                error = ibmi::odbcErrorText(tried);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("second"));
        q.exec(QStringLiteral("CALL QSYS2.QCMDEXC('DLTDTAQ DTAQ(COUDATA/TSTHOSTA)')"));
        if (allowed)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.contains(QLatin1String("SQLSTATE 38501")), qPrintable(error));
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// after it for the slots to be found.
TM_TEST_GUILESS_MAIN(TestHostDatabase)
#include "tst_HostDatabase.moc"
