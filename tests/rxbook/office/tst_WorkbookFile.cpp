#include "rxbook/office/WorkbookFile.h"
#include "support/TestMain.h"
#include "support/WorkbookBytes.h"

#include <QTest>

using namespace workbookbytes;

namespace {

constexpr quint16 kBof = 0x0809;
constexpr quint16 kEof = 0x000A;
constexpr quint16 kBoundSheet = 0x0085;
constexpr quint16 kFilePass = 0x002F;
constexpr quint16 kNumber = 0x0203;

QByteArray bof(quint16 kind)
{
    QByteArray data;
    put16(data, 0x0600); // BIFF8
    put16(data, kind);   // 0x0005 globals, 0x0010 worksheet, 0x0020 chart
    return data + QByteArray(12, '\0');
}

// How a made workbook stream is bent.
struct Bend
{
    bool encrypted = false;       // a FILEPASS record after the first: the records' data is then encrypted
    bool chartInSheet = false;    // an embedded chart's part inside the first sheet
    bool secondSheetOpen = false; // the stream ends before the second sheet's end record
    int secondSheetOffBy = 0;     // the sheet list puts the second sheet this many bytes off
    QByteArray after;             // bytes after the last sheet (padding, or what a writer leaves there)
};

// A whole BIFF8 workbook stream: the globals listing two worksheets, then each sheet's records.
QByteArray biffStream(const Bend& bend = {})
{
    QByteArray sheets[2];
    for (QByteArray& sheet : sheets) {
        record(sheet, kBof, bof(0x0010));
        record(sheet, kNumber, QByteArray(14, '\x01'));
        if (bend.chartInSheet && &sheet == &sheets[0]) {
            record(sheet, kBof, bof(0x0020));
            record(sheet, 0x1002, QByteArray(16, '\0'));
            record(sheet, kEof, {});
        }
        record(sheet, kEof, {});
    }
    if (bend.secondSheetOpen)
        sheets[1].chop(4);
    const auto globals = [&](quint32 first, quint32 second) {
        QByteArray g;
        record(g, kBof, bof(0x0005));
        if (bend.encrypted)
            record(g, kFilePass, QByteArray(54, '\x5A'));
        for (quint32 at : {first, second}) {
            QByteArray sheet;
            put32(sheet, at);
            put16(sheet, 0); // a visible worksheet
            sheet += char(1);
            sheet += char(0);
            sheet += 'S';
            record(g, kBoundSheet, sheet);
        }
        record(g, kEof, {});
        return g;
    };
    const qsizetype globalsSize = globals(0, 0).size();
    const quint32 first = quint32(globalsSize);
    const quint32 second = quint32(globalsSize + sheets[0].size() + bend.secondSheetOffBy);
    return globals(first, second) + sheets[0] + sheets[1] + bend.after;
}

template <typename Set> Bend bent(Set set)
{
    Bend b;
    set(b);
    return b;
}

QByteArray wellFormedXlsx()
{
    return zipOf({{"[Content_Types].xml", "<Types/>"},
                  {"xl/workbook.xml", workbookXml(2, QStringLiteral(R"(activeTab="1")"))},
                  {"xl/printerSettings/printerSettings1.bin", QByteArray("\x00\x01<not xml", 11)}});
}

} // namespace

// What the engine finds damaged in a workbook file before the office opens it: a whole file passes, every
// kind of cut or damage is named, and what is not a workbook container is left to the office.
class TestWorkbookFile : public QObject
{
    Q_OBJECT

private slots:
    void damageIsFoundInTheBytes_data();
    void damageIsFoundInTheBytes();
};

