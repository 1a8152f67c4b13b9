/*
 * Checks, on fixed tables of text and numbers, how a request entry becomes a command line, when an
 * entry means stop, which reply an exit code earns, and how entries and run results are worded for
 * the log. The cases follow a request's life: the entry is split or recognised as QUIT, a run's
 * outcome is mapped to one of two replies, and both are turned into log text. No program is
 * started and no state is shared between tests, so they may run in any order.
 */
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RunOutcome.h"
#include "support/TestMain.h"

#include <QtTest>

// QtTest pairs each test with its table by name: the slot with the suffix _data runs first and
// supplies the rows. Rename both together, or QFETCH finds no data.
class TestRequestEntry : public QObject
{
    Q_OBJECT

private slots:
    void entryIsSplitIntoProgramAndParameters_data();
    void entryIsSplitIntoProgramAndParameters();
    void onlyQuitAndItsPaddingStopReading_data();
    void onlyQuitAndItsPaddingStopReading();
    void replyDependsOnlyOnFailure();
    void replyFollowsTheNonZeroExitSetting_data();
    void replyFollowsTheNonZeroExitSetting();
    void outcomeIsWordedForTheLog_data();
    void outcomeIsWordedForTheLog();
    void entryIsShownOnOneLineForTheLog_data();
    void entryIsShownOnOneLineForTheLog();
};

// The expected command line is program, one blank, then parameters. The blank is there even when a
// part is empty, so EXEC=(prog) gives "prog " and an entry without EXEC gives a single blank.
void TestRequestEntry::entryIsSplitIntoProgramAndParameters_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("hasExec");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("commandLine");

    QTest::addRow("printer request") << "EXEC=(/opt/Tillmark/Voza/rxbook)PARM=(000012300045670000120261214)" << true
                                     << "/opt/Tillmark/Voza/rxbook"
                                     << "000012300045670000120261214"
                                     << "/opt/Tillmark/Voza/rxbook 000012300045670000120261214";
    QTest::addRow("blanks between the parts") << "EXEC=(prog)   PARM=(a b)" << true << "prog"
                                              << "a b"
                                              << "prog a b";
    // Three blanks stand between prog and k: the one kept after prog, the joining one, and the one
    // kept before k. Only the blank after k goes.
    QTest::addRow("blanks inside kept, the parameters' padding dropped")
        << "EXEC=( prog )PARM=( k )" << true << " prog "
        << " k"
        << " prog   k";
    QTest::addRow("a fixed-length entry of a host program, padded with blanks")
        << "EXEC=(/opt/Tillmark/Voza/rxbook)PARM=(000012300045670000120261214          )                    " << true
        << "/opt/Tillmark/Voza/rxbook"
        << "000012300045670000120261214"
        << "/opt/Tillmark/Voza/rxbook 000012300045670000120261214";
    // The order of the parts matters: here hasExec is true while the program is empty, so hasExec
    // alone does not prove that there is a program to run.
    QTest::addRow("PARM before EXEC") << "PARM=(key)EXEC=(prog)" << true << ""
                                      << "key"
                                      << " key";
    // Without PARM, the parameters come from the next parenthesised text after the program,
    // whatever word precedes it.
    QTest::addRow("no PARM, text up to a parenthesis") << "EXEC=(prog) xyz(abc)" << true << "prog"
                                                       << "abc"
                                                       << "prog abc";
    QTest::addRow("no PARM, nothing after") << "EXEC=(prog)" << true << "prog"
                                            << ""
                                            << "prog ";
    // The program ends at the first closing parenthesis, so /tmp/a(b)/prog yields /tmp/a(b, and
    // the parameters are expected to be empty although PARM=(k) follows.
    QTest::addRow("parenthesis in the path cuts the program") << "EXEC=(/tmp/a(b)/prog)PARM=(k)" << true << "/tmp/a(b"
                                                              << ""
                                                              << "/tmp/a(b ";
    QTest::addRow("empty parameters") << "EXEC=(prog)PARM=()" << true << "prog"
                                      << ""
                                      << "prog ";
    QTest::addRow("text around ignored") << "xx EXEC=(prog) yy PARM=(k) zz" << true << "prog"
                                         << "k"
                                         << "prog k";
    QTest::addRow("no EXEC") << "PARM=(k)" << false << ""
                             << ""
                             << " ";
    // Text that is not a request, such as a database message, must come out with hasExec false
    // instead of being split into a program.
    QTest::addRow("read error text") << "SQLSTATE 42704: data queue not found" << false << ""
                                     << ""
                                     << " ";
}

