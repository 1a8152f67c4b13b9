// The queue server's request and reply queues on the simulated host.
#include "queuewarden/core/QueuePair.h"
#include "shared/core/UserError.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString kLibrary = QStringLiteral("COUDATA");
// Bounds the blocking read in seconds. The wake-up case derives both its limits from it: 20 * 1000
// = 20000 ms that the read must stay under, and 20 * 2000 = 40000 ms for joining the reader
// thread.
constexpr int kReadWaitSeconds = 20;

// Turns text into the bytes the queue writes take. It and textOf use a default converter each, so
// a text written with one and read back with the other compares equal.
QByteArray hostText(const QString& text)
{
    return ibmi::StringConverter().ToBytes(text);
}

QString textOf(const QByteArray& bytes)
{
    return ibmi::StringConverter().FromBytes(bytes);
}

// The text of the UserError `f` throws; empty when it throws nothing.
template <typename F> QString failureOf(F&& f)
{
    // Only UserError is caught here; an exception of another type passes through to the caller.
    try {
        f();
    } catch (const UserError& e) {
        return e.text();
    }
    // A UserError with an empty text would look the same as no error, so callers check for a piece
    // of the expected text rather than for "not empty".
    return QString();
}

} // namespace

// Checks the queue pair functions against the host. createQueuePair and deleteQueuePair leave the
// pair they worked on in hostState(), and writeRequestQueue, readRequestQueue and writeReplyQueue
// act on that shared pair, so a case must create its pair before it uses them. Each test function
// has queue names of its own, so a queue left by a failed case does not disturb another function.
// Where a case must see the host itself rather than the shared objects, it goes through
// separateQueue.
class TestDataQueues : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // Builds a queue object with its own HostSystem on the same data source, without touching
    // hostState(). It only names a queue: nothing is created on the host until the caller calls
    // Create.
    std::shared_ptr<ibmi::DataQueue> separateQueue(const QString& name)
    {
        auto system = std::make_shared<ibmi::HostSystem>();
        system->Define(m_env.dataSource());
        auto queue = std::make_shared<ibmi::DataQueue>();
        queue->setSystem(system);
        queue->setLibraryName(kLibrary);
        queue->setQueueName(name);
        return queue;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        // The sign-on is static and must be set before the first queue is used, since
        // separateQueue gives its systems a data source but neither user nor password.
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
    }

    void replyQueueNamesFitTheHost_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("reply");
        // A host name has at most ten characters. Nine leave room for the added O; with ten, the
        // last letter gives way to it, so TMQRXCLERK and TMQRXCLER both lead to TMQRXCLERO.
        // Trailing blanks are dropped before the O is added.
        QTest::addRow("nine characters") << QStringLiteral("TMQRXCLER") << QStringLiteral("TMQRXCLERO");
        QTest::addRow("trailing blanks") << QStringLiteral("TMQRX  ") << QStringLiteral("TMQRXO");
        QTest::addRow("ten characters") << QStringLiteral("TMQRXCLERK") << QStringLiteral("TMQRXCLERO");
    }
    void replyQueueNamesFitTheHost()
    {
        QFETCH(QString, queue);
        QFETCH(QString, reply);
        QCOMPARE(replyQueueName(queue), reply);
        createQueuePair(m_env.dataSource(), kLibrary, queue);
        QCOMPARE(hostState().replyQueue()->QueueName(), reply);
        // The request queue object keeps the name as it was given, trailing blanks included; only
        // the reply name is built from the trimmed text.
        QCOMPARE(hostState().requestQueue()->QueueName(), queue);
        writeReplyQueue(hostText(QStringLiteral("Process Terminated")));
        // Reading through a separate object shows that the host holds the reply queue under the
        // expected name, not merely that the shared object carries that name.
        QCOMPARE(textOf(separateQueue(reply)->Read(0)), QStringLiteral("Process Terminated"));
        deleteQueuePair(m_env.dataSource(), kLibrary, queue);
    }

    void creatingOverQueuesWithEntriesLeavesTwoEmptyQueues()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
        writeRequestQueue(hostText(QStringLiteral("EXEC=(old)PARM=()")));
        writeReplyQueue(hostText(QStringLiteral("Process Terminated")));
        // The second create meets both queues with an entry in each. It must replace them, because
        // keeping the old ones would hand a stale request to the next reader.
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
        // hostState() is asked again after the second create, so the loop reads the pair that is
        // shared now.
        for (const auto& queue : {hostState().requestQueue(), hostState().replyQueue()}) {
            // A read with a wait of 0 on an existing, empty queue fails with 6017. An entry left
            // over would let the read succeed, and the empty error text would then fail the check.
            const QString error = failureOf([&queue] { queue->Read(0); });
            QVERIFY2(error.contains(QLatin1String("6017")), qPrintable(error));
        }
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
    }

    void deletingMissingQueuesSucceedsAndLeavesNoQueue()
    {
        // Neither queue exists, yet the call must not throw. It still leaves the shared pair
        // naming TSTQNONE, which the error text below relies on.
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQNONE"));
        QVERIFY(!hostState().requestQueue()->Exists());
        QVERIFY(!hostState().replyQueue()->Exists());
        const QString error = failureOf([] { hostState().requestQueue()->Read(0); });
        QVERIFY2(error.contains(QLatin1String("read failed")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("TSTQNONE")), qPrintable(error));
    }

    void existsAsksTheHost()
    {
        const auto queue = separateQueue(QStringLiteral("TSTQEXIST"));
        // Create refuses a queue that is already there, so the name has to be free at this point.
        queue->Create(ibmi::DataQueueAttributes());
        QVERIFY(queue->Exists());
        // the reply queue's name is the request queue's and one letter more: no prefix match
        QVERIFY(!separateQueue(QStringLiteral("TSTQEXIS"))->Exists());
        queue->Delete();
        QVERIFY(!queue->Exists());
        // The same object is pointed at another library after use, and the next call must follow
        // it. A library that does not exist is an error for Exists, not a plain "no".
        queue->setLibraryName(QStringLiteral("NOSUCHLIB"));
        const QString error = failureOf([&queue] { queue->Exists(); });
        QVERIFY2(error.contains(QLatin1String("NOSUCHLIB/TSTQEXIST")), qPrintable(error));
    }

    void aReadNamesTheSenderOnlyWhereTheQueueSavesIt_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addRow("SENDERID(*YES)") << true;
        QTest::addRow("SENDERID(*NO)") << false;
    }

    void aReadNamesTheSenderOnlyWhereTheQueueSavesIt()
    {
        QFETCH(bool, saved);
        const auto queue = separateQueue(QStringLiteral("TSTQSENDER"));
        ibmi::DataQueueAttributes attributes;
        attributes.SenderInfoSaved = saved;
        // A row that fails at its read returns before its delete, and Create would then fail on
        // the queue left behind.
        if (queue->Exists())
            queue->Delete();
        queue->Create(attributes);
        queue->Write(hostText(QStringLiteral("hello")));
        // The start value is neither expected result, so the *NO row proves that Read clears the
        // name rather than leaving the variable alone.
        QString user = QStringLiteral("unset");
        QCOMPARE(textOf(queue->Read(0, nullptr, &user)), QStringLiteral("hello"));
        // The delete comes before the last comparison, so a wrong sender does not leave the queue
        // on the host.
        queue->Delete();
        QCOMPARE(user, saved ? m_env.user().toUpper() : QString());
    }

    void ensureWhereTheQueueCannotBeCreatedPassesTheCreatesErrorOn()
    {
        // The create fails and no queue is there afterwards: a failure, whatever the host's text says.
        const QString error = failureOf(
            [this] { ensureQueuePair(m_env.dataSource(), QStringLiteral("NOSUCHLIB"), QStringLiteral("TSTQENS")); });
        // Both parts are needed: the text must name the request queue and the create step, so an
        // error from a later check of whether the queue exists would not pass.
        QVERIFY2(error.contains(QLatin1String("NOSUCHLIB/TSTQENS")) && error.contains(QLatin1String("create failed")),
                 qPrintable(error));
    }

    void badNamesAreRefusedBeforeTheHost_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("message");
        // Eleven characters, one over the limit: TMQ and the eight letters A to H. The library row
        // below has the same length, COUDATA and four more.
        QTest::addRow("queue of eleven") << kLibrary << QStringLiteral("TMQABCDEFGH")
                                         << QStringLiteral("longer than 10");
        // A blank inside a name is refused, while the trailing blanks of replyQueueNamesFitTheHost
        // are accepted.
        QTest::addRow("queue with a blank")
            << kLibrary << QStringLiteral("TMQ AB") << QStringLiteral("not a valid IBM i name");
        QTest::addRow("queue with a quote")
            << kLibrary << QStringLiteral("TMQ'X") << QStringLiteral("not a valid IBM i name");
        QTest::addRow("library of eleven")
            << QStringLiteral("COUDATAXXXX") << QStringLiteral("TSTQBAD") << QStringLiteral("longer than 10");
        QTest::addRow("library with a paren")
            << QStringLiteral("COU)DATA") << QStringLiteral("TSTQBAD") << QStringLiteral("not a valid IBM i name");
        QTest::addRow("empty queue") << kLibrary << QString() << QStringLiteral("is empty");
    }
    void badNamesAreRefusedBeforeTheHost()
    {
        QFETCH(QString, library);
        QFETCH(QString, queue);
        QFETCH(QString, message);
        const QString error = failureOf([&] { createQueuePair(m_env.dataSource(), library, queue); });
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("CPF")), qPrintable(error)); // nothing reached the host
    }

    void hostFailuresCarryTheHostsTextAndTheQueue()
    {
        // Like Db2 for i, the simulated host reports a failed command as SQLSTATE 38501 without its message
        // id: each failure names the queue, the step and the SQLSTATE, and nothing more can be relied on.
        const auto check = [](const QString& error, const QString& what) {
            QVERIFY2(error.contains(what), qPrintable(error));
            QVERIFY2(error.contains(QLatin1String("SQLSTATE 38501")), qPrintable(error));
            QVERIFY2(!error.contains(QLatin1String("CPF")), qPrintable(error));
        };
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQERR"));
        // The plain Create fails on an existing queue; replacing one is what createQueuePair adds
        // to it.
        check(failureOf([] { hostState().requestQueue()->Create(ibmi::DataQueueAttributes()); }),
              QStringLiteral("COUDATA/TSTQERR on %1: create failed").arg(m_env.dataSource()));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQERR"));
        // The shared object still names the deleted queue. Its plain Delete reports the missing
        // queue, which deleteQueuePair passes over.
        check(failureOf([] { hostState().requestQueue()->Delete(); }),
              QStringLiteral("COUDATA/TSTQERR on %1: delete failed").arg(m_env.dataSource()));
        check(failureOf([this] {
                  auto q = separateQueue(QStringLiteral("TSTQERR"));
                  q->setLibraryName(QStringLiteral("NOSUCHLIB"));
                  q->Create(ibmi::DataQueueAttributes());
              }),
              QStringLiteral("NOSUCHLIB/TSTQERR on %1: create failed").arg(m_env.dataSource()));
    }

    void aReadWithNothingQueuedFailsWith6017AfterItsWait()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAIT"));
        QElapsedTimer timer;
        timer.start();
        const QString error = failureOf([] { readRequestQueue(1); });
        QVERIFY2(error.contains(QLatin1String("6017")), qPrintable(error));
        // The limit lies a little under the 1000 ms asked for, to leave room for rounding between
        // the host's clock and this timer.
        QVERIFY2(timer.elapsed() >= 900, "the read did not wait");
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAIT"));
    }

    void aWriteDuringABlockingReadIsReturnedByThatRead_data()
    {
        QTest::addColumn<bool>("sameObject");
        QTest::addRow("the server's own QUIT through the shared object") << true;
        QTest::addRow("a second queue object") << false;
    }
    void aWriteDuringABlockingReadIsReturnedByThatRead()
    {
        QFETCH(bool, sameObject);
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAKE"));
        QByteArray received;
        QString failure;
        qint64 waited = 0;
        // The error has to be caught inside the thread, as an exception that leaves a thread's
        // function ends the whole process. The thread stores its results in the locals above,
        // which are read only after the join.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            QElapsedTimer timer;
            timer.start();
            try {
                received = readRequestQueue(kReadWaitSeconds);
            } catch (const UserError& e) {
                failure = e.text();
            }
            waited = timer.elapsed();
        }));
        reader->start();
        QThread::msleep(500); // the reader is waiting on the host by now
        // With the shared object, the write must not wait for the read in progress to let go of
        // it; otherwise the read would run out its 20 s and the QUIT would come too late.
        if (sameObject)
            writeRequestQueue(hostText(QStringLiteral("QUIT")));
        else
            separateQueue(QStringLiteral("TSTQWAKE"))->Write(hostText(QStringLiteral("QUIT")));
        QVERIFY(reader->wait(kReadWaitSeconds * 2000));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(textOf(received), QStringLiteral("QUIT"));
        QVERIFY2(waited < kReadWaitSeconds * 1000, "the read waited out its time");
        qInfo("the read returned %lld ms after it started (the write came after about 500 ms)", waited);
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAKE"));
    }

    void writesNeverFallBetweenTheDeleteAndCreateOfAReCreation()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
        // Set by the recreating thread and polled by this one without a lock, hence atomic.
        std::atomic<bool> done{false};
        QString failure;
        std::unique_ptr<QThread> recreator(QThread::create([&] {
            try {
                // Each round deletes and creates the pair again. A write that got in between would
                // find no queue and throw, so an empty writeFailures shows that the two threads
                // exclude each other.
                for (int i = 0; i < 8; ++i)
                    createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
            } catch (const UserError& e) {
                failure = e.text();
            }
            // Set after a failure as well; the writing loop below would otherwise never end.
            done = true;
        }));
        recreator->start();
        int writes = 0;
        QStringList writeFailures;
        while (!done) {
            try {
                writeRequestQueue(hostText(QStringLiteral("QUIT")));
                ++writes;
            } catch (const UserError& e) {
                writeFailures << e.text();
            }
        }
        // done is set inside the thread, so it may still be running here. The join comes before
        // failure is read.
        recreator->wait();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(writeFailures.isEmpty(), qPrintable(writeFailures.join(QLatin1Char('\n'))));
        // Without a single write the checks above would pass without having tested anything.
        QVERIFY(writes > 0);
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
    }
};

TM_TEST_GUILESS_MAIN(TestDataQueues)
#include "tst_DataQueues.moc"
