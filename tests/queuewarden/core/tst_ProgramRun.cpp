/*
 * Runs small shell scripts as requested programs and checks how each run is answered: the exit
 * code, the failure text and what is left running. The scripts are written once into a shared
 * temporary folder. A case wraps a script's path in an EXEC=(...)PARM=(...) entry, pairs it with
 * an allow-list and runs it, either through runRequestEntry(), which returns the outcome, or
 * through a ProgramRun whose finished signal carries it. Scripts report back through files beside
 * themselves, and /proc shows which processes still live. Cleanup after each case kills noted
 * processes and removes the notes, because later cases reuse the same file names.
 */
#include "queuewarden/core/ProgramAllowList.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/RequestEntry.h"
#include "support/BlockingRun.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the process is alive: a zombie, which only waits to be reaped (in a container perhaps by nobody),
// does not count. From /proc/<pid>/stat: "pid (comm) S ppid pgrp ...", comm may hold blanks.
struct ProcessState
{
    // These defaults stand for a process that was not found. Group 0 matches no group a case asks
    // about, since the cases check that their pid is above 0 first.
    bool exists = false;
    char state = 0;
    qint64 group = 0;
};

ProcessState processState(qint64 pid)
{
    ProcessState result;
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The search runs from the end because the name in parentheses may itself hold a ")". For "12
    // (a) b) S 1 12 12" the text after the last one splits into S, 1, 12 and 12, so fields[0] is
    // the state and fields[2] the process group.
    const qsizetype commEnd = stat.lastIndexOf(')');
    // Without a ")" there is no stat line to take apart, as when the process is already gone; the
    // result then still says that it does not exist.
    if (commEnd < 0)
        return result;
    const QList<QByteArray> fields = stat.mid(commEnd + 1).simplified().split(' ');
    if (fields.size() < 3 || fields[0].isEmpty())
        return result;
    result.exists = true;
    result.state = fields[0].at(0);
    result.group = fields[2].toLongLong();
    return result;
}

bool isAlive(qint64 pid)
{
    const ProcessState state = processState(pid);
    // State X is a process that is already dead, so it counts as little as a zombie. The answer
    // holds for the moment of reading only: each call reads /proc anew.
    return state.exists && state.state != 'Z' && state.state != 'X';
}

// The living processes of a process group.
QList<qint64> livingMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        // Names such as "self" fail the number conversion and are skipped. A process may end
        // between the two reads of its stat file; isAlive() then says no and it is left out.
        if (isPid && processState(pid).group == group && isAlive(pid))
            members << pid;
    }
    return members;
}

// The number a script wrote into a file, or 0 when it has not (yet).
qint64 pidIn(const QString& path)
{
    // Text that is not a number also gives 0, so callers have to check for a value above 0 before
    // they trust a later "not alive".
    return readBytes(path).trimmed().toLongLong();
}

} // namespace

// Runs real small programs (shell scripts) the way the server runs requested programs.
class TestProgramRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void requestIsAnsweredByHowTheProgramEnded_data();
    void requestIsAnsweredByHowTheProgramEnded();
    void argumentsReachTheProgramWithoutAShell();
    void tooLongCommandLineIsRefusedAndNothingRuns();
    void defaultAllowListIsThePrinterBesideTheServer();
    void linkToAnAllowedProgramIsAllowed();
    void startedProgramDoesNotInheritTheIgnoredBrokenPipeSignal();
    void linkedProgramStartsAsTheFileItPointsTo();
    void programOverItsTimeLimitIsEndedWithItsWholeGroup_data();
    void programOverItsTimeLimitIsEndedWithItsWholeGroup();
    void endStopsARunningProgramAndItsGroup();
    void runThatStartsNothingFinishesOnceFromTheEventLoop_data();
    void runThatStartsNothingFinishesOnceFromTheEventLoop();
    void processesLeftBehindAreEndedAndTheExitCodeStands_data();
    void processesLeftBehindAreEndedAndTheExitCodeStands();
    void startedProgramInheritsNoOtherDescriptors();

