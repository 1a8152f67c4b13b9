// The queue server's request and reply queues on the simulated host.
#include "queuewarden/core/QueuePair.h"
#include "shared/core/UserError.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString kLibrary = QStringLiteral("COUDATA");
// In seconds, as the queue reads take it; long enough that a read woken by a write is clearly told
// from one that timed out.
constexpr int kReadWaitSeconds = 20;

// Queue entries are bytes in the host's encoding, so text passes through here before a write and
// through textOf() after a read.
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
    // Only UserError is turned into text. Other exceptions pass through, and a UserError with an
    // empty text would look like success.
    try {
        f();
    } catch (const UserError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

// Runs the queue functions against the simulated host. createQueuePair(), ensureQueuePair() and
// deleteQueuePair() work on a request queue and the reply queue named after it, and the pair they
// were last given is the one in hostState() that the read and write functions use. Checks that
// need an independent view go through separateQueue() or, for another profile's rights, through
// the hostjob tool. Tests share one host, so they use queue names of their own and delete what
// they made.
class TestDataQueues : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // Builds a new HostSystem and DataQueue on each call, so nothing is shared with the objects in
    // hostState(). The queue need not exist on the host; callers create it themselves where they
    // need it.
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
        // The sign-on is static and holds for HostSystem objects made later too, so a test that
        // changes it must set it back.
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
    }

    void replyQueueNamesFitTheHost_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("reply");
        // Up to nine characters, the reply name is the queue's name plus O.
        QTest::addRow("nine characters") << QStringLiteral("TMQRXCLER") << QStringLiteral("TMQRXCLERO");
        // Trailing blanks are dropped before the O is added, or the name would have a gap in it.
        QTest::addRow("trailing blanks") << QStringLiteral("TMQRX  ") << QStringLiteral("TMQRXO");
        // A name of ten has no room for one more letter, so the O replaces the last: TMQRXCLERK
        // gives TMQRXCLERO. That is also the reply name of TMQRXCLER in the first row, so two such
        // queues cannot be used side by side.
        QTest::addRow("ten characters") << QStringLiteral("TMQRXCLERK") << QStringLiteral("TMQRXCLERO");
    }
    void replyQueueNamesFitTheHost()
    {
        QFETCH(QString, queue);
        QFETCH(QString, reply);
        QCOMPARE(replyQueueName(queue), reply);
        createQueuePair(m_env.dataSource(), kLibrary, queue);
        QCOMPARE(hostState().replyQueue()->QueueName(), reply);
        // The request queue object keeps the name as it was given, trailing blanks included.
        QCOMPARE(hostState().requestQueue()->QueueName(), queue);
        writeReplyQueue(hostText(QStringLiteral("Process Terminated")));
        // Read through a second object, so the entry must really be on the host under the expected
        // name. A wait of 0 returns at once.
        QCOMPARE(textOf(separateQueue(reply)->Read(0)), QStringLiteral("Process Terminated"));
        deleteQueuePair(m_env.dataSource(), kLibrary, queue);
    }

    void creatingOverQueuesWithEntriesLeavesTwoEmptyQueues()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
        writeRequestQueue(hostText(QStringLiteral("EXEC=(old)PARM=()")));
        writeReplyQueue(hostText(QStringLiteral("Process Terminated")));
        // The second call meets both queues with an entry in each; the old entries must not
        // survive it.
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
        for (const auto& queue : {hostState().requestQueue(), hostState().replyQueue()}) {
            // 6017 is the error of a read that found no entry, so it shows both that the queue is
            // there and that it is empty.
            const QString error = failureOf([&queue] { queue->Read(0); });
            QVERIFY2(error.contains(QLatin1String("6017")), qPrintable(error));
        }
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQFULL"));
    }

    void deletingMissingQueuesSucceedsAndLeavesNoQueue()
    {
        // Besides tolerating the missing queues, the call leaves hostState() pointing at this
        // pair, which is why the read below fails with TSTQNONE in its text.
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
        queue->Create(ibmi::DataQueueAttributes());
        QVERIFY(queue->Exists());
        // the reply queue's name is the request queue's and one letter more: no prefix match
        QVERIFY(!separateQueue(QStringLiteral("TSTQEXIS"))->Exists());
        queue->Delete();
        QVERIFY(!queue->Exists());
        queue->setLibraryName(QStringLiteral("NOSUCHLIB"));
        // A library that does not exist is an error and not a plain "no": Exists() throws, and the
        // text names library and queue.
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
        // An earlier run that stopped halfway may have left the queue, perhaps with the other
        // sender setting, and Create() fails on a queue that exists.
        if (queue->Exists())
            queue->Delete();
        queue->Create(attributes);
        queue->Write(hostText(QStringLiteral("hello")));
        // A value that no read returns, so the last check also proves that Read() sets the
        // variable, to empty where no sender is saved.
        QString user = QStringLiteral("unset");
        QCOMPARE(textOf(queue->Read(0, nullptr, &user)), QStringLiteral("hello"));
        queue->Delete();
        // The host reports profile names in upper case, whatever the case of the sign-on.
        QCOMPARE(user, saved ? m_env.user().toUpper() : QString());
    }

    void ensureWhereTheQueueCannotBeCreatedPassesTheCreatesErrorOn()
    {
        // The create fails and no queue is there afterwards: a failure, whatever the host's text says.
        const QString error = failureOf(
            [this] { ensureQueuePair(m_env.dataSource(), QStringLiteral("NOSUCHLIB"), QStringLiteral("TSTQENS")); });
        // The text must name both the queue and the step that failed, so an error from a later
        // step would not pass.
        QVERIFY2(error.contains(QLatin1String("NOSUCHLIB/TSTQENS")) && error.contains(QLatin1String("create failed")),
                 qPrintable(error));
    }

    void badNamesAreRefusedBeforeTheHost_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("message");
        // Eleven characters, one more than an IBM i object name may have; the library row below
        // tests the same limit.
        QTest::addRow("queue of eleven") << kLibrary << QStringLiteral("TMQABCDEFGH")
                                         << QStringLiteral("longer than 10");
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
        // The pair has just been created, so creating its request queue once more must fail.
        check(failureOf([] { hostState().requestQueue()->Create(ibmi::DataQueueAttributes()); }),
              QStringLiteral("COUDATA/TSTQERR on %1: create failed").arg(m_env.dataSource()));
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQERR"));
        // The object in hostState() outlives the queue on the host, so it can be asked to delete
        // what is already gone.
        check(failureOf([] { hostState().requestQueue()->Delete(); }),
              QStringLiteral("COUDATA/TSTQERR on %1: delete failed").arg(m_env.dataSource()));
        check(failureOf([this] {
                  // A separate object, so that the wrong library does not stay behind in the
                  // shared one.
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
        // Waits one second on an empty queue; the error must come at the end of that wait and not
        // at once.
        const QString error = failureOf([] { readRequestQueue(1); });
        QVERIFY2(error.contains(QLatin1String("6017")), qPrintable(error));
        // 900 ms instead of 1000 leaves room for small differences between the host's clock and
        // this timer.
        QVERIFY2(timer.elapsed() >= 900, "the read did not wait");
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAIT"));
    }

    void aWriteDuringABlockingReadIsReturnedByThatRead_data()
    {
        QTest::addColumn<bool>("sameObject");
        // The hard case: the write goes through the very object whose read is blocking. If that
        // object were locked for the whole read, the write would get through only after the 20
        // seconds.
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
        // The thread writes received, failure and waited by reference without a lock; the test
        // reads them only after wait() has returned, when the thread has ended.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            QElapsedTimer timer;
            timer.start();
            // The error has to be caught inside the thread: an exception that leaves a thread's
            // function ends the whole program.
            try {
                received = readRequestQueue(kReadWaitSeconds);
            } catch (const UserError& e) {
                failure = e.text();
            }
            waited = timer.elapsed();
        }));
        reader->start();
        QThread::msleep(500); // the reader is waiting on the host by now
        if (sameObject)
            writeRequestQueue(hostText(QStringLiteral("QUIT")));
        else
            separateQueue(QStringLiteral("TSTQWAKE"))->Write(hostText(QStringLiteral("QUIT")));
        // 40 seconds, twice the read's own limit, so a read that was never woken still ends by
        // itself and reports its 6017 through failure.
        QVERIFY(reader->wait(kReadWaitSeconds * 2000));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(textOf(received), QStringLiteral("QUIT"));
        // An entry alone is not enough: the read must also return before its 20 seconds are up,
        // which shows that the write woke it.
        QVERIFY2(waited < kReadWaitSeconds * 1000, "the read waited out its time");
        qInfo("the read returned %lld ms after it started (the write came after about 500 ms)", waited);
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQWAKE"));
    }

    // One thread re-creates the pair eight times while this one keeps writing. A write that fell
    // between a delete and the following create would find no queue and throw, so a single write
    // failure fails the test.
    void writesNeverFallBetweenTheDeleteAndCreateOfAReCreation()
    {
        createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
        // Atomic because the loop below polls it while the other thread runs; failure needs no
        // such care, as it is read only after wait().
        std::atomic<bool> done{false};
        QString failure;
        std::unique_ptr<QThread> recreator(QThread::create([&] {
            try {
                for (int i = 0; i < 8; ++i)
                    createQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
            } catch (const UserError& e) {
                failure = e.text();
            }
            // Set after the catch, so the writing loop also ends when a re-creation fails.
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
                // Collected and not checked here, because leaving the function now would abandon
                // the running thread.
                writeFailures << e.text();
            }
        }
        recreator->wait();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(writeFailures.isEmpty(), qPrintable(writeFailures.join(QLatin1Char('\n'))));
        // Guards against an empty success, where the other thread finished before any write was
        // made.
        QVERIFY(writes > 0);
        deleteQueuePair(m_env.dataSource(), kLibrary, QStringLiteral("TSTQRACE"));
    }

    // What the second host profile (RXOPS) may do to a pair the server (RXCLERK) made, asked as a host job of
    // that profile would: the host checks every operation against the queue's authorities.
    void onlyListedSendersUseThePair_data()
    {
        QTest::addColumn<QStringList>("senders"); // AllowedSenders
        QTest::addColumn<bool>("replyQueue");
        QTest::addColumn<QString>("verb");    // hostjob's operation
        QTest::addColumn<QString>("refusal"); // the host's message; empty: allowed
        // In lower case on purpose: the rows that allow RXOPS pass only if the list's names match
        // whatever their case.
        const QStringList listed{QStringLiteral("rxops")};
        // A list that is not empty but lacks RXOPS, which is what closes the pair to it; the empty
        // list of the last rows leaves it open.
        const QStringList unlisted{QStringLiteral("RXCLERK")};
        // Also expected for a refused send or clear, since the host words all of these alike; only
        // a delete has its own message, CPF2189.
        const QString readRefused = QStringLiteral("CPF9802: Not authorized to object TSTQAUT in COUDATA.");
        const QString deleteRefused =
            QStringLiteral("CPF2189: Not authorized to object TSTQAUT in COUDATA type *DTAQ.");
        // TSTQAUTO is the reply queue of TSTQAUT: seven characters plus the O.
        const QString replyRefused = QStringLiteral("CPF9802: Not authorized to object TSTQAUTO in COUDATA.");
        const QString replyDeleteRefused =
            QStringLiteral("CPF2189: Not authorized to object TSTQAUTO in COUDATA type *DTAQ.");
        // A listed sender writes requests and reads replies, and nothing else of the pair: it cannot take, clear
        // or delete the other senders' requests, write fake replies or delete the reply queue.
        QTest::addRow("listed sends a request") << listed << false << "send"
                                                << "";
        QTest::addRow("listed cannot read requests") << listed << false << "receive" << readRefused;
        QTest::addRow("listed cannot clear requests") << listed << false << "clear" << readRefused;
        QTest::addRow("listed cannot delete the request queue") << listed << false << "delete" << deleteRefused;
        QTest::addRow("listed reads replies") << listed << true << "receive"
                                              << "";
        QTest::addRow("listed cannot write replies") << listed << true << "send" << replyRefused;
        QTest::addRow("listed cannot delete the reply queue") << listed << true << "delete" << replyDeleteRefused;
        QTest::addRow("unlisted cannot send") << unlisted << false << "send" << readRefused;
        QTest::addRow("unlisted cannot read requests") << unlisted << false << "receive" << readRefused;
        QTest::addRow("unlisted cannot clear requests") << unlisted << false << "clear" << readRefused;
        QTest::addRow("unlisted cannot delete the request queue") << unlisted << false << "delete" << deleteRefused;
        QTest::addRow("unlisted cannot read replies") << unlisted << true << "receive" << replyRefused;
        QTest::addRow("unlisted cannot clear replies") << unlisted << true << "clear" << replyRefused;
        QTest::addRow("without a list anyone sends") << QStringList() << false << "send"
                                                     << "";
        QTest::addRow("without a list anyone reads") << QStringList() << false << "receive"
                                                     << "";
    }
    void onlyListedSendersUseThePair()
    {
        QFETCH(QStringList, senders);
        QFETCH(bool, replyQueue);
        QFETCH(QString, verb);
        QFETCH(QString, refusal);
        const QString queue = QStringLiteral("TSTQAUT");
        createQueuePair(m_env.dataSource(), kLibrary, queue, senders);
        // For reads, clears and deletes the tool gets the request queue's name, and --reply-queue
        // makes it act on the other one.
        QStringList arguments{verb, QStringLiteral("--queue"), kLibrary + QLatin1Char('/') + queue};
        if (replyQueue)
            arguments << QStringLiteral("--reply-queue");
        // send-raw takes the exact queue to write to, so the whole argument list is replaced and
        // the reply queue's name is worked out here.
        if (verb == QLatin1String("send"))
            arguments = QStringList{QStringLiteral("send-raw"), QStringLiteral("--queue"),
                                    kLibrary + QLatin1Char('/') + (replyQueue ? replyQueueName(queue) : queue),
                                    QStringLiteral("--text"), QStringLiteral("from RXOPS")};
        const JobOutcome job = asSecondProfile(arguments);
        // Deleted before the checks, which leave the function when they fail, so the next row does
        // not meet this row's pair.
        deleteQueuePair(m_env.dataSource(), kLibrary, queue);
        if (refusal.isEmpty()) {
            // a read of an empty queue ends with 3 (nothing came), which is no refusal
            QVERIFY2(job.exitCode == 0 || job.exitCode == 3, qPrintable(job.err));
        } else {
            // Exactly 1, so a job that crashed or was stopped, reported as -1, does not count as a
            // refusal.
            QCOMPARE(job.exitCode, 1);
            QVERIFY2(job.err.contains(refusal), qPrintable(job.err));
        }
    }

    // A pair kept from an earlier start gets the authorities of the current list at every registration,
    // entries and all.
    void keptPairFollowsTheChangedList()
    {
        const QString queue = QStringLiteral("TSTQKEPT");
        const QString request = kLibrary + QLatin1Char('/') + queue;
        createQueuePair(m_env.dataSource(), kLibrary, queue);
        writeRequestQueue(hostText(QStringLiteral("kept entry")));
        // Lists a queue's authorities as "PROFILE AUTHORITY" rows, read from the host through a
        // new object on each call. The comparisons below also fix the order: owner, *PUBLIC, then
        // the listed profiles.
        const auto privileges = [&](bool reply) {
            const auto system = std::make_shared<ibmi::HostSystem>();
            system->Define(m_env.dataSource());
            ibmi::DataQueue q;
            q.setSystem(system);
            q.setLibraryName(kLibrary);
            q.setQueueName(reply ? replyQueueName(queue) : queue);
            QStringList rows;
            for (const ibmi::DataQueuePrivilege& row : q.Privileges(nullptr))
                rows << row.profile + QLatin1Char(' ') + row.authority;
            return rows;
        };
        const QString owner = m_env.user().toUpper() + QStringLiteral(" *ALL");
        QCOMPARE(privileges(false), QStringList({owner, QStringLiteral("*PUBLIC *ALL")}));

        // false means that no pair was created: the existing one was kept and only its authorities
        // changed.
        QCOMPARE(ensureQueuePair(m_env.dataSource(), kLibrary, queue, {QStringLiteral("RXOPS")}), false);
        // A sender may write requests but not read them, a mix that matches none of the host's
        // named authorities and so shows as USER DEFINED. On the reply queue it may only read,
        // which is *USE.
        QCOMPARE(privileges(false),
                 QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE"), QStringLiteral("RXOPS USER DEFINED")}));
        QCOMPARE(privileges(true),
                 QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE"), QStringLiteral("RXOPS *USE")}));
        // This entry stays in the queue on purpose and is read back at the end of the test.
        QCOMPARE(asSecondProfile({QStringLiteral("send-raw"), QStringLiteral("--queue"), request,
                                  QStringLiteral("--text"), QStringLiteral("listed")})
                     .exitCode,
                 0);

        // No longer listed: its authority is taken away, the queue stays closed.
        QCOMPARE(ensureQueuePair(m_env.dataSource(), kLibrary, queue, {m_env.user()}), false);
        QCOMPARE(privileges(false), QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE")}));
        QCOMPARE(privileges(true), QStringList({owner, QStringLiteral("*PUBLIC *EXCLUDE")}));
        // Were this write let through, its "x" would be a third entry in the queue.
        const JobOutcome refused = asSecondProfile({QStringLiteral("send-raw"), QStringLiteral("--queue"), request,
                                                    QStringLiteral("--text"), QStringLiteral("x")});
        QVERIFY2(refused.err.contains(QStringLiteral("CPF9802")), qPrintable(refused.err));

        // The list emptied: anyone again, as without the setting.
        QCOMPARE(ensureQueuePair(m_env.dataSource(), kLibrary, queue), false);
        QCOMPARE(privileges(false), QStringList({owner, QStringLiteral("*PUBLIC *ALL")}));
        // What the queue held came through every change.
        QCOMPARE(textOf(readRequestQueue(0)), QStringLiteral("kept entry"));
        // Entries come back in the order they were written, so the one from the second profile
        // follows the server's own.
        QCOMPARE(textOf(readRequestQueue(0)), QStringLiteral("listed"));
        deleteQueuePair(m_env.dataSource(), kLibrary, queue);
    }

    // A kept pair another profile owns cannot be given the list's authorities: the registration says so.
    void keptPairOfAnotherOwnerIsRefusedUnderAList()
    {
        const QString queue = QStringLiteral("TSTQOWNR");
        // Whoever creates a queue owns it, so the pair is made under the second profile's sign-on
        // and then met under the server's.
        ibmi::HostSystem::setSignon(m_env.value(QStringLiteral("RXHOST_USER2")),
                                    m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
        createQueuePair(m_env.dataSource(), kLibrary, queue);
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
        // Both outcomes are only stored here. A check that failed at this point would leave the
        // pair on the host and, further down, the wrong sign-on for the tests that follow.
        const QString error =
            failureOf([&] { ensureQueuePair(m_env.dataSource(), kLibrary, queue, {QStringLiteral("RXOPS")}); });
        // Without a list it is used as it is.
        const QString withoutList = failureOf([&] { ensureQueuePair(m_env.dataSource(), kLibrary, queue); });
        // The pair is deleted by its owner, and the usual sign-on is restored before the first
        // check can leave the function.
        ibmi::HostSystem::setSignon(m_env.value(QStringLiteral("RXHOST_USER2")),
                                    m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
        deleteQueuePair(m_env.dataSource(), kLibrary, queue);
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
        QVERIFY2(error.contains(QStringLiteral("is owned by RXOPS")), qPrintable(error));
        // The message must also name the IBM i command that changes an object's owner, so that the
        // operator knows the way out.
        QVERIFY2(error.contains(QStringLiteral("CHGOBJOWN")), qPrintable(error));
        QVERIFY2(withoutList.isEmpty(), qPrintable(withoutList));
    }

private:
    // What a hostjob call left behind: its exit code, -1 unless it ended normally, and its
    // standard error, where the host's refusals appear.
    struct JobOutcome
    {
        int exitCode = -1;
        QString err;
    };
    // The host job tool signed on as the second profile.
    JobOutcome asSecondProfile(const QStringList& arguments)
    {
        QProcess job;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The password travels in a copy of the environment, not among the arguments, and this
        // process's own environment stays unchanged.
        environment.insert(QStringLiteral("RXHOST_JOB_PASSWORD"), m_env.value(QStringLiteral("RXHOST_PASSWORD2")));
        job.setProcessEnvironment(environment);
        job.start(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/host/hostjob"),
                  QStringList{QStringLiteral("--host-user"), m_env.value(QStringLiteral("RXHOST_USER2"))} + arguments);
        JobOutcome outcome;
        // Also false when the tool could not be started, so the text below then stands for that
        // case too.
        if (!job.waitForFinished(kEventWaitMs)) {
            job.kill();
            // Lets the killed process end before the QProcess object is destroyed.
            job.waitForFinished();
            outcome.err = QStringLiteral("the host job did not end");
            return outcome;
        }
        outcome.exitCode = job.exitStatus() == QProcess::NormalExit ? job.exitCode() : -1;
        outcome.err = QString::fromUtf8(job.readAllStandardError());
        return outcome;
    }
};

TM_TEST_GUILESS_MAIN(TestDataQueues)
#include "tst_DataQueues.moc"