void TestRequestEntry::entryIsSplitIntoProgramAndParameters()
{
    QFETCH(QString, entry);
    const RequestEntry parsed = parseRequestEntry(entry);
    QTEST(parsed.hasExec, "hasExec");
    QTEST(parsed.program, "program");
    QTEST(parsed.parameters, "parameters");
    QTEST(parsed.commandLine(), "commandLine");
    // None of the rows may count as a stop entry, not even those without EXEC.
    QVERIFY(!isQuitEntry(entry));
}

// The match is exact in case and position: trailing blanks are the one deviation accepted, since a
// fixed-length entry arrives padded.
void TestRequestEntry::onlyQuitAndItsPaddingStopReading_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("quit");
    QTest::addRow("QUIT") << "QUIT" << true;
    QTest::addRow("quit") << "quit" << false;
    QTest::addRow("QUIT padded with blanks, as a host program writes it") << "QUIT                " << true;
    QTest::addRow("QUIT followed by other text") << "QUIT now" << false;
    QTest::addRow("QUIT with leading blank") << " QUIT" << false;
}

void TestRequestEntry::onlyQuitAndItsPaddingStopReading()
{
    QFETCH(QString, entry);
    QTEST(isQuitEntry(entry), "quit");
    // Holds for the QUIT rows too, so an entry in this table is never both a stop and a request.
    QVERIFY(!parseRequestEntry(entry).hasExec);
}

// Without the second argument, a non-zero exit code still counts as terminated, as it does with
// the setting off. Only kRunFailed, which must differ from real codes such as 0, 1 and 255, gives
// the error reply.
void TestRequestEntry::replyDependsOnlyOnFailure()
{
    QCOMPARE(replyFor(kRunFailed), QStringLiteral("Process Error"));
    QCOMPARE(replyFor(0), QStringLiteral("Process Terminated"));
    QCOMPARE(replyFor(1), QStringLiteral("Process Terminated"));
    QCOMPARE(replyFor(255), QStringLiteral("Process Terminated"));
}

// The setting changes the reply for codes 1 and 255 only. Code 0 is terminated and kRunFailed is
// an error whether it is on or off.
void TestRequestEntry::replyFollowsTheNonZeroExitSetting_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("nonZeroExitIsError");
    QTest::addColumn<QString>("reply");

    const QString terminated = QLatin1String(kReplyTerminated);
    const QString error = QLatin1String(kReplyError);
    QTest::addRow("off: 0 terminated") << 0 << false << terminated;
    QTest::addRow("off: 1 terminated") << 1 << false << terminated;
    QTest::addRow("off: failure is an error") << kRunFailed << false << error;
    QTest::addRow("on: 0 terminated") << 0 << true << terminated;
    QTest::addRow("on: 1 is an error") << 1 << true << error;
    QTest::addRow("on: 255 is an error") << 255 << true << error;
    QTest::addRow("on: failure is an error") << kRunFailed << true << error;
}

void TestRequestEntry::replyFollowsTheNonZeroExitSetting()
{
    QFETCH(int, exitCode);
    QFETCH(bool, nonZeroExitIsError);
    RunOutcome outcome;
    outcome.exitCode = exitCode;
    QTEST(replyFor(outcome, nonZeroExitIsError), "reply");
    // The overload taking a bare exit code must agree with the one taking a whole outcome, so both
    // are held to the same expected reply.
    QTEST(replyFor(exitCode, nonZeroExitIsError), "reply");
}