private:
    QString script(const QString& name, const QString& body) { return writeShellScript(m_dir.filePath(name), body); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The list holds one bare name, which is looked up in the temporary folder, so a script of the
    // same name elsewhere would not match.
    ProgramAllowList allowing(const QString& name) const { return ProgramAllowList({name}, m_dir.path()); }
    // The path must not hold a ")", because the program part of an entry ends at the first one.
    QString entryFor(const QString& name) const { return QStringLiteral("EXEC=(%1)PARM=()").arg(path(name)); }
    // The entry that runs program with parameters, as the host job writes it.
    static QString entryOf(const QString& program, const QString& parameters = {})
    {
        return QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, parameters);
    }

    // One folder serves all cases, and files stay in it from case to case. A case that looks for
    // an output file or marker which an earlier one may have written has to remove it first.
    QTemporaryDir m_dir;
};

void TestProgramRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    script(QStringLiteral("exits"), QStringLiteral("exit \"$1\""));
    script(QStringLiteral("crashes"), QStringLiteral("kill -SEGV $$"));
    script(QStringLiteral("args"),
           QStringLiteral("for a in \"$@\"; do echo \"[$a]\"; done > \"$(dirname \"$0\")/args.out\""));
    // The file other.ran is the proof that this script ran; cases that expect a refusal check that
    // it is missing.
    script(QStringLiteral("other"), QStringLiteral("touch \"$(dirname \"$0\")/other.ran\""));
    script(QStringLiteral("whereami"), QStringLiteral("echo \"$0\" > \"$(dirname \"$0\")/whereami.out\""));
    // Each writes its own pid and that of a process it leaves running in the background into <name>.pid
    // and <name>.child; then it sleeps for ever, or ends at once.
    const QString pids = QStringLiteral("d=$(dirname \"$0\"); n=$(basename \"$0\")\necho $$ > \"$d/$n.pid.tmp\"\n");
    // The rename comes after the child's pid is written, and it makes the .pid file appear in one
    // step with its content. Whoever sees <name>.pid can therefore read both pids; writing it
    // directly would let a waiting case read an empty file.
    const QString published = QStringLiteral("mv \"$d/$n.pid.tmp\" \"$d/$n.pid\"\n");
    const QString child = QStringLiteral("sleep 1000 &\necho $! > \"$d/$n.child\"\n");
    // An ignored signal stays ignored in the programs a shell starts, so the sleep inside the
    // parentheses survives SIGTERM as well. The noted pid is that of the subshell, which may
    // differ from that of the sleep.
    const QString stubbornChild = QStringLiteral("(trap '' TERM; sleep 1000) &\necho $! > \"$d/$n.child\"\n");
    script(QStringLiteral("sleeper"), pids + child + published + QStringLiteral("sleep 1000"));
    // Notes each SIGTERM and sleeps on; only SIGKILL ends it (a sleep it runs ends on SIGTERM, the loop goes on).
    script(QStringLiteral("stubborn"), pids + stubbornChild + published +
                                           QStringLiteral("trap 'echo term >> \"$d/$n.term\"' TERM\n"
                                                          "while :; do sleep 0.1; done"));
    // The script ends at once with code 3 while its background sleep goes on, which is the
    // situation the left-behind cases need.
    script(QStringLiteral("leaver"), pids + child + published + QStringLiteral("exit 3"));
    script(QStringLiteral("stubbornleaver"), pids + stubbornChild + published + QStringLiteral("exit 3"));
    // The listing's own descriptor is gone by the time its name is read, so a failed readlink is no failure.
    script(QStringLiteral("fds"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$(dirname "
                                                 "\"$0\")/fds.out\"\nexit 0"));
}

