/*
 * Runs real office processes through a WarmOffice and checks when one is kept, lent, replaced or
 * ended. A test waits until the office has settled, borrows it with lend(), which returns a pipe
 * name or nothing, and hands that name to a LibreOfficeEngine that fills workbooks. Once the
 * engine is gone, giveBack() starts a check, and the test waits again before it looks at the
 * state. Process ids tell whether the office is still the same one, and the log lines tell why it
 * was replaced.
 */
#include "queuewarden/core/WarmOffice.h"
#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/core/Locations.h"
#include "shared/core/UserError.h"
#include "support/EventWait.h"
#include "support/OfficeTemplates.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace officetemplates;

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. The test for pid > 0 comes
// first because kill() takes 0 and negative numbers as process groups: kill(0, 0) would succeed
// for the caller's own group. A process that has ended but was not yet reaped still counts as
// running, which is why some callers poll.
bool processRuns(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Waits (bounded) until the office has settled after a start or a check.
bool settled(WarmOffice& office)
{
    // Asked before the spy is set up: a signal emitted earlier would not come again, and the wait
    // would run its full time.
    if (!office.settling())
        return true;
    QSignalSpy spy(&office, &WarmOffice::settled);
    // The state decides if the wait ran out without the signal being seen.
    return spy.wait(kEventWaitMs) || !office.settling();
}

// The private folders of offices this test process started (profiles) and their pipes.
QStringList officeLeftovers()
{
    // Both name patterns carry this process id, so offices started by other processes are not
    // counted.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QStringList left =
        QDir(QDir::tempPath()).entryList({QStringLiteral("rxbook-office-%1-*").arg(pid)}, QDir::Dirs | QDir::Hidden);
    // Pipes are sockets on disk, which QDir lists only with the System flag.
    left += QDir(QStringLiteral("/tmp"))
                .entryList({QStringLiteral("OSL_PIPE_%1_rxbook_%2_*").arg(::getuid()).arg(pid)},
                           QDir::System | QDir::Files | QDir::Hidden);
    return left;
}

} // namespace

class TestWarmOffice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void consecutiveProgramsUseTheSameOfficeAndLeaveItRunning();
    void officeKilledBetweenProgramsIsStartedAgainBeforeTheNext();
    void hungOfficeHoldsNoProgramUpAndIsReplaced();
    void officeIsRecycledAfterItsShareOfWorkbooks();
    void programWithoutAUsableOfficeStartsItsOwn_data();
    void programWithoutAUsableOfficeStartsItsOwn();
    void officeThatCannotStartLendsNothingAndIsTriedAgain();
    void keepWarmOffStartsNoOffice();
    void shutDownLeavesNothingBehind();

private:
    // Opens a copy of the template in engine, writes one cell, saves and closes it.
    void fillOneWorkbook(LibreOfficeEngine& engine, const QString& name);
    // Returns null unless the office settled as Ready, so each caller checks the pointer before
    // using it.
    std::unique_ptr<WarmOffice> startedOffice(const WarmOffice::Settings& settings = {},
                                              KeptOffice::Options options = {});

    QTemporaryDir m_dir;
    QString m_template;
};

void TestWarmOffice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_template = m_dir.filePath(QStringLiteral("template.fods"));
    QVERIFY(writeFods(m_template, {dataSheet()}, QStringLiteral("Data")));
}

// The name serves as file name and as cell content, so reading B4 back shows that this very
// workbook was written. A failed check leaves only this helper; Qt Test still marks the running
// test as failed.
void TestWarmOffice::fillOneWorkbook(LibreOfficeEngine& engine, const QString& name)
{
    const QString path = m_dir.filePath(name + QStringLiteral(".fods"));
    // QFile::copy does not overwrite, so a copy left under the same name has to go first.
    QFile::remove(path);
    QVERIFY(QFile::copy(m_template, path));
    engine.start();
    engine.open(path);
    engine.write(QStringLiteral("B4"), name);
    engine.save();
    QCOMPARE(engine.read(QStringLiteral("B4")).text, name);
    engine.quit();
}

std::unique_ptr<WarmOffice> TestWarmOffice::startedOffice(const WarmOffice::Settings& settings,
                                                          KeptOffice::Options options)
{
    auto office = std::make_unique<WarmOffice>(options);
    office->start(settings);
    if (!settled(*office) || office->state() != WarmOffice::State::Ready)
        return nullptr;
    return office;
}

