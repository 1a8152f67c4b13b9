/*
 * Checks the conversion of a stored cell reference, a column letter, one separator and a row
 * number, into the form a spreadsheet uses, such as "B,007" into "B7". One table lists references
 * that convert, the other those that must throw a UserError.
 */
#include "rxbook/core/CellAddress.h"
#include "shared/core/UserError.h"
#include "support/TestMain.h"

#include <QTest>

class TestCellAddress : public QObject
{
    Q_OBJECT

private slots:
    void storedReferenceBecomesA1Reference_data();
    void storedReferenceBecomesA1Reference();
    void malformedReferenceThrowsWithTheReference_data();
    void malformedReferenceThrowsWithTheReference();
};

void TestCellAddress::storedReferenceBecomesA1Reference_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addRow("blank separator") << QStringLiteral("B 7") << QStringLiteral("B7");
    QTest::addRow("comma and leading zeros") << QStringLiteral("B,007") << QStringLiteral("B7");
    QTest::addRow("hyphen and blanks") << QStringLiteral("B-  7") << QStringLiteral("B7");
    QTest::addRow("leading zero") << QStringLiteral("C 05") << QStringLiteral("C5");
    QTest::addRow("comma") << QStringLiteral("C,5") << QStringLiteral("C5");
    // Padding after the row is dropped, whereas a blank between its digits is an error, as "F 1 2"
    // below shows.
    QTest::addRow("trailing blanks of a CHAR column") << QStringLiteral("F 11      ") << QStringLiteral("F11");
    QTest::addRow("two-digit row") << QStringLiteral("B,011") << QStringLiteral("B11");
    QTest::addRow("letter kept as stored") << QStringLiteral("b 4") << QStringLiteral("b4");
    // The second position is skipped unread: "AB 5" keeps A, drops B and reads " 5" as row 5.
    QTest::addRow("second character ignored whatever it is") << QStringLiteral("AB 5") << QStringLiteral("A5");
    // An empty or blank reference is no error; it gives an empty address.
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("blanks only") << QStringLiteral("      ") << QString();
}

void TestCellAddress::storedReferenceBecomesA1Reference()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QCOMPARE(cellAddress(stored), expected);
}

void TestCellAddress::malformedReferenceThrowsWithTheReference_data()
{
    QTest::addColumn<QString>("stored");
    // The 5 stands in the separator's place and is skipped, which leaves no row.
    QTest::addRow("no separator") << QStringLiteral("C5");
    QTest::addRow("row is a letter") << QStringLiteral("F X");
    QTest::addRow("no row") << QStringLiteral("F ");
    // The blank is the separator here, so the hyphen counts as a sign and is refused; in "B-  7"
    // the hyphen itself is the separator.
    QTest::addRow("signed row") << QStringLiteral("F -5");
    QTest::addRow("blank inside the row") << QStringLiteral("F 1 2");
}

void TestCellAddress::malformedReferenceThrowsWithTheReference()
{
    QFETCH(QString, stored);
    try {
        const QString result = cellAddress(stored);
        QFAIL(qPrintable(QStringLiteral("converted to '%1'").arg(result)));
    } catch (const UserError& e) {
        // The message must quote the reference exactly as stored, blanks included, so that the
        // faulty entry can be found.
        QVERIFY2(e.text().contains(QStringLiteral("'%1'").arg(stored)), qPrintable(e.text()));
        QVERIFY2(e.text().contains(QStringLiteral("workbook definition")), qPrintable(e.text()));
    }
}

TM_TEST_MAIN(TestCellAddress)
#include "tst_CellAddress.moc"
