/*
 * Checks an in-memory table that keeps its rows in index order, walks them with a cursor, and
 * finds a row by exact or nearest key. Most tests start from the same three-row table, built anew
 * for each call, then move the cursor with first(), next() or a search and read columns of the
 * current row by name. The last tests cover the errors: a closed table and an unknown column both
 * throw UserError.
 */
#include "rxbook/core/MemTable.h"
#include "shared/core/UserError.h"
#include "support/TestMain.h"

#include <QTest>

namespace {
// Fills text with blanks on the right, as in a fixed-width column. Text longer than the width
// comes back whole.
QString pad(const char* text, int width)
{
    return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' '));
}
} // namespace

class TestMemTable : public QObject
{
    Q_OBJECT

private:
    // Returns its own table to each caller, so a test may move the cursor or close the table
    // without touching another test.
    MemTable drugs() const
    {
        MemTable t(QStringLiteral("DrugData"));
        // Item comes first and rate second, so rows of one item follow their rates as text. The
        // leading zeros make that agree with the numbers: 0040 sorts before 0100.
        t.setIndex({QStringLiteral("DGITEM"), QStringLiteral("DGRATE")});
        // Columns as a host might spell them; stored out of order.
        t.assign({QStringLiteral("dgitem"), QStringLiteral("DgRate"), QStringLiteral("DGANAM")},
                 {{pad("TYLAN40", 15), pad("0100", 6), QStringLiteral("Tylan 100")},
                  {pad("AUREO50", 15), pad("0400", 6), QStringLiteral("Aureo")},
                  {pad("TYLAN40", 15), pad("0040", 6), QStringLiteral("Tylan 40")}});
        return t;
    }

private slots:
    void rowsFollowTheIndex()
    {
        MemTable t = drugs();
        QCOMPARE(t.rowCount(), 3);
        QStringList names;
        for (bool more = t.first(); more; more = t.next())
            names << t.field(QStringLiteral("DGANAM")).toString();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("Aureo"), QStringLiteral("Tylan 40"), QStringLiteral("Tylan 100")}));
    }

    void nearestLookupFindsTheFirstRowAtOrAfterTheKey_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("found"); // DGANAM of the row, or empty for "after every row"

        QTest::addRow("exact") << pad("TYLAN40", 15) << pad("0040", 6) << QStringLiteral("Tylan 40");
        // 0050 lies between the stored 0040 and 0100, so the search goes on to the row with 0100.
        QTest::addRow("rate between") << pad("TYLAN40", 15) << pad("0050", 6) << QStringLiteral("Tylan 100");
        QTest::addRow("rate below all") << pad("TYLAN40", 15) << pad("0001", 6) << QStringLiteral("Tylan 40");
        // The last row in index order is TYLAN40 with 0100, so nothing stands at or after 0200 and
        // the search gives -1.
        QTest::addRow("rate above all") << pad("TYLAN40", 15) << pad("0200", 6) << QString();
        QTest::addRow("item before") << pad("AAA", 15) << QString() << QStringLiteral("Aureo");
    }

    void nearestLookupFindsTheFirstRowAtOrAfterTheKey()
    {
        QFETCH(QString, item);
        QFETCH(QString, rate);
        QFETCH(QString, found);
        MemTable t = drugs();
        const int row = t.findNearest({item, rate});
        if (found.isEmpty()) {
            QCOMPARE(row, -1);
        } else {
            QVERIFY(row >= 0);
            // A successful search also moves the cursor, so field() can read the found row at
            // once. The other spelling of the column name shows that case does not matter there.
            QCOMPARE(t.position(), row);
            QCOMPARE(t.field(QStringLiteral("dganam")).toString(), found);
        }
    }

    void exactLookupCountsTrailingBlanks()
    {
        MemTable t(QStringLiteral("DefData"));
        t.setIndex({QStringLiteral("BBPATH")});
        t.assign({QStringLiteral("BBPATH")}, {{pad("TYLAN.xlsx", 50)}, {pad("BMD.xlsx", 50)}});
        QVERIFY(t.findKey({pad("TYLAN.xlsx", 50)}) >= 0);
        QCOMPARE(t.field(QStringLiteral("BBPATH")).toString(), pad("TYLAN.xlsx", 50));
        // Key values, unlike column names, must match in full: the name without its blanks up to
        // 50 characters is another key, and so is the one in lower case.
        QCOMPARE(t.findKey({QStringLiteral("TYLAN.xlsx")}), -1);
        QCOMPARE(t.findKey({pad("tylan.xlsx", 50)}), -1);
    }

    void aClosedTableRefusesEveryAccess()
    {
        MemTable t = drugs();
        t.close();
        QVERIFY(!t.isOpen());
        QVERIFY_THROWS_EXCEPTION(UserError, t.rowCount());
        QVERIFY_THROWS_EXCEPTION(UserError, t.first());
        QVERIFY_THROWS_EXCEPTION(UserError, t.field(QStringLiteral("DGITEM")));
        // The macro above checks just the exception's type, so the call is made again to look at
        // its text.
        try {
            t.first();
        } catch (const UserError& e) {
            QVERIFY(e.text().contains(QLatin1String("closed dataset")));
        }
    }

    void anUnknownColumnIsAnError()
    {
        MemTable t = drugs();
        // The cursor is put on a row first, so that the column's name is the only thing wrong with
        // the access.
        t.first();
        QVERIFY_THROWS_EXCEPTION(UserError, t.field(QStringLiteral("NOSUCH")));
    }
};

TM_TEST_GUILESS_MAIN(TestMemTable)
#include "tst_MemTable.moc"
