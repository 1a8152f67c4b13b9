// String and long converters, structures and IBM i name checks: pure logic, no host.
#include "shared/core/UserError.h"
#include "shared/host/HostObjects.h"
#include "support/TestMain.h"

#include <QTest>

using namespace ibmi;

// Qt Test runs each slot once for every row that the slot with the same name plus _data adds, and
// QFETCH reads that row's columns by name. Each test builds its own converter, so a code page,
// length or strip setting cannot carry over from one row to the next.
class TestConverters : public QObject
{
    Q_OBJECT

private slots:
    // No length is set here, so nothing is padded or cut and the empty text has to come back
    // empty. The accented letters, ß and ¢ are included because they lie outside ASCII.
    void stringsRoundTripThroughTheHostCodePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("request") << QStringLiteral("EXEC=(/opt/Tillmark/rxbook)PARM=(000100100501010000120261201)");
        QTest::addRow("quit") << QStringLiteral("QUIT");
        QTest::addRow("latin letters") << QStringLiteral("Müller Façade ß ¢ ¬ |");
        QTest::addRow("empty") << QString();
    }
    void stringsRoundTripThroughTheHostCodePage()
    {
        QFETCH(QString, text);
        StringConverter c;
        QCOMPARE(c.FromBytes(c.ToBytes(text)), text);
    }

    // No code page is set, so these bytes also pin the default, CCSID 37: "A" is c1, the blank 40,
    // "a" 81 and "0" f0. A replaced character still takes one byte, so the "B" after the euro sign
    // stays in third place.
    void knownCharactersHaveTheirEbcdicBytes()
    {
        StringConverter c;
        QCOMPARE(c.ToBytes(QStringLiteral("A a0 /*")), QByteArray::fromHex("c14081f040615c"));
        // a character CCSID 37 cannot hold becomes the substitute character
        QCOMPARE(c.ToBytes(QStringLiteral("A€B")), QByteArray::fromHex("c13fc2"));
    }

    // The six characters are ones whose bytes move between code pages. Byte 7c is "@" under 37 but
    // "§" under 273, and b5 is the reverse, so a wrong code page gives wrong text rather than an
    // error.
    void eachCodePageGivesItsOwnBytes_data()
    {
        QTest::addColumn<int>("ccsid");
        QTest::addColumn<QByteArray>("bytes"); // of " @[]Ä§"
        QTest::addRow("37, US") << 37 << QByteArray::fromHex("407cbabb63b5");
        QTest::addRow("273, Germany") << 273 << QByteArray::fromHex("40b563fc4a7c");
        QTest::addRow("500, international") << 500 << QByteArray::fromHex("407c4a5a63b5");
    }
    void eachCodePageGivesItsOwnBytes()
    {
        QFETCH(int, ccsid);
        QFETCH(QByteArray, bytes);
        const QString text = QStringLiteral(" @[]Ä§");
        StringConverter c;
        c.setCodePage(ccsid);
        QCOMPARE(c.CodePage(), ccsid);
        QCOMPARE(c.ToBytes(text), bytes);
        QCOMPARE(c.FromBytes(bytes), text);
        // padding is the EBCDIC blank in every one of them
        c.setLength(8);
        QCOMPARE(c.ToBytes(text), bytes + QByteArray::fromHex("4040"));
    }

    void onlyEbcdicSingleByteCodePagesAreTaken_data()
    {
        QTest::addColumn<int>("ccsid");
        QTest::addRow("850, ASCII-based") << 850;
        QTest::addRow("930, mixed single and double byte") << 930;
        QTest::addRow("unknown to iconv") << 12345;
        QTest::addRow("zero") << 0;
        QTest::addRow("negative") << -37;
    }
    // A valid page other than the default is set first. If a refused call reset the converter to
    // 37 or kept the bad number, the last comparison would show it: a failed setCodePage must
    // leave the old page in force.
    void onlyEbcdicSingleByteCodePagesAreTaken()
    {
        QFETCH(int, ccsid);
        StringConverter c;
        c.setCodePage(273);
        QVERIFY_THROWS_EXCEPTION(UserError, c.setCodePage(ccsid));
        QCOMPARE(c.CodePage(), 273);
    }

    // The length is an exact field width. "QTEMP" takes five bytes, so 10 adds five bytes of 40, 5
    // changes nothing and 3 keeps d8e3c5 without raising an error. An empty text still fills its
    // whole field with blanks.
    void lengthPadsWithEbcdicBlanksOrCuts_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("padded") << 10 << QStringLiteral("QTEMP") << QByteArray::fromHex("d8e3c5d4d74040404040");
        QTest::addRow("exact") << 5 << QStringLiteral("QTEMP") << QByteArray::fromHex("d8e3c5d4d7");
        QTest::addRow("cut") << 3 << QStringLiteral("QTEMP") << QByteArray::fromHex("d8e3c5");
        QTest::addRow("blank field") << 4 << QString() << QByteArray::fromHex("40404040");
    }
    void lengthPadsWithEbcdicBlanksOrCuts()
    {
        QFETCH(int, length);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        StringConverter c;
        c.setLength(length);
        QCOMPARE(c.ToBytes(text), bytes);
    }

    // Stripping is on until it is switched off. The eight characters of " OBJLIST" are padded to
    // ten bytes; the first read drops the two added blanks but keeps the leading one, and the
    // second read returns all ten characters.
    void stripDropsTrailingBlanksOnlyWhenSet()
    {
        StringConverter c;
        c.setLength(10);
        const QByteArray bytes = c.ToBytes(QStringLiteral(" OBJLIST"));
        QCOMPARE(c.FromBytes(bytes), QStringLiteral(" OBJLIST"));
        c.setStrip(false);
        QCOMPARE(c.FromBytes(bytes), QStringLiteral(" OBJLIST  "));
    }

    // The high byte comes first whatever the byte order of the machine running the test: 11264 is
    // 44 times 256, hence 00 00 2c 00. Negative values are two's complement, so -2 becomes
    // fffffffe.
    void longsAreFourByteBigEndian_data()
    {
        QTest::addColumn<qint32>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("space size") << 11264 << QByteArray::fromHex("00002c00");
        QTest::addRow("zero") << 0 << QByteArray::fromHex("00000000");
        QTest::addRow("negative") << -2 << QByteArray::fromHex("fffffffe");
        QTest::addRow("largest") << 2147483647 << QByteArray::fromHex("7fffffff");
    }
    void longsAreFourByteBigEndian()
    {
        QFETCH(qint32, value);
        QFETCH(QByteArray, bytes);
        LongConverter c;
        QCOMPARE(c.ToBytes(value), bytes);
        QCOMPARE(c.FromBytes(bytes), value);
    }

    void aLongFromTooFewBytesFails()
    {
        QVERIFY_THROWS_EXCEPTION(UserError, LongConverter().FromBytes(QByteArray::fromHex("0000")));
    }

    // Fields lie one after another in the order they are appended, so the second one starts at
    // byte 4. Changing the order or a length moves every field behind it.
    void structureFieldsAreSlicesOfTheRecord()
    {
        Structure s;
        s.Fields().Append(QStringLiteral("OffsetOfList"), 4);
        s.Fields().Append(QStringLiteral("NumberOfListEntries"), 4);
        QCOMPARE(s.Length(), 8);
        // Ten bytes go into an eight-byte record: the surplus 00 99 at the end is dropped and the
        // length stays as the fields define it.
        s.setBytes(QByteArray::fromHex("000000c0000000030099"));
        QCOMPARE(s.Bytes(), QByteArray::fromHex("000000c000000003"));
        // The lookup ignores case, and the field's value is its own four bytes, 00000003, not the
        // whole record.
        QCOMPARE(LongConverter().FromBytes(s.Fields().Item(QStringLiteral("numberoflistentries")).Value()), 3);
        // A value shorter than its field is filled up with zero bytes on the right, so 01 becomes
        // 01000000. The neighbouring field keeps its 3.
        s.Fields().Item(QStringLiteral("OffsetOfList")).setValue(QByteArray::fromHex("01"));
        QCOMPARE(s.Bytes(), QByteArray::fromHex("0100000000000003"));
        QVERIFY_THROWS_EXCEPTION(UserError, s.Fields().Item(QStringLiteral("SizeOfListEntry")));
    }

    // Accepted names come back trimmed and in upper case, so callers must use the returned text
    // and not their input. Ten characters is the limit: "TMQRXCLERK" just fits, and one letter
    // more is refused.
    void objectNamesAreCheckedBeforeUse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("checked"); // empty: refused
        QTest::addRow("queue") << QStringLiteral("TMQRXCLERK") << QStringLiteral("TMQRXCLERK");
        QTest::addRow("lower case, blanks") << QStringLiteral(" coudata ") << QStringLiteral("COUDATA");
        QTest::addRow("special first") << QStringLiteral("#LIB$") << QStringLiteral("#LIB$");
        QTest::addRow("eleven characters") << QStringLiteral("TMQRXCLERKO") << QString();
        QTest::addRow("inner blank") << QStringLiteral("TMQ RX") << QString();
        QTest::addRow("digit first") << QStringLiteral("1QUEUE") << QString();
        QTest::addRow("quote") << QStringLiteral("Q'X") << QString();
        QTest::addRow("slash") << QStringLiteral("LIB/Q") << QString();
        QTest::addRow("empty") << QString() << QString();
    }
    void objectNamesAreCheckedBeforeUse()
    {
        QFETCH(QString, name);
        QFETCH(QString, checked);
        // The exception is caught by hand because its text matters too: it has to begin with the
        // label the caller passed, so that the user can tell which name was refused.
        if (checked.isEmpty()) {
            try {
                checkedObjectName(name, QStringLiteral("Data queue name"));
                QFAIL("the name was accepted");
            } catch (const UserError& e) {
                QVERIFY2(e.text().startsWith(QLatin1String("Data queue name")), qPrintable(e.text()));
            }
        } else {
            QCOMPARE(checkedObjectName(name, QStringLiteral("Data queue name")), checked);
        }
    }
};

TM_TEST_GUILESS_MAIN(TestConverters)
#include "tst_Converters.moc"
