/*
 * Pins down how a 27-character invoice key is cut into fields, how its date becomes text, and how
 * a key is made fit for a file name. The checks come as pairs of slots: Qt Test runs the one
 * ending in _data first to fill a table, then calls its partner once per row. The partner fetches
 * the row's input by column name, calls the function under test and compares the result with the
 * expected column, so a new case needs just a new row.
 */
#include "rxbook/core/InvoiceKey.h"
#include "support/TestMain.h"

#include <QTest>

class TestInvoiceKey : public QObject
{
    Q_OBJECT

private slots:
    // The key is cut by position: 7 characters of customer, 7 of invoice, 5 of location and 8 of
    // date. In the first row 0001234, 0005678, 00002 and 20200115 add up to 27. Blanks around a
    // field are dropped, leading zeros are kept.
    void parseReadsTheFixedFields_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("dateText");

        QTest::addRow("zero padded") << QStringLiteral("000123400056780000220200115") << QStringLiteral("0001234")
                                     << QStringLiteral("0005678") << QStringLiteral("00002")
                                     << QStringLiteral("01/15/2020");
        QTest::addRow("blank padded") << QStringLiteral("   1234   5678    220200105") << QStringLiteral("1234")
                                      << QStringLiteral("5678") << QStringLiteral("2") << QStringLiteral("01/05/2020");
        QTest::addRow("extra characters ignored")
            << QStringLiteral("000123400056780000220200115-copy") << QStringLiteral("0001234")
            << QStringLiteral("0005678") << QStringLiteral("00002") << QStringLiteral("01/15/2020");
        // This key has 26 characters, so its date part is 2020011, one digit short, and falls back
        // to 01/01/1900. The three fields before it are still read.
        QTest::addRow("short key has no date")
            << QStringLiteral("00012340005678000022020011") << QStringLiteral("0001234") << QStringLiteral("0005678")
            << QStringLiteral("00002") << QStringLiteral("01/01/1900");
        QTest::addRow("30 February") << QStringLiteral("000123400056780000220200230") << QStringLiteral("0001234")
                                     << QStringLiteral("0005678") << QStringLiteral("00002")
                                     << QStringLiteral("01/01/1900");
        // Parsing does not judge the fields: letters come through, and the X loses the blanks on
        // both sides.
        QTest::addRow("non-numeric fields stay as text")
            << QStringLiteral("ABC    0005678  X  20200115") << QStringLiteral("ABC") << QStringLiteral("0005678")
            << QStringLiteral("X") << QStringLiteral("01/15/2020");
        QTest::addRow("empty") << QString() << QString() << QString() << QString() << QStringLiteral("01/01/1900");
    }

    void parseReadsTheFixedFields()
    {
        QFETCH(QString, parameter);
        const InvoiceKey key = InvoiceKey::parse(parameter);
        QTEST(key.customer, "customer");
        QTEST(key.invoice, "invoice");
        QTEST(key.location, "location");
        QTEST(key.dateText, "dateText");
        QFETCH(QString, dateText);
        // The date and its text must name the same day, the fallback included: an unreadable date
        // gives 1 January 1900 in both, not an invalid QDate.
        QCOMPARE(key.date, QDate::fromString(dateText, QStringLiteral("MM/dd/yyyy")));
        // Numbers are read after the blanks are gone, whichever padding was used.
        if (parameter.startsWith(QLatin1String("000123")) || parameter.startsWith(QLatin1String("   1234")))
            QCOMPARE(key.customer.toInt(), 1234);
    }

    // A rejected input comes back as 01/01/1900, not as an empty string. The length counts as well
    // as the calendar: 202001151 begins with a real date, yet its ninth character makes it fail.
    void monthDayYearAcceptsOnlyEightCharacterCalendarDates_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addRow("leading zeros kept") << QStringLiteral("20200105") << QStringLiteral("01/05/2020");
        QTest::addRow("leap day") << QStringLiteral("20240229") << QStringLiteral("02/29/2024");
        QTest::addRow("no leap day") << QStringLiteral("20230229") << QStringLiteral("01/01/1900");
        QTest::addRow("month 13") << QStringLiteral("20201301") << QStringLiteral("01/01/1900");
        QTest::addRow("seven characters") << QStringLiteral("2020011") << QStringLiteral("01/01/1900");
        QTest::addRow("nine characters") << QStringLiteral("202001151") << QStringLiteral("01/01/1900");
        QTest::addRow("letters") << QStringLiteral("2020AB15") << QStringLiteral("01/01/1900");
    }

    void monthDayYearAcceptsOnlyEightCharacterCalendarDates()
    {
        QFETCH(QString, input);
        QTEST(monthDayYear(input), "expected");
    }

    void fileNamePartKeepsOnlyPlainCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("key with blanks") << QStringLiteral("   1234 5") << QStringLiteral("   1234 5");
        QTest::addRow("dots, dashes, underscores") << QStringLiteral("a.b-c_d") << QStringLiteral("a.b-c_d");
        // Each slash or backslash becomes one underscore while the dots stay, so the result is a
        // single name with no directory parts.
        QTest::addRow("separators") << QStringLiteral("K/../..\\etc/x") << QStringLiteral("K_.._.._etc_x");
        QTest::addRow("control characters") << QStringLiteral("1\n2\t3") << QStringLiteral("1_2_3");
        QTest::addRow("shell and wildcard characters") << QStringLiteral("a*b?c$d;e") << QStringLiteral("a_b_c_d_e");
        // Both letters lie outside ASCII and become one underscore each, so the result takes one
        // byte per character in UTF-8.
        QTest::addRow("non-ASCII letters") << QStringLiteral("K\u00e9\u4e00") << QStringLiteral("K__");
    }

    void fileNamePartKeepsOnlyPlainCharacters()
    {
        QFETCH(QString, text);
        QTEST(InvoiceKey::fileNamePart(text), "expected");
    }

    void fitsFileNamesCountsTheLongestEnding_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("fits");
        // The room for the ending is taken off the limit. With 255 bytes and the 8 characters of
        // 999.xlsx the longest key has 247: 247 + 8 = 255 fits, 248 + 8 = 256 does not.
        const int longest = InvoiceKey::kMaxFileNameBytes - InvoiceKey::kLongestNameEnding;
        QTest::addRow("27 characters") << InvoiceKey::kLength << true;
        QTest::addRow("longest that fits") << longest << true;
        QTest::addRow("one more") << longest + 1 << false;
        QTest::addRow("a whole name") << InvoiceKey::kMaxFileNameBytes << false;
        QTest::addRow("far too long") << 4096 << false;
    }

    void fitsFileNamesCountsTheLongestEnding()
    {
        QFETCH(int, length);
        QFETCH(bool, fits);
        // The sample key is filled up to the row's length. leftJustified does not shorten here, so
        // a row's length must be at least 27.
        const QString key = QStringLiteral("000123400056780000220200115").leftJustified(length, QLatin1Char('7'));
        QCOMPARE(InvoiceKey::fitsFileNames(key), fits);
        // The name it stands for: the key, a three-digit line sequence and ".xlsx".
        QCOMPARE(InvoiceKey::fileNamePart(key + QStringLiteral("999.xlsx")).toUtf8().size() <=
                     InvoiceKey::kMaxFileNameBytes,
                 fits);
    }
};

TM_TEST_GUILESS_MAIN(TestInvoiceKey)
#include "tst_InvoiceKey.moc"