void TestWarmOffice::consecutiveProgramsUseTheSameOfficeAndLeaveItRunning()
{
    const auto office = startedOffice();
    QVERIFY(office);
    const qint64 pid = office->officeProcessId();
    QVERIFY(processRuns(pid));
    // The profile an office set up once is kept, for this user only, to seed the next profiles.
    QFileInfoList seeds = QDir(locations::userCacheDir())
                              .entryInfoList({QStringLiteral("office-profile-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Folders with ".new-" in their names are left out of the count; exactly one other must
    // remain.
    seeds.removeIf([](const QFileInfo& f) { return f.fileName().contains(QLatin1String(".new-")); });
    QCOMPARE(seeds.size(), 1);
    // Masks out the group's and others' read and execute bits: mode 0700 leaves nothing, 0750
    // would leave two bits and fail.
    QCOMPARE(seeds.first().permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    for (int program = 1; program <= 2; ++program) {
        const QString pipe = office->lend();
        QVERIFY(!pipe.isEmpty());
        QCOMPARE(office->state(), WarmOffice::State::Lent);
        QVERIFY2(office->lend().isEmpty(), "a lent office was lent a second time");
        {
            LibreOfficeOptions options;
            options.borrowedPipe = pipe;
            LibreOfficeEngine engine(options);
            fillOneWorkbook(engine, QStringLiteral("borrowed-%1").arg(program));
            QVERIFY(engine.usesBorrowedOffice());
            // Zero means that the engine started no process of its own.
            QCOMPARE(engine.officeProcessId(), 0);
        }
        // The program has ended; the office it used runs on.
        QVERIFY(processRuns(pid));
        office->giveBack({});
        QVERIFY(settled(*office));
        QCOMPARE(office->state(), WarmOffice::State::Ready);
        QCOMPARE(office->officeProcessId(), pid);
    }
}

void TestWarmOffice::officeKilledBetweenProgramsIsStartedAgainBeforeTheNext()
{
    const auto office = startedOffice();
    QVERIFY(office);
    // The kill below goes to the negated id, which addresses a whole process group, so the office
    // has to lead its own group for this to reach it.
    const qint64 first = office->officeProcessId();
    ::kill(-static_cast<pid_t>(first), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(first), kEventWaitMs);
    // The program that comes now gets none and starts its own; the office is started again meanwhile.
    QVERIFY(office->lend().isEmpty());
    QVERIFY(settled(*office));
    QCOMPARE(office->state(), WarmOffice::State::Ready);
    QVERIFY(office->officeProcessId() != first);
    LibreOfficeOptions options;
    options.borrowedPipe = office->lend();
    QVERIFY(!options.borrowedPipe.isEmpty());
    LibreOfficeEngine engine(options);
    fillOneWorkbook(engine, QStringLiteral("after-kill"));
    QVERIFY(engine.usesBorrowedOffice());
}

void TestWarmOffice::hungOfficeHoldsNoProgramUpAndIsReplaced()
{
    KeptOffice::Options keptOptions;
    // Keeps the wait for the stopped office's answer short when it is given back.
    keptOptions.answerSeconds = 2;
    const auto office = startedOffice({}, keptOptions);
    QVERIFY(office);
    const qint64 hung = office->officeProcessId();
    LibreOfficeOptions options;
    // Lent while the office still answers. The stop comes afterwards, so the process still exists
    // but no longer replies.
    options.borrowedPipe = office->lend();
    options.borrowSeconds = 2;
    ::kill(static_cast<pid_t>(hung), SIGSTOP);
    {
        // The program gives the lent office up after its short limit and prints with its own.
        LibreOfficeEngine engine(options);
        fillOneWorkbook(engine, QStringLiteral("beside-hung"));
        QVERIFY(!engine.usesBorrowedOffice());
        QVERIFY(engine.officeProcessId() > 0);
    }
    // Set up only now, so the spy holds just the lines logged from the give-back on.
    QSignalSpy log(office.get(), &WarmOffice::logLine);
    office->giveBack({});
    QVERIFY(settled(*office));
    QCOMPARE(office->state(), WarmOffice::State::Ready);
    QVERIFY(office->officeProcessId() != hung);
    // A stopped process acts on SIGTERM only after it is continued, so a mere request to end would
    // not clear it away.
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(hung), kEventWaitMs);
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant>& l) {
        return l.at(0).toString().contains(QLatin1String("does not answer"));
    }));
}

