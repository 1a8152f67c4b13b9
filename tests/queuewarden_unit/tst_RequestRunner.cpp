/*
 * Runs shell scripts through the request runner and checks the exit code, the failure text and the
 * files the scripts leave behind. The scripts live in one temporary folder, which is also the
 * folder the allow lists are built with, so bare names such as "exits" refer to them. Marker and
 * output files in that folder are shared between tests, so a test that relies on one removes it
 * first.
 */
#include "RequestRunner.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

// Runs real small programs (shell scripts) the way the server runs requested programs.
class tst_RequestRunner : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots; if it fails, they are not run.
    void initTestCase();
    void requestIsAnsweredByHowTheProgramEnded_data();
    void requestIsAnsweredByHowTheProgramEnded();
    void argumentsReachTheProgramWithoutAShell();
    void tooLongCommandLineIsRefusedAndNothingRuns();
    void defaultAllowListIsThePrinterBesideTheServer();
    void linkToAnAllowedProgramIsAllowed();
    void startedProgramDoesNotInheritTheIgnoredBrokenPipeSignal();

private:
    QString script(const QString& name, const QString& body) { return writeShellScript(m_dir.filePath(name), body); }

    QTemporaryDir m_dir;
};

void tst_RequestRunner::initTestCase()
{
    // Without a valid folder the scripts would have no place of their own, so stop before writing
    // any.
    QVERIFY(m_dir.isValid());
    script(QStringLiteral("exits"), QStringLiteral("exit \"$1\""));
    // The shell kills itself, so it ends by a signal and has no exit code of its own.
    script(QStringLiteral("crashes"), QStringLiteral("kill -SEGV $$"));
    // Writes each argument in brackets on its own line, so the boundaries between arguments can be
    // seen in args.out.
    script(QStringLiteral("args"),
           QStringLiteral("for a in \"$@\"; do echo \"[$a]\"; done > \"$(dirname \"$0\")/args.out\""));
    // Leaves other.ran behind as proof that it ran; the tests check for that file to show that a
    // refused program was not started.
    script(QStringLiteral("other"), QStringLiteral("touch \"$(dirname \"$0\")/other.ran\""));
}

void tst_RequestRunner::requestIsAnsweredByHowTheProgramEnded_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");

    const QString dir = m_dir.path() + QLatin1Char('/');
    const auto l = [](const char* text) { return QString::fromLatin1(text); };
    QTest::addRow("exit 0") << l("EXEC=(") + dir + l("exits)PARM=(0)") << l("exits") << 0 << QString();
    QTest::addRow("exit 1 still terminated") << l("EXEC=(") + dir + l("exits)PARM=(1)") << l("exits") << 1 << QString();
    QTest::addRow("exit 255 is no failure")
        << l("EXEC=(") + dir + l("exits)PARM=(255)") << l("exits") << 255 << QString();
    // Ending by a signal counts as a failed run, unlike a non-zero exit code such as the 255
    // above.
    QTest::addRow("crash") << l("EXEC=(") + dir + l("crashes)") << l("crashes") << kRunFailed << l("ended by a signal");
    QTest::addRow("not allowed") << l("EXEC=(") + dir + l("other)") << l("exits") << kRunFailed << l("is not allowed");
    QTest::addRow("star allows any") << l("EXEC=(") + dir + l("exits)PARM=(3)") << l("*") << 3 << QString();
    // The star lets the name pass the allow list, so the failure comes from the missing file and
    // not from a refusal.
    QTest::addRow("missing program") << l("EXEC=(") + dir + l("nothere)") << l("*") << kRunFailed << l("not found");
    // The trailing blank keeps this from being the exact QUIT, so it is treated as a request and
    // fails for want of a program.
    QTest::addRow("no EXEC") << l("QUIT ") << l("*") << kRunFailed << l("no program");
    QTest::addRow("PARM before EXEC") << l("PARM=(") + dir + l("exits)EXEC=(x)") << l("*") << kRunFailed
                                      << l("empty program");
    // The program is cut at the first closing parenthesis to "exits(1", a file that does not
    // exist.
    QTest::addRow("path cut at parenthesis")
        << l("EXEC=(") + dir + l("exits(1))PARM=(0)") << l("*") << kRunFailed << l("not found");
}

void tst_RequestRunner::requestIsAnsweredByHowTheProgramEnded()
{
    QFETCH(QString, entry);
    QFETCH(QString, allowed);
    QFETCH(QString, why);
    // A marker left by an earlier test would make the last check fail for the wrong reason.
    QFile::remove(m_dir.filePath(QStringLiteral("other.ran")));

    const RunOutcome outcome = runRequestEntry(entry, ProgramAllowList({allowed}, m_dir.path()));
    QTEST(outcome.exitCode, "exitCode");
    if (why.isEmpty())
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    else
        QVERIFY2(outcome.failure.contains(why), qPrintable(outcome.failure));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("other.ran"))));
}

