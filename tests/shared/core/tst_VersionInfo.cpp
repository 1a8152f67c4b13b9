/*
 * Checks that a version block can be written into a program file and read back by
 * readVersionInfo(). One test looks at the real programs in the build folder, while the others
 * write small files that hold a good block, none, a partial one or a damaged one. Where a value is
 * not found, the caller's field must stay as it was; a damaged block must throw a UserError and
 * change nothing. Most cases therefore start from a VersionInfo with old values and compare it
 * afterwards.
 */
#include "shared/core/UserError.h"
#include "shared/core/VersionInfo.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The sizes mirror the block layout: a 16-byte start mark, the text length as 8 decimal digits,
// the text, its SHA-1 in hex, and a 16-byte end mark. The tests cut and patch blocks by these
// offsets, so they must change together with makeVersionBlock().
constexpr qsizetype kMarkSize = 16;
constexpr qsizetype kLengthDigits = 8;

// Some bytes an executable might hold around the block.
const QByteArray kBefore = QByteArray("\x7F"
                                      "ELF\x02\x01\x01",
                                      7) +
                           QByteArray(300, '\0') + "code";
const QByteArray kAfter = QByteArray(200, '\xCC') + QByteArray("tail", 4);

} // namespace

class TestVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void builtProgramsCarryTheirVersionBlock_data();
    void builtProgramsCarryTheirVersionBlock();
    void blockInsideOtherBytesIsFound();
    void fileWithoutBlockLeavesFieldsUnchanged_data();
    void fileWithoutBlockLeavesFieldsUnchanged();
    void missingValueLeavesItsFieldUnchanged();
    void damagedBlockThrowsAndChangesNothing_data();
    void damagedBlockThrowsAndChangesNothing();

private:
    // The tests use different file names in this shared folder, and none of them creates
    // "missing", so that row really finds no file.
    QTemporaryDir m_dir;
};

void TestVersionInfo::builtProgramsCarryTheirVersionBlock_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("description");
    QTest::addRow("rxbook") << "rxbook/rxbook"
                            << "rxbook medicated-feed workbook printer";
    QTest::addRow("Queuewarden") << "queuewarden/Queuewarden"
                                 << "Queuewarden data queue server";
}

void TestVersionInfo::builtProgramsCarryTheirVersionBlock()
{
    QFETCH(QString, program);
    QFETCH(QString, description);
    const QString buildDir = qEnvironmentVariable("TM_BUILD_DIR");
    QVERIFY2(!buildDir.isEmpty(), "TM_BUILD_DIR is not set; run this test through ctest");
    const QString path = buildDir + QLatin1Char('/') + program;
    QVERIFY2(QFile::exists(path), qPrintable(path + QStringLiteral(" has not been built")));

    VersionInfo info;
    QVERIFY(readVersionInfo(path, info));
    // Both programs are held to this one version, so raising either program's version means
    // changing this line too.
    QCOMPARE(info.fileVersion, QStringLiteral("1.0.0.0"));
    QCOMPARE(info.fileDescription, description);

    // The build and the reader agree on the layout byte for byte.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(makeVersionBlock(info.fileVersion, info.fileDescription)));
}

void TestVersionInfo::blockInsideOtherBytesIsFound()
{
    const QString path = m_dir.filePath(QStringLiteral("program"));
    // The euro sign does not exist in Latin-1, so the description survives only if writer and
    // reader both use an encoding that covers it.
    writeBytes(path,
               kBefore + makeVersionBlock(QStringLiteral("1.0.1.1"), QStringLiteral("Caf\u00E9 \u20AC")) + kAfter);
    VersionInfo info;
    QVERIFY(readVersionInfo(path, info));
    QCOMPARE(info.fileVersion, QStringLiteral("1.0.1.1"));
    QCOMPARE(info.fileDescription, QStringLiteral("Caf\u00E9 \u20AC"));
}

void TestVersionInfo::fileWithoutBlockLeavesFieldsUnchanged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addRow("bytes without a block") << "plain" << QByteArray(kBefore + kAfter);
    // Empty but not null, so the file is created with no bytes; the null array in the next row
    // keeps the file from being written.
    QTest::addRow("empty file") << "empty" << QByteArray("");
    QTest::addRow("missing file") << "missing" << QByteArray();
}