void TestWarmOffice::officeIsRecycledAfterItsShareOfWorkbooks()
{
    WarmOffice::Settings settings;
    // The count runs across loans: 1 workbook after the first round is below 2, 1 + 2 = 3 after
    // the second is not.
    settings.recycleWorkbooks = 2;
    const auto office = startedOffice(settings);
    QVERIFY(office);
    QSignalSpy log(office.get(), &WarmOffice::logLine);
    qint64 pid = office->officeProcessId();
    // One workbook: below the share, the office stays.
    for (const int workbooks : {1, 2}) {
        LibreOfficeOptions options;
        options.borrowedPipe = office->lend();
        QVERIFY(!options.borrowedPipe.isEmpty());
        {
            LibreOfficeEngine engine(options);
            for (int i = 0; i < workbooks; ++i)
                fillOneWorkbook(engine, QStringLiteral("share-%1-%2").arg(workbooks).arg(i));
        }
        // The old office serves the second loan to its end, past its share; the replacement comes
        // with the give-back, which is why the log speaks of 3 workbooks and not 2.
        office->giveBack(settings);
        QVERIFY(settled(*office));
        QCOMPARE(office->state(), WarmOffice::State::Ready);
        if (workbooks == 1)
            QCOMPARE(office->officeProcessId(), pid);
    }
    // 1 + 2 workbooks: started afresh.
    QVERIFY(office->officeProcessId() != pid);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), kEventWaitMs);
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant>& l) {
        return l.at(0).toString().contains(QLatin1String("has loaded 3 workbooks"));
    }));
}

void TestWarmOffice::programWithoutAUsableOfficeStartsItsOwn_data()
{
    QTest::addColumn<QString>("pipe");
    QTest::addColumn<bool>("fakeSocketFile");
    QTest::addRow("none passed on") << QString() << false;
    QTest::addRow("nobody listens") << QStringLiteral("rxbook_1_nobodylistens") << false;
    // Semicolons separate the parts of a UNO connection string, so this name, put in unchanged,
    // would end the pipe part after "x" and supply the rest itself.
    QTest::addRow("a name that would change the connection")
        << QStringLiteral("x;urp;StarOffice.ServiceManager") << false;
    QTest::addRow("a plain file where the pipe should be") << QStringLiteral("rxbook_1_plainfile") << true;
}

void TestWarmOffice::programWithoutAUsableOfficeStartsItsOwn()
{
    QFETCH(QString, pipe);
    QFETCH(bool, fakeSocketFile);
    // Has to match the path where the office library looks for a pipe: user 1000 and the last row
    // give /tmp/OSL_PIPE_1000_rxbook_1_plainfile.
    const QString fake = QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(::getuid()).arg(pipe);
    if (fakeSocketFile) {
        // Opening for writing creates the file, and the end of the block closes it, leaving an
        // empty plain file that cannot be connected to.
        QFile file(fake);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    LibreOfficeOptions options;
    options.borrowedPipe = pipe;
    options.borrowSeconds = 2;
    LibreOfficeEngine engine(options);
    fillOneWorkbook(engine, QStringLiteral("own-office"));
    QVERIFY(!engine.usesBorrowedOffice());
    QVERIFY(engine.officeProcessId() > 0);
    if (fakeSocketFile)
        QFile::remove(fake);
}

void TestWarmOffice::officeThatCannotStartLendsNothingAndIsTriedAgain()
{
    KeptOffice::Options options;
    // This program exits at once with a failure, so the start fails without any office being
    // involved.
    options.sofficePath = QStringLiteral("/bin/false");
    WarmOffice office(options);
    // Connected before start() so that no line logged during the start is missed.
    QSignalSpy log(&office, &WarmOffice::logLine);
    office.start({});
    QVERIFY(settled(office));
    QCOMPARE(office.state(), WarmOffice::State::Failed);
    QVERIFY(office.lend().isEmpty());
    // Both texts must stand in the same line: the failure and the announcement of another try.
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QList<QVariant>& l) {
        return l.at(0).toString().contains(QLatin1String("could not be started")) &&
               l.at(0).toString().contains(QLatin1String("next try"));
    }));
}

void TestWarmOffice::keepWarmOffStartsNoOffice()
{
    WarmOffice office;
    WarmOffice::Settings settings;
    settings.keepWarm = false;
    office.start(settings);
    // Checked without waiting: with keepWarm off, start() leaves nothing pending.
    QVERIFY(!office.settling());
    QCOMPARE(office.state(), WarmOffice::State::Off);
    QVERIFY(office.lend().isEmpty());
    QCOMPARE(office.officeProcessId(), 0);
}

void TestWarmOffice::shutDownLeavesNothingBehind()
{
    auto office = startedOffice();
    QVERIFY(office);
    const qint64 pid = office->officeProcessId();
    // Shows that the patterns find this office's files while it runs; otherwise the empty list at
    // the end would prove nothing.
    QVERIFY(!officeLeftovers().isEmpty());
    office->shutDown();
    // No polling here, unlike after a kill: the process must be gone and reaped by the time
    // shutDown() returns.
    QVERIFY(!processRuns(pid));
    QCOMPARE(office->state(), WarmOffice::State::Off);
    QVERIFY(office->lend().isEmpty());
    QCOMPARE(officeLeftovers(), QStringList());
}

TM_TEST_GUILESS_MAIN(TestWarmOffice)
#include "tst_WarmOffice.moc"