void TestRequestEntry::outcomeIsWordedForTheLog_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("words");

    QTest::addRow("exit code and run time") << 2 << 1400 << QString() << "ended with exit code 2 after 1.4 s";
    // 61260 ms is 61.26 s, rounded to 61.3. The time stays in seconds beyond a minute.
    QTest::addRow("rounded to a tenth") << 0 << 61260 << QString() << "ended with exit code 0 after 61.3 s";
    QTest::addRow("at once") << 0 << 0 << QString() << "ended with exit code 0 after 0.0 s";
    // A failure text replaces the whole wording: neither the exit code nor the 5000 ms passed in
    // is added to it.
    QTest::addRow("failure as it is") << kRunFailed << 5000 << "program /x/y ran longer than its limit of 5 s"
                                      << "program /x/y ran longer than its limit of 5 s";
}

void TestRequestEntry::outcomeIsWordedForTheLog()
{
    QFETCH(int, exitCode);
    QFETCH(int, runMs);
    QFETCH(QString, failure);
    RunOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.runTime = std::chrono::milliseconds(runMs);
    outcome.failure = failure;
    QTEST(outcomeForLog(outcome), "words");
}

// In the expected column a doubled backslash is one backslash in the text: a real line feed goes
// in, and a backslash followed by the letter n comes out.
void TestRequestEntry::entryIsShownOnOneLineForTheLog_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");

    QTest::addRow("plain entry unchanged") << "EXEC=(/opt/rxbook)PARM=(0001 x)"
                                           << "EXEC=(/opt/rxbook)PARM=(0001 x)";
    QTest::addRow("line feed cannot start a forged line") << "EXEC=(x)\n12:00:00 Process Terminated"
                                                          << "EXEC=(x)\\n12:00:00 Process Terminated";
    QTest::addRow("line feed, return, tab") << QString::fromUtf8("a\nb\rc\td") << "a\\nb\\rc\\td";
    // The input is four characters: a, backslash, n, b. Doubling the backslash keeps it distinct
    // from a real line feed between a and b, which is shown with a single backslash.
    QTest::addRow("backslash doubled, so an escape cannot be faked") << "a\\nb"
                                                                     << "a\\\\nb";
    QTest::addRow("escape and bell") << QString::fromUtf8("\x1b[2Ja\x07") << "\\x1b[2Ja\\x07";
    // The NUL is added as a QChar because a plain C string would end at it and the row would lose
    // its text.
    QTest::addRow("nul and delete") << QString(QChar(0)) + QStringLiteral("a\x7f") << "\\x00a\\x7f";
    QTest::addRow("next line control") << QStringLiteral("a\u0085b") << "a\\x85b";
    QTest::addRow("unicode line and paragraph separators") << QStringLiteral("a\u2028b\u2029c") << "a\\u2028b\\u2029c";
    // Escaping is limited to characters that could disturb the line, so a customer's umlauts or a
    // euro sign stay readable.
    QTest::addRow("letters beyond ASCII kept")
        << QStringLiteral("Rx \u00fc\u20ac") << QStringLiteral("Rx \u00fc\u20ac");
}

void TestRequestEntry::entryIsShownOnOneLineForTheLog()
{
    QFETCH(QString, entry);
    const QString shown = entryForLog(entry);
    QTEST(shown, "shown");
    // Checked apart from the table, so a row whose expected text itself held a line break would
    // still fail.
    QVERIFY(!shown.contains(QLatin1Char('\n')) && !shown.contains(QLatin1Char('\r')));
}

TM_TEST_GUILESS_MAIN(TestRequestEntry)
#include "tst_RequestEntry.moc"