void tst_RequestRunner::argumentsReachTheProgramWithoutAShell()
{
    // The line holds a command substitution and a semicolon. Split at blanks it gives five
    // arguments: a, b, "$(touch", the marker path with its closing parenthesis, and ";x". A shell
    // would instead run touch and create the marker.
    const QString out = m_dir.filePath(QStringLiteral("args.out"));
    QFile::remove(out);
    const QString line = m_dir.filePath(QStringLiteral("args")) + QStringLiteral(" a b $(touch ") +
                         m_dir.filePath(QStringLiteral("other.ran")) + QStringLiteral(") ;x");
    QCOMPARE(RunAndWait(line, 10, ProgramAllowList({QStringLiteral("args")}, m_dir.path())), 0);

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString touched = m_dir.filePath(QStringLiteral("other.ran"));
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("[a]\n[b]\n[$(touch]\n[%1)]\n[;x]\n").arg(touched));
    QVERIFY(!QFile::exists(touched));
}

void tst_RequestRunner::tooLongCommandLineIsRefusedAndNothingRuns()
{
    // The script "other" is used because its marker tells a run from a refusal. The line is the
    // path, one blank and enough letters to fill the limit: a path of 40 characters gets
    // kMaxCommandLineLength - 41 letters.
    const QString program = m_dir.filePath(QStringLiteral("other"));
    const ProgramAllowList allowed({QStringLiteral("other")}, m_dir.path());
    QFile::remove(m_dir.filePath(QStringLiteral("other.ran")));

    // Exactly at the limit still runs; one more character is refused rather than cut.
    const QString atLimit = program + QLatin1Char(' ') + QString(kMaxCommandLineLength - program.size() - 1, u'k');
    QCOMPARE(atLimit.size(), kMaxCommandLineLength);
    QCOMPARE(RunAndWait(atLimit, 10, allowed), 0);
    // A successful remove proves the program ran, and clears the marker for the refused run below.
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("other.ran"))));

    QString why;
    QCOMPARE(RunAndWait(atLimit + QLatin1Char('k'), 10, allowed, &why), kRunFailed);
    // The message has to state the length of the refused line, one more than the limit.
    QVERIFY2(why.contains(QStringLiteral("513")), qPrintable(why));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("other.ran"))));
}

void tst_RequestRunner::defaultAllowListIsThePrinterBesideTheServer()
{
    // An empty setting gives a single entry, the full path of rxbook in the given folder, even
    // though that file is not written until below.
    const ProgramAllowList allowed = ProgramAllowList::fromSetting(QString(), m_dir.path());
    QCOMPARE(allowed.entries(), QStringList{m_dir.filePath(QStringLiteral("rxbook"))});
    QVERIFY(!allowed.allowsAny());
    script(QStringLiteral("rxbook"), QStringLiteral("exit 0"));
    // A setting of nothing but blanks and separators falls back to the same default instead of
    // giving an empty list.
    const ProgramAllowList withPrinter = ProgramAllowList::fromSetting(QStringLiteral(" ; "), m_dir.path());
    QVERIFY(withPrinter.allows(m_dir.filePath(QStringLiteral("rxbook"))));
    QVERIFY(!withPrinter.allows(m_dir.filePath(QStringLiteral("exits"))));
    QVERIFY(!withPrinter.allows(QStringLiteral("/bin/sh")));

    // A setting with entries replaces the default, so rxbook is refused now although its file
    // exists.
    const ProgramAllowList two = ProgramAllowList::fromSetting(QStringLiteral("exits;/bin/true"), m_dir.path());
    QVERIFY(two.allows(m_dir.filePath(QStringLiteral("exits"))));
    QVERIFY(!two.allows(m_dir.filePath(QStringLiteral("rxbook"))));
}

void tst_RequestRunner::linkToAnAllowedProgramIsAllowed()
{
    // The link's own name is not on the list; exit code 4 shows that the request was judged by the
    // link's target and that the argument arrived.
    const QString link = m_dir.filePath(QStringLiteral("exits-link"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("exits")), link));
    const ProgramAllowList allowed({QStringLiteral("exits")}, m_dir.path());
    QCOMPARE(RunAndWait(link + QStringLiteral(" 4"), 10, allowed), 4);
}

// An ignored signal stays ignored across exec, so the runner has to restore SIGPIPE for the
// program it starts. The script reads its own signal mask and reports the state as its exit code.
void tst_RequestRunner::startedProgramDoesNotInheritTheIgnoredBrokenPipeSignal()
{
    // The server ignores SIGPIPE (as this test process does, through the same start-up code).
    struct sigaction own;
    // With a null new action, sigaction reads the current one and changes nothing.
    QCOMPARE(::sigaction(SIGPIPE, nullptr, &own), 0);
    // If SIGPIPE were not ignored here, the check below would pass without proving anything.
    QVERIFY(own.sa_handler == SIG_IGN);
    // The program exits 1 when SIGPIPE (bit 12 of the ignored mask) is ignored in it.
    script(QStringLiteral("pipecheck"),
           QStringLiteral("ign=$(awk '/^SigIgn/ {print $2}' /proc/$$/status)\nexit $(( (0x$ign >> 12) & 1 ))"));
    // An ignored SIGPIPE alone would give the mask 0x1000, and (0x1000 >> 12) & 1 makes the exit
    // code 1.
    QCOMPARE(RunAndWait(m_dir.filePath(QStringLiteral("pipecheck")), 10,
                        ProgramAllowList({QStringLiteral("pipecheck")}, m_dir.path())),
             0);
}

TM_TEST_GUILESS_MAIN(tst_RequestRunner)
#include "tst_RequestRunner.moc"
