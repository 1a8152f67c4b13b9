/*
 * Checks how the active sheet is read straight from a workbook's bytes, with no office running.
 * The workbooks are built in memory by the support helpers, intact or damaged in one chosen way,
 * and each table row pairs one with the answer it must give. The first table and the disk test use
 * the calls that fall back to sheet 0; the second uses the call that can also answer "unknown". A
 * row expecting 0 in the first table therefore does not tell a marked first sheet from a fallback.
 */
#include "rxbook/office/ActiveSheet.h"
#include "support/TestMain.h"
#include "support/WorkbookBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <optional>

using namespace workbookbytes;

class TestActiveSheet : public QObject
{
    Q_OBJECT

private slots:
    void activeSheetIsReadFromTheFile_data();
    void activeSheetIsReadFromTheFile();
    void fileOnDiskIsReadAndAMissingOneGivesTheFirstSheet();
    void markIsUnknownOnlyWhereTheFileHidesIt_data();
    void markIsUnknownOnlyWhereTheFileHidesIt();
};

void TestActiveSheet::activeSheetIsReadFromTheFile_data()
{
    QTest::addColumn<QByteArray>("workbook");
    // Indexes count from 0, so "second of two" is 1.
    QTest::addColumn<int>("expected");

    QTest::addRow("xlsx: second of two") << xlsx(2, QStringLiteral(R"(activeTab="1")")) << 1;
    QTest::addRow("xlsx: third of three, other attributes around")
        << xlsx(3, QStringLiteral(R"(xWindow="0" activeTab="2" firstSheet="0")")) << 2;
    QTest::addRow("xlsx: stored, not deflated") << xlsx(2, QStringLiteral(R"(activeTab="1")"), false) << 1;
    // The file marks nothing: the office shows the first sheet.
    QTest::addRow("xlsx: no activeTab") << xlsx(2, QStringLiteral(R"(xWindow="0")")) << 0;
    // One past the end: two sheets have the indexes 0 and 1, and the file says 2.
    QTest::addRow("xlsx: activeTab past the last sheet") << xlsx(2, QStringLiteral(R"(activeTab="2")")) << 0;
    QTest::addRow("xlsx: negative activeTab") << xlsx(2, QStringLiteral(R"(activeTab="-1")")) << 0;
    QTest::addRow("xlsx: activeTab not a number") << xlsx(2, QStringLiteral(R"(activeTab="x")")) << 0;
    QTest::addRow("xlsx: no workbook part") << zipOf({{"[Content_Types].xml", "<Types/>"}}) << 0;
    QTest::addRow("xlsx: broken XML") << zipOf({{"xl/workbook.xml", "<workbook><bookViews><workbookView activeTab"}})
                                      << 0;
    const QByteArray good = xlsx(2, QStringLiteral(R"(activeTab="1")"));
    // A zip package keeps its directory of entries at the end, so the first half alone has none.
    QTest::addRow("xlsx: cut short") << good.left(good.size() / 2) << 0;
    QByteArray badDeflate = good;
    // The part's name is 15 characters long, so the eight bytes right after its first occurrence
    // are overwritten. Read as deflate data, 0xFF announces a block of the reserved type 3, which
    // zlib rejects.
    badDeflate.replace(good.indexOf("xl/workbook.xml") + 15, 8, QByteArray(8, char(0xFF)));
    QTest::addRow("xlsx: damaged compressed data") << badDeflate << 0;

    QTest::addRow("xls: second of two") << xls(2, 1) << 1;
    QTest::addRow("xls: third of three") << xls(3, 2) << 2;
    QTest::addRow("xls: first of two") << xls(2, 0) << 0;
    // Compound files keep short streams in the mini stream, which has its own allocation table, so
    // this row takes another way to the same record.
    QTest::addRow("xls: small stream in the mini stream") << xls(2, 1, 200) << 1;
    QTest::addRow("xls: older Book stream") << compoundFile(workbookStream(2, 1), QStringLiteral("Book")) << 1;
    QTest::addRow("xls: no window record") << xls(2, std::nullopt) << 0;
    QTest::addRow("xls: tab past the last sheet") << xls(2, 2) << 0;
    QTest::addRow("xls: no workbook stream") << compoundFile(workbookStream(2, 1), QStringLiteral("Other")) << 0;
    const QByteArray goodXls = xls(2, 1);
    QTest::addRow("xls: cut short") << goodXls.left(goodXls.size() - 2 * kSector) << 0;
    // The stream's chain points back at itself: the reader must stop, not loop.
    QByteArray loop = goodXls;
    // Table entries are 4 bytes each and follow the 512-byte header, so this sets entry 3 to 2.
    // The stream starts in sector 2, and its chain becomes 2, 3, 2, 3 without end.
    set32(loop, 512 + 4 * 3, 2);
    QTest::addRow("xls: chain in a loop") << loop << 0;
    QByteArray hugeTable = goodXls;
    // Offset 0x2C of the header holds the number of sectors in the allocation table. A reader that
    // believed it would try to collect about two billion.
    set32(hugeTable, 0x2C, 0x7FFFFFFF);
    QTest::addRow("xls: impossible table size") << hugeTable << 0;
    QByteArray notBiff = goodXls;
    // The header fills the first sector, so sector 2 begins at 3 * kSector.
    notBiff[3 * kSector] = 0; // the stream no longer starts with a BOF record
    QTest::addRow("xls: stream is not a workbook") << notBiff << 0;

    QTest::addRow("empty") << QByteArray() << 0;
    QTest::addRow("text") << QByteArray("Customer;Date\n") << 0;
}