// Qt Test calls this after each case and each data row, also after a failed one.
void TestProgramRun::cleanup()
{
    // A case that failed may have left its programs running; they would hold the test's output open and
    // mislead the cases after it.
    const QStringList notes =
        QDir(m_dir.path())
            .entryList({QStringLiteral("*.pid"), QStringLiteral("*.child"), QStringLiteral("*.term")}, QDir::Files);
    for (const QString& note : notes) {
        const qint64 pid = pidIn(path(note));
        if (pid > 0 && !note.endsWith(QLatin1String(".term"))) {
            // A .pid note names a script, whose pid is also the id of its group, so this reaches
            // its background processes too. A .child note usually names no group; that process is
            // caught by the single check below.
            for (const qint64 member : livingMembers(pid))
                ::kill(pid_t(member), SIGKILL);
            if (isAlive(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
        // A stale note would mislead the next case: "sleeper" is used by two of them, and the one
        // that waits for sleeper.pid to appear would go on at once with the pid of a dead process.
        QFile::remove(path(note));
    }
}

void TestProgramRun::requestIsAnsweredByHowTheProgramEnded_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<int>("exitCode");
    // A piece of text the failure must contain; left empty, the row demands that there is no
    // failure text at all.
    QTest::addColumn<QString>("why");

    const QString dir = m_dir.path() + QLatin1Char('/');
    const auto l = [](const char* text) { return QString::fromLatin1(text); };
    QTest::addRow("exit 0") << l("EXEC=(") + dir + l("exits)PARM=(0)") << l("exits") << 0 << QString();
    QTest::addRow("exit 1 still terminated") << l("EXEC=(") + dir + l("exits)PARM=(1)") << l("exits") << 1 << QString();
    QTest::addRow("exit 255 is no failure")
        << l("EXEC=(") + dir + l("exits)PARM=(255)") << l("exits") << 255 << QString();
    QTest::addRow("crash") << l("EXEC=(") + dir + l("crashes)") << l("crashes") << kRunFailed << l("ended by a signal");
    QTest::addRow("not allowed") << l("EXEC=(") + dir + l("other)") << l("exits") << kRunFailed << l("is not allowed");
    QTest::addRow("star allows any") << l("EXEC=(") + dir + l("exits)PARM=(3)") << l("*") << 3 << QString();
    QTest::addRow("missing program") << l("EXEC=(") + dir + l("nothere)") << l("*") << kRunFailed << l("not found");
    QTest::addRow("no EXEC") << l("QUIT ") << l("*") << kRunFailed << l("no program");
    QTest::addRow("PARM before EXEC") << l("PARM=(") + dir + l("exits)EXEC=(x)") << l("*") << kRunFailed
                                      << l("empty program");
    // The program ends at the first ")", so "exits(1))PARM=(0)" yields a path ending in "exits(1",
    // and no such file exists. The star in the allow-list makes sure that the refusal comes from
    // the missing file and not from the list.
    QTest::addRow("path cut at parenthesis")
        << l("EXEC=(") + dir + l("exits(1))PARM=(0)") << l("*") << kRunFailed << l("not found");
}

void TestProgramRun::requestIsAnsweredByHowTheProgramEnded()
{
    QFETCH(QString, entry);
    QFETCH(QString, allowed);
    QFETCH(QString, why);
    QFile::remove(m_dir.filePath(QStringLiteral("other.ran")));

    const RunOutcome outcome = runRequestEntry(entry, ProgramAllowList({allowed}, m_dir.path()));
    QTEST(outcome.exitCode, "exitCode");
    if (why.isEmpty())
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    else
        QVERIFY2(outcome.failure.contains(why), qPrintable(outcome.failure));
    // Checked for each row, but it matters for "not allowed": the script exists there and would
    // have left its marker had it been started.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("other.ran"))));
}

void TestProgramRun::argumentsReachTheProgramWithoutAShell()
{
    const QString out = m_dir.filePath(QStringLiteral("args.out"));
    QFile::remove(out);
    // An entry's parameters cannot hold ")": the command substitution is written with backquotes.
    const QString touched = m_dir.filePath(QStringLiteral("other.ran"));
    const QString parameters = QStringLiteral("a b `touch %1` ;x").arg(touched);
    QCOMPARE(runRequestEntry(entryOf(m_dir.filePath(QStringLiteral("args")), parameters),
                             ProgramAllowList({QStringLiteral("args")}, m_dir.path()))
                 .exitCode,
             0);

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The parameters are split at blanks alone, so the backquoted command falls into two
    // arguments, "`touch" and the path with its closing backquote, and ";x" stays one word. A
    // shell in between would have run the touch and created the file checked next.
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("[a]\n[b]\n[`touch]\n[%1`]\n[;x]\n").arg(touched));
    QVERIFY(!QFile::exists(touched));
}

void TestProgramRun::tooLongCommandLineIsRefusedAndNothingRuns()
{
    const QString program = m_dir.filePath(QStringLiteral("other"));
    const ProgramAllowList allowed({QStringLiteral("other")}, m_dir.path());
    QFile::remove(m_dir.filePath(QStringLiteral("other.ran")));

    // Exactly at the limit still runs; one more character is refused rather than cut. The command line is the
    // program, one blank and the parameters.
    const QString atLimit(kMaxCommandLineLength - program.size() - 1, u'k');
    // The padding makes up for the program's length: with a limit of 512 and a path of 40
    // characters it is 471 long, and 40 + 1 + 471 gives 512 again.
    QCOMPARE(parseRequestEntry(entryOf(program, atLimit)).commandLine().size(), kMaxCommandLineLength);
    QCOMPARE(runRequestEntry(entryOf(program, atLimit), allowed).exitCode, 0);
    // Removing the marker doubles as the check that the program ran, since remove() fails when
    // there is no file; it also clears the way for the refused run.
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("other.ran"))));

    QString why;
    const RunOutcome tooLong = runRequestEntry(entryOf(program, atLimit + QLatin1Char('k')), allowed);
    why = tooLong.failure;
    QCOMPARE(tooLong.exitCode, kRunFailed);
    // The text has to name the refused length, one character over the limit. The number is written
    // out here, so a change of kMaxCommandLineLength has to be carried over to this line.
    QVERIFY2(why.contains(QStringLiteral("513")), qPrintable(why));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("other.ran"))));
}

