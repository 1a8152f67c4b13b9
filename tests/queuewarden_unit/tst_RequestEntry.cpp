/*
 * Checks how the text of a queue entry is split into a program and its parameters, which entry
 * ends the reading, and which reply an outcome gets. Two of the tests are driven by tables: Qt
 * Test runs the test once per row of its _data method, and QFETCH and QTEST pick the row's columns
 * by name. The slots share no state, so their order does not matter.
 */
#include "RequestEntry.h"
#include "RequestRunner.h"
#include "TestMain.h"

#include <QtTest>

class tst_RequestEntry : public QObject
{
    Q_OBJECT

private slots:
    void entryIsSplitIntoProgramAndParameters_data();
    void entryIsSplitIntoProgramAndParameters();
    void onlyTheExactQuitStopsReading_data();
    void onlyTheExactQuitStopsReading();
    void replyDependsOnlyOnFailure();
};

void tst_RequestEntry::entryIsSplitIntoProgramAndParameters_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("hasExec");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("parameters");
    // The command line is the program, one blank and the parameters. The blank stays even when a
    // part is empty, which is why rows below expect "prog " and " ".
    QTest::addColumn<QString>("commandLine");

    QTest::addRow("printer request") << "EXEC=(/opt/Tillmark/Voza/rxbook)PARM=(000012300045670000120261214)" << true
                                     << "/opt/Tillmark/Voza/rxbook"
                                     << "000012300045670000120261214"
                                     << "/opt/Tillmark/Voza/rxbook 000012300045670000120261214";
    QTest::addRow("blanks between the parts") << "EXEC=(prog)   PARM=(a b)" << true << "prog"
                                              << "a b"
                                              << "prog a b";
    // Blanks inside the parentheses belong to the value: " prog " plus the joining blank plus " k
    // " leaves three blanks in the middle.
    QTest::addRow("blanks inside kept") << "EXEC=( prog )PARM=( k )" << true << " prog "
                                        << " k "
                                        << " prog   k ";
    // hasExec is true here although the program is empty, so a caller must check the program as
    // well as the flag.
    QTest::addRow("PARM before EXEC") << "PARM=(key)EXEC=(prog)" << true << ""
                                      << "key"
                                      << " key";
    QTest::addRow("no PARM, text up to a parenthesis") << "EXEC=(prog) xyz(abc)" << true << "prog"
                                                       << "abc"
                                                       << "prog abc";
    QTest::addRow("no PARM, nothing after") << "EXEC=(prog)" << true << "prog"
                                            << ""
                                            << "prog ";
    // The first closing parenthesis ends the program, so "/tmp/a(b)/prog" becomes "/tmp/a(b" and
    // the parameters that follow are lost too.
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
    QTest::addRow("read error text") << "SQLSTATE 42704: data queue not found" << false << ""
                                     << ""
                                     << " ";
}

void tst_RequestEntry::entryIsSplitIntoProgramAndParameters()
{
    QFETCH(QString, entry);
    const RequestEntry parsed = parseRequestEntry(entry);
    QTEST(parsed.hasExec, "hasExec");
    QTEST(parsed.program, "program");
    QTEST(parsed.parameters, "parameters");
    QTEST(parsed.commandLine(), "commandLine");
    // No row of the table, not even one without EXEC, may be taken for the entry that ends the
    // reading.
    QVERIFY(!isQuitEntry(entry));
}

void tst_RequestEntry::onlyTheExactQuitStopsReading_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("quit");
    QTest::addRow("QUIT") << "QUIT" << true;
    QTest::addRow("quit") << "quit" << false;
    // Blanks are not trimmed before the comparison, so a padded QUIT is handled as an ordinary
    // entry without a program.
    QTest::addRow("QUIT with trailing blanks") << "QUIT   " << false;
    QTest::addRow("QUIT with leading blank") << " QUIT" << false;
}

void tst_RequestEntry::onlyTheExactQuitStopsReading()
{
    QFETCH(QString, entry);
    QTEST(isQuitEntry(entry), "quit");
    QVERIFY(!parseRequestEntry(entry).hasExec);
}

void tst_RequestEntry::replyDependsOnlyOnFailure()
{
    QCOMPARE(replyFor(kRunFailed), QStringLiteral("Process Error"));
    // Exit codes of a program that ended by itself share one reply, whether 0, 1 or 255; this also
    // requires kRunFailed to differ from all three.
    QCOMPARE(replyFor(0), QStringLiteral("Process Terminated"));
    QCOMPARE(replyFor(1), QStringLiteral("Process Terminated"));
    QCOMPARE(replyFor(255), QStringLiteral("Process Terminated"));
}

TM_TEST_GUILESS_MAIN(tst_RequestEntry)
#include "tst_RequestEntry.moc"
