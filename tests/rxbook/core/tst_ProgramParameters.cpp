/*
 * Checks how the command line is taken apart and judged before the program acts on it. The
 * arguments become a string list without the program's name; refusal() then gives an empty string
 * for an accepted list or a message saying why not. Two further functions, wantsHostCheck() and
 * option(), tell which special run the list asks for, if any. The tests call them separately on
 * the same kinds of list, so the rule that a leading invoice key outranks later option words is
 * checked in all three.
 */
#include "rxbook/core/InvoiceKey.h"
#include "rxbook/core/ProgramParameters.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
// A valid key of 27 characters: customer 0001234, invoice 0005678, location 00002 and date
// 20200115. Rows that need a bad key change one part of this pattern.
const QString kKey = QStringLiteral("000123400056780000220200115");
}

class TestProgramParameters : public QObject
{
    Q_OBJECT

private slots:
    // Toolkit options must stay in the list, because refusal() can turn down only what it gets to
    // see. Leading blanks stay as well: they belong to a blank-padded key, and losing them would
    // shift its fields.
    void fromArgvSkipsTheProgramsNameOnly()
    {
        const char* const argv[] = {"rxbook", "-platform", "vnc:port=5959", "  12 key"};
        const QStringList expected{QStringLiteral("-platform"), QStringLiteral("vnc:port=5959"),
                                   QStringLiteral("  12 key")};
        QCOMPARE(programparameters::fromArgv(4, argv), expected);
        // A count of 1 means the program's name alone, which gives an empty list, the interactive
        // case below.
        QCOMPARE(programparameters::fromArgv(1, argv), QStringList());
    }

    void refusal_data()
    {
        QTest::addColumn<QStringList>("parameters");
        // The rows hold just a part of the message, so its other wording may change without
        // breaking them. An empty part is a case of its own: contains() would find it in every
        // text.
        QTest::addColumn<QString>("refusedWith"); // part of the refusal; empty: accepted

        QTest::addRow("interactive") << QStringList() << QString();
        QTest::addRow("invoice key") << QStringList{kKey} << QString();
        // Characters after the 27th do not count against a key, as long as the whole still fits a
        // file name.
        QTest::addRow("key with characters after the 27th") << QStringList{kKey + QStringLiteral("-copy")} << QString();
        QTest::addRow("key of blanks and digits")
            << QStringList{QStringLiteral("   1234   5678    220200105")} << QString();
        QTest::addRow("--help is accepted") << QStringList{QStringLiteral("--help")} << QString();
        QTest::addRow("--version is accepted") << QStringList{QStringLiteral("--version")} << QString();
        QTest::addRow("--check-host is accepted") << QStringList{QStringLiteral("--check-host")} << QString();
        QTest::addRow("--check-host with a key") << QStringList{QStringLiteral("--check-host"), kKey}
                                                 << QStringLiteral("--check-host takes no other parameter");
        // Only the first parameter decides: after a key, the options are ignored and the key is printed.
        QTest::addRow("key with --check-host") << QStringList{kKey, QStringLiteral("--check-host")} << QString();
        QTest::addRow("key with --help") << QStringList{kKey, QStringLiteral("--help")} << QString();
        QTest::addRow("key with --version") << QStringList{kKey, QStringLiteral("--version")} << QString();
        QTest::addRow("--help with a key")
            << QStringList{QStringLiteral("--help"), kKey} << QStringLiteral("--help takes no other parameter");
        QTest::addRow("short key") << QStringList{QStringLiteral("123")}
                                   << QStringLiteral("refused invoice key '123': it has 3 characters, and an invoice "
                                                     "key has 27");
        // One character short is already refused, though parsing alone would still cut such a key
        // into fields.
        QTest::addRow("key of 26 characters") << QStringList{kKey.left(26)} << QStringLiteral("it has 26 characters");
        // The first 7 characters are 00012AB. Parsing keeps letters as text, so it is this check
        // that demands a number.
        QTest::addRow("letters in the customer")
            << QStringList{QStringLiteral("00012AB00056780000220200115")}
            << QStringLiteral("its customer number \"00012AB\" is no whole number");
        // The five characters of the location are all blank and shrink to an empty text, which is
        // no number. Blanks in front of digits, as in the accepted row above, do no harm.
        QTest::addRow("blank location") << QStringList{QStringLiteral("00012340005678     20200115")}
                                        << QStringLiteral("its location number \"\" is no whole number");
        // The date part has eight digits, but 13 is no month. The message quotes the text from the
        // key, not the fallback date 01/01/1900.
        QTest::addRow("no date") << QStringList{QStringLiteral("000123400056780000220201315")}
                                 << QStringLiteral("its invoice date \"20201315\" is no date");
        // Option words must be written out in full; a shortened one is refused like an unknown
        // option.
        QTest::addRow("--check-host is not abbreviated")
            << QStringList{QStringLiteral("--check")} << QStringLiteral("'--check'");
        QTest::addRow("toolkit platform") << QStringList{QStringLiteral("-platform"), QStringLiteral("vnc:port=5959")}
                                          << QStringLiteral("'-platform'");
        QTest::addRow("toolkit display") << QStringList{QStringLiteral("-display"), QStringLiteral(":9")}
                                         << QStringLiteral("'-display'");
        QTest::addRow("toolkit style sheet")
            << QStringList{QStringLiteral("-stylesheet"), QStringLiteral("x")} << QStringLiteral("'-stylesheet'");
        QTest::addRow("any other dash") << QStringList{QStringLiteral("-x")} << QStringLiteral("'-x'");
        QTest::addRow("long option") << QStringList{QStringLiteral("--platform=vnc")}
                                     << QStringLiteral("'--platform=vnc'");
        // Here a later parameter does matter: -platform is refused even behind a valid key, while
        // --help, --version and --check-host in that place are accepted.
        QTest::addRow("option after the key")
            << QStringList{kKey, QStringLiteral("-platform"), QStringLiteral("vnc")} << QStringLiteral("'-platform'");
        // The first 27 characters are a valid key, but 255 characters leave no room for the
        // sequence number and .xlsx. The message gives the length where the short key's message
        // quotes the key itself.
        QTest::addRow("key too long for a file name")
            << QStringList{kKey.leftJustified(InvoiceKey::kMaxFileNameBytes, QLatin1Char('9'))}
            << QStringLiteral("refused invoice key of 255 characters");
    }