void TestProgramRun::defaultAllowListIsThePrinterBesideTheServer()
{
    const ProgramAllowList allowed = ProgramAllowList::fromSetting(QString(), m_dir.path());
    // The default entry is listed although no such file exists yet; the script is created only
    // afterwards, for the allows() checks.
    QCOMPARE(allowed.entries(), QStringList{m_dir.filePath(QStringLiteral("rxbook"))});
    QVERIFY(!allowed.allowsAny());
    script(QStringLiteral("rxbook"), QStringLiteral("exit 0"));
    // A setting of nothing but blanks and separators counts as not set and gives the default list
    // again.
    const ProgramAllowList withPrinter = ProgramAllowList::fromSetting(QStringLiteral(" ; "), m_dir.path());
    QVERIFY(withPrinter.allows(m_dir.filePath(QStringLiteral("rxbook"))));
    QVERIFY(!withPrinter.allows(m_dir.filePath(QStringLiteral("exits"))));
    QVERIFY(!withPrinter.allows(QStringLiteral("/bin/sh")));

    const ProgramAllowList two = ProgramAllowList::fromSetting(QStringLiteral("exits;/bin/true"), m_dir.path());
    QVERIFY(two.allows(m_dir.filePath(QStringLiteral("exits"))));
    // A list that is given replaces the default instead of adding to it: rxbook exists by now and
    // is refused all the same.
    QVERIFY(!two.allows(m_dir.filePath(QStringLiteral("rxbook"))));
}

void TestProgramRun::linkToAnAllowedProgramIsAllowed()
{
    const QString link = m_dir.filePath(QStringLiteral("exits-link"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("exits")), link));
    const ProgramAllowList allowed({QStringLiteral("exits")}, m_dir.path());
    // The link's own name, exits-link, is not on the list, so the match has to come from the file
    // it leads to. Exit code 4 shows that this file ran and got its parameter.
    QCOMPARE(runRequestEntry(entryOf(link, QStringLiteral("4")), allowed).exitCode, 4);
}

void TestProgramRun::startedProgramDoesNotInheritTheIgnoredBrokenPipeSignal()
{
    // The server ignores SIGPIPE (as this test process does, through the same start-up code).
    struct sigaction own;
    QCOMPARE(::sigaction(SIGPIPE, nullptr, &own), 0);
    // This is the precondition of the case: an ignored signal, unlike a handler, is passed on to a
    // started program. Were SIGPIPE not ignored here, the check below would pass without proving
    // anything.
    QVERIFY(own.sa_handler == SIG_IGN);
    // The program exits 1 when SIGPIPE (bit 12 of the ignored mask) is ignored in it.
    script(QStringLiteral("pipecheck"),
           QStringLiteral("ign=$(awk '/^SigIgn/ {print $2}' /proc/$$/status)\nexit $(( (0x$ign >> 12) & 1 ))"));
    QCOMPARE(runRequestEntry(entryFor(QStringLiteral("pipecheck")),
                             ProgramAllowList({QStringLiteral("pipecheck")}, m_dir.path()))
                 .exitCode,
             0);
}