void TestActiveSheet::activeSheetIsReadFromTheFile()
{
    QFETCH(QByteArray, workbook);
    QFETCH(int, expected);
    QCOMPARE(activesheet::indexIn(workbook), expected);
}

void TestActiveSheet::fileOnDiskIsReadAndAMissingOneGivesTheFirstSheet()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("book.xls"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xls(3, 2));
    // Closing flushes the buffered bytes, which the reader then gets through its own handle.
    file.close();
    QCOMPARE(activesheet::indexInFile(path), 2);
    QCOMPARE(activesheet::indexInFile(dir.filePath(QStringLiteral("missing.xlsx"))), 0);
}

// Where the reader cannot tell, the engine lets the office decide (with the file's view); a workbook that simply
// marks the first sheet, as Excel writes it (no activeTab), is known.
void TestActiveSheet::markIsUnknownOnlyWhereTheFileHidesIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("marked"); // -1: unknown
    QTest::addRow("xlsx without activeTab: the first") << xlsx(2, QStringLiteral(R"(xWindow="0")")) << 0;
    QTest::addRow("xlsx: second of two") << xlsx(2, QStringLiteral(R"(activeTab="1")")) << 1;
    // The same bytes give 0 in the first table: the fallback hides what is told apart here.
    QTest::addRow("xlsx: activeTab not a number") << xlsx(2, QStringLiteral(R"(activeTab="x")")) << -1;
    QTest::addRow("xlsx: no workbook part") << zipOf({{"[Content_Types].xml", "<Types/>"}}) << -1;
    QTest::addRow("xls: second of two") << xls(2, 1) << 1;
    QTest::addRow("xls: no window record") << xls(2, std::nullopt) << -1;
    // The records after FILEPASS are encrypted: the window record's tab cannot be read.
    QByteArray encrypted;
    QByteArray bofData;
    put16(bofData, 0x0600);
    put16(bofData, 0x0005);
    bofData += QByteArray(12, '\0');
    record(encrypted, 0x0809, bofData);
    record(encrypted, 0x002F, QByteArray(54, '\x5A'));
    // The BOF record built above is 20 bytes, a 4-byte record header and 16 of data. Skipping as
    // many drops the stream's own BOF. What follows is in fact plain and marks tab 1, so a reader
    // that ignored FILEPASS would answer 1.
    encrypted += workbookStream(2, 1).mid(20);
    QTest::addRow("xls: encrypted") << compoundFile(encrypted) << -1;
    QTest::addRow("text") << QByteArray("Customer;Date\n") << -1;
}

void TestActiveSheet::markIsUnknownOnlyWhereTheFileHidesIt()
{
    QFETCH(QByteArray, file);
    QFETCH(int, marked);
    QCOMPARE(activesheet::markedIn(file).value_or(-1), marked);
}

TM_TEST_GUILESS_MAIN(TestActiveSheet)
#include "tst_ActiveSheet.moc"