void TestWorkbookFile::damageIsFoundInTheBytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("damage"); // part of the text; empty: whole

    const QByteArray xlsx = wellFormedXlsx();
    QTest::addRow("xlsx: whole, with a binary part") << xlsx << QString();
    QTest::addRow("xlsx: stored, not deflated")
        << zipOf({{"xl/workbook.xml", workbookXml(1, QStringLiteral(R"(activeTab="0")"))}}, false) << QString();
    QTest::addRow("xlsx: cut short") << xlsx.left(xlsx.size() / 2) << QStringLiteral("table of contents");
    QByteArray badCrc = xlsx;
    // The first member's check sum, in its directory entry (the local header is not read for it).
    const qsizetype directory = badCrc.indexOf(QByteArray::fromHex("504b0102"));
    set32(badCrc, directory + 16, 0x12345678);
    QTest::addRow("xlsx: a part's check sum does not match")
        << badCrc << QStringLiteral("[Content_Types].xml is damaged (its check sum");
    QTest::addRow("xlsx: a part is not well-formed")
        << zipOf({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\"/>"}})
        << QStringLiteral("the part xl/workbook.xml is damaged");
    QTest::addRow("xlsx: a part claims far more than a workbook holds") << [] {
        QByteArray z = zipOf({{"xl/workbook.xml", "<workbook/>"}});
        set32(z, z.indexOf(QByteArray::fromHex("504b0102")) + 24, 0x40000000);
        return z;
    }() << QStringLiteral("far more than a workbook holds");

    QTest::addRow("xls: whole") << compoundFile(biffStream()) << QString();
    QTest::addRow("xls: whole, padded with zeros")
        << compoundFile(biffStream(bent([](Bend& b) { b.after = QByteArray(5000, '\0'); }))) << QString();
    QTest::addRow("xls: whole, a writer's leftovers after the last sheet")
        << compoundFile(biffStream(bent([](Bend& b) { b.after = QByteArray(300, '\x7F'); }))) << QString();
    QTest::addRow("xls: an embedded chart's part inside a sheet")
        << compoundFile(biffStream(bent([](Bend& b) { b.chartInSheet = true; }))) << QString();
    QTest::addRow("xls: encrypted (record headers stay readable)")
        << compoundFile(biffStream(bent([](Bend& b) { b.encrypted = true; }))) << QString();
    QTest::addRow("xls: the older Book stream") << compoundFile(biffStream(), QStringLiteral("Book")) << QString();
    QTest::addRow("xls: the last sheet has no end")
        << compoundFile(biffStream(bent([](Bend& b) { b.secondSheetOpen = true; }))) << QStringLiteral("has no end");
    QTest::addRow("xls: a sheet is not where the workbook lists it")
        << compoundFile(biffStream(bent([](Bend& b) { b.secondSheetOffBy = 4; })))
        << QStringLiteral("sheet 2 is not where");
    // Cut inside the last sheet's number record.
    QTest::addRow("xls: a record runs past the stream")
        << compoundFile(biffStream().chopped(10)) << QStringLiteral("ends inside a record");
    QTest::addRow("xls: the stream does not begin as a workbook does")
        << compoundFile(QByteArray(6000, '\x11')) << QStringLiteral("does not begin as a workbook");
    const QByteArray whole = compoundFile(biffStream(bent([](Bend& b) { b.after = QByteArray(5000, '\0'); })));
    QTest::addRow("xls: cut short") << whole.left(whole.size() - 2 * kSector) << QStringLiteral("cannot be read whole");
    QTest::addRow("xls: the header alone") << whole.left(kSector) << QStringLiteral("table of contents");

    // Not judged here: the office tells what they are.
    QTest::addRow("compound file of another program")
        << compoundFile(QByteArray(6000, '\x11'), QStringLiteral("WordDocument")) << QString();
    QTest::addRow("text") << QByteArray("Customer;Invoice\n") << QString();
    QTest::addRow("empty") << QByteArray() << QString();
}

void TestWorkbookFile::damageIsFoundInTheBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, damage);
    const std::optional<QString> found = workbookfile::damageIn(file);
    if (damage.isEmpty()) {
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
        return;
    }
    QVERIFY2(found, "no damage found");
    QVERIFY2(found->contains(damage), qPrintable(*found));
}

TM_TEST_MAIN(TestWorkbookFile)
#include "tst_WorkbookFile.moc"