void TestProgramRun::linkedProgramStartsAsTheFileItPointsTo()
{
    // The link lies in another folder, so the folder the program sees shows which file was started: the
    // one the allow-list checked, not whatever the link points to when the program starts.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("links")));
    const QString link = path(QStringLiteral("links/whereami"));
    QVERIFY(QFile::link(path(QStringLiteral("whereami")), link));
    QCOMPARE(runRequestEntry(entryOf(link), allowing(QStringLiteral("whereami"))).exitCode, 0);

    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // before it is compared with the name the script was started under.
    const QString target = QFileInfo(path(QStringLiteral("whereami"))).canonicalFilePath();
    QCOMPARE(QString::fromUtf8(readBytes(path(QStringLiteral("whereami.out"))).trimmed()), target);
    // The script writes beside the path it was started by, so a start through the link would have
    // left its output in the links folder.
    QVERIFY(!QFile::exists(path(QStringLiteral("links/whereami.out"))));
}

void TestProgramRun::programOverItsTimeLimitIsEndedWithItsWholeGroup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ignoresTerm");
    QTest::addRow("sleeps for ever") << "sleeper" << false;
    QTest::addRow("ignores SIGTERM, killed after the grace") << "stubborn" << true;
}

void TestProgramRun::programOverItsTimeLimitIsEndedWithItsWholeGroup()
{
    QFETCH(QString, name);
    QFETCH(bool, ignoresTerm);
    constexpr int kLimitSeconds = 1;

    const RunOutcome outcome = runRequestEntry(entryFor(name), allowing(name), RunOptions{kLimitSeconds, {}});
    QCOMPARE(outcome.exitCode, kRunFailed);
    const QString expected = QStringLiteral("program %1 ran longer than its limit of %2 s and was ended")
                                 .arg(QFileInfo(path(name)).canonicalFilePath())
                                 .arg(kLimitSeconds);
    QVERIFY2(outcome.failure.startsWith(expected), qPrintable(outcome.failure));
    QCOMPARE(outcome.failure.contains(QStringLiteral("killed")), ignoresTerm);
    // Only the stubborn script notes a SIGTERM. Its file shows that it was asked to end first and
    // was killed after that.
    QCOMPARE(QFile::exists(path(name + QStringLiteral(".term"))), ignoresTerm);

    const qint64 pid = pidIn(path(name + QStringLiteral(".pid")));
    const qint64 child = pidIn(path(name + QStringLiteral(".child")));
    // A missing note reads as 0, and no process has that pid, so the checks below would pass
    // without having looked at anything.
    QVERIFY(pid > 0 && child > 0);
    QVERIFY(!isAlive(pid));
    QVERIFY2(!isAlive(child), "the program's background process is still running");
    // Looks at the whole group and not just at the two noted pids, which also finds a sleep that
    // runs under the noted subshell.
    QCOMPARE(livingMembers(pid), QList<qint64>());
}