void TestVersionInfo::fileWithoutBlockLeavesFieldsUnchanged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(name);
    if (!content.isNull())
        writeBytes(path, content);
    VersionInfo info{QStringLiteral("old version"), QStringLiteral("old description")};
    // Finding no block, or no file, is not a failure: the call still returns true and the old
    // values stay.
    QVERIFY(readVersionInfo(path, info));
    QCOMPARE(info.fileVersion, QStringLiteral("old version"));
    QCOMPARE(info.fileDescription, QStringLiteral("old description"));
}

void TestVersionInfo::missingValueLeavesItsFieldUnchanged()
{
    // A block with only a version, built from the marks of a regular block.
    const QByteArray regular = makeVersionBlock(QString(), QString());
    const QByteArray text = "FileVersion=2.3.4.5\n";
    // The text has 20 bytes, so the length field reads 00000020. The checksum covers the text
    // alone, not the marks or the length.
    const QByteArray block =
        regular.left(kMarkSize) + QByteArray::number(text.size()).rightJustified(kLengthDigits, '0') + text +
        QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() + regular.right(kMarkSize);
    const QString path = m_dir.filePath(QStringLiteral("version only"));
    writeBytes(path, kBefore + block + kAfter);
    VersionInfo info{QString(), QStringLiteral("old description")};
    QVERIFY(readVersionInfo(path, info));
    QCOMPARE(info.fileVersion, QStringLiteral("2.3.4.5"));
    QCOMPARE(info.fileDescription, QStringLiteral("old description"));
}

void TestVersionInfo::damagedBlockThrowsAndChangesNothing_data()
{
    const QByteArray good =
        makeVersionBlock(QStringLiteral("1.0.0.0"), QStringLiteral("Queuewarden data queue server"));
    // 16 + 8 = 24, the offset of the first text byte within a block.
    const qsizetype textStart = kMarkSize + kLengthDigits;

    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::addRow("cut off inside the text") << QByteArray(kBefore + good.left(textStart + 5)) << "cut short";
    QTest::addRow("cut off inside the length") << QByteArray(kBefore + good.left(kMarkSize + 3)) << "cut short";
    QByteArray badLength = good;
    // The new value has eight characters like the old one, so the rest of the block stays in place
    // and just the length is wrong.
    badLength.replace(kMarkSize, kLengthDigits, "00x00042");
    QTest::addRow("length not a number") << QByteArray(kBefore + badLength + kAfter) << "length";
    QByteArray longer = good;
    // A well-formed number this time, but it points past the end of the file, so it is reported
    // like a block that was cut.
    longer.replace(kMarkSize, kLengthDigits, "99999999");
    QTest::addRow("length beyond the file") << QByteArray(kBefore + longer + kAfter) << "cut short";
    QByteArray flipped = good;
    // Byte 24 + 14 = 38 lies in the text. The length still fits, which leaves the checksum to
    // notice the change.
    flipped[textStart + 14] = '9';
    QTest::addRow("text changed") << QByteArray(kBefore + flipped + kAfter) << "checksum";
    QByteArray noEnd = good;
    // The third byte from the end belongs to the end mark; text and checksum stay intact.
    noEnd[noEnd.size() - 3] = 'X';
    QTest::addRow("end mark damaged") << QByteArray(kBefore + noEnd + kAfter) << "end mark";
}

void TestVersionInfo::damagedBlockThrowsAndChangesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("damaged"));
    writeBytes(path, content);
    VersionInfo info{QStringLiteral("old version"), QStringLiteral("old description")};
    try {
        readVersionInfo(path, info);
        QFAIL("a damaged block was accepted");
    } catch (const UserError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("AppInfo\n")), qPrintable(e.text()));
        QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
    }
    // Compared after the throw: a reader that filled in the fields before it had checked the whole
    // block would fail here.
    QCOMPARE(info.fileVersion, QStringLiteral("old version"));
    QCOMPARE(info.fileDescription, QStringLiteral("old description"));
}

TM_TEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_VersionInfo.moc"