    void refusal()
    {
        QFETCH(QStringList, parameters);
        QFETCH(QString, refusedWith);
        const QString refusal = programparameters::refusal(parameters);
        // An accepted list must give exactly an empty string, since callers can tell the two
        // outcomes apart only by that.
        if (refusedWith.isEmpty())
            QCOMPARE(refusal, QString());
        else
            QVERIFY2(refusal.contains(refusedWith), qPrintable(refusal));
    }

    // The word must be in lower case and come first. An empty list must be answered with false, so
    // the first element may not be read unchecked.
    void onlyTheWholeWordAsksForTheHostCheck()
    {
        QVERIFY(programparameters::wantsHostCheck({QStringLiteral("--check-host")}));
        QVERIFY(!programparameters::wantsHostCheck({kKey}));
        QVERIFY(!programparameters::wantsHostCheck({QStringLiteral("--CHECK-HOST")}));
        QVERIFY(!programparameters::wantsHostCheck({}));
        QVERIFY(!programparameters::wantsHostCheck({kKey, QStringLiteral("--check-host")}));
    }

    // A key in front turns --help and --version into ignored extras, so the result is None and the
    // key is still printed.
    void optionsCountOnlyStandingAlone_data()
    {
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<int>("option");
        QTest::addRow("--help") << QStringList{QStringLiteral("--help")} << int(programoption::Option::Help);
        QTest::addRow("--version") << QStringList{QStringLiteral("--version")} << int(programoption::Option::Version);
        QTest::addRow("key then --help") << QStringList{kKey, QStringLiteral("--help")}
                                         << int(programoption::Option::None);
        QTest::addRow("key then --version")
            << QStringList{kKey, QStringLiteral("--version")} << int(programoption::Option::None);
        QTest::addRow("key") << QStringList{kKey} << int(programoption::Option::None);
    }

    void optionsCountOnlyStandingAlone()
    {
        QFETCH(QStringList, parameters);
        QFETCH(int, option);
        // The data column holds plain integers, so the enum is cast to int on both sides of the
        // comparison.
        QCOMPARE(int(programparameters::option(parameters)), option);
    }
};

TM_TEST_GUILESS_MAIN(TestProgramParameters)
#include "tst_ProgramParameters.moc"