void TestProgramRun::endStopsARunningProgramAndItsGroup()
{
    const QString name = QStringLiteral("sleeper");
    ProgramRun run(entryFor(name), allowing(name));
    QSignalSpy finished(&run, &ProgramRun::finished);
    run.start();
    // The .pid file is published last, so once it is there the child's pid can be read as well.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(name + QStringLiteral(".pid"))), kEventWaitMs);
    const qint64 pid = pidIn(path(name + QStringLiteral(".pid")));
    const qint64 child = pidIn(path(name + QStringLiteral(".child")));
    QVERIFY(isAlive(pid) && isAlive(child));
    QCOMPARE(finished.count(), 0);

    run.end(QStringLiteral("the server closes"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kEventWaitMs);
    const RunOutcome outcome = finished.first().first().value<RunOutcome>();
    QCOMPARE(outcome.exitCode, kRunFailed);
    QVERIFY2(outcome.failure.contains(run.program()) && outcome.failure.contains(QStringLiteral("the server closes")),
             qPrintable(outcome.failure));
    // Checked without waiting: when finished is emitted, the program and its background process
    // must already be gone.
    QVERIFY(!isAlive(pid) && !isAlive(child));

    // A second end() and the events still queued add nothing.
    run.end(QStringLiteral("again"));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TestProgramRun::runThatStartsNothingFinishesOnceFromTheEventLoop_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("endFirst");
    QTest::addColumn<QString>("why");

    const QString other = QStringLiteral("EXEC=(%1)").arg(m_dir.filePath(QStringLiteral("other")));
    QTest::addRow("entry without a program") << "QUIT " << false << "no program";
    QTest::addRow("program not allowed") << other << false << "is not allowed";
    QTest::addRow("ended before it started") << other << true << "the server closes";
}

void TestProgramRun::runThatStartsNothingFinishesOnceFromTheEventLoop()
{
    QFETCH(QString, entry);
    QFETCH(bool, endFirst);
    QFETCH(QString, why);
    QFile::remove(path(QStringLiteral("other.ran")));

    // "other" is allowed only where the row ends the run before it starts.
    ProgramRun run(entry, allowing(endFirst ? QStringLiteral("other") : QStringLiteral("exits")));
    QSignalSpy finished(&run, &ProgramRun::finished);
    if (endFirst)
        run.end(QStringLiteral("the server closes"));
    // An end() that came before the start is remembered: the run starts nothing and finishes with
    // the reason given there.
    run.start();
    // Never from within the calls: a caller connects, starts, and then hears of the end.
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kEventWaitMs);
    const RunOutcome outcome = finished.first().first().value<RunOutcome>();
    QCOMPARE(outcome.exitCode, kRunFailed);
    QVERIFY2(outcome.failure.contains(why), qPrintable(outcome.failure));

    run.end(QStringLiteral("again"));
    run.start();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    // In the row that ends first the script is allowed, so the missing marker there shows that
    // end() kept it from starting.
    QVERIFY(!QFile::exists(path(QStringLiteral("other.ran"))));
}

void TestProgramRun::processesLeftBehindAreEndedAndTheExitCodeStands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("left behind, ends on SIGTERM") << "leaver";
    QTest::addRow("left behind, ignores SIGTERM") << "stubbornleaver";
}

void TestProgramRun::processesLeftBehindAreEndedAndTheExitCodeStands()
{
    QFETCH(QString, name);
    const RunOutcome outcome = runRequestEntry(entryFor(name), allowing(name));
    // The code is the script's own. Ending the leftover process, even one that has to be killed,
    // must neither change it nor add a failure text.
    QCOMPARE(outcome.exitCode, 3);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));

    const qint64 pid = pidIn(path(name + QStringLiteral(".pid")));
    const qint64 child = pidIn(path(name + QStringLiteral(".child")));
    QVERIFY(pid > 0 && child > 0);
    QVERIFY2(!isAlive(child), "the process the program left behind is still running");
    QCOMPARE(livingMembers(pid), QList<qint64>());
}

void TestProgramRun::startedProgramInheritsNoOtherDescriptors()
{
    // Opened the way a library might, without close-on-exec: a file, and a pipe whose reader would never see
    // its end while a program holds the writing side.
    const QString marker = path(QStringLiteral("marker"));
    writeBytes(marker, "x");
    const int file = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    QVERIFY(file >= 0);
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    struct stat pipeInfo;
    // The inode number identifies the pipe: /proc shows a descriptor on it as "pipe:[number]",
    // whichever end it is.
    QCOMPARE(::fstat(pipeEnds[0], &pipeInfo), 0);

    // The exit code is kept and compared only after the descriptors are closed, because a failing
    // QCOMPARE returns at once and would leave them open for the cases that follow.
    const int exitCode = runRequestEntry(entryFor(QStringLiteral("fds")), allowing(QStringLiteral("fds"))).exitCode;
    ::close(file);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    QCOMPARE(exitCode, 0);

    const QString seen = QString::fromUtf8(readBytes(path(QStringLiteral("fds.out"))));
    // An empty list would satisfy both checks below, so it has to be ruled out first.
    QVERIFY2(!seen.isEmpty(), "the program listed no descriptors");
    QVERIFY2(!seen.contains(QFileInfo(marker).canonicalFilePath()), qPrintable(seen));
    // Looks for this one pipe by its number; other pipes the program may hold, such as for its
    // output, do not count.
    QVERIFY2(!seen.contains(QStringLiteral("pipe:[%1]").arg(pipeInfo.st_ino)), qPrintable(seen));
}

TM_TEST_GUILESS_MAIN(TestProgramRun)
#include "tst_ProgramRun.moc"
