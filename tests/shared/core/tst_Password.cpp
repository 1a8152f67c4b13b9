#include "shared/core/Password.h"
#include "support/TestMain.h"

#include <QTest>

// Builds an old-form value the way the old scheme wrote it: each code unit raised by its position plus the
// offset. Nothing in the programs writes this form any more.
static QString oldForm(const QString& password)
{
    QString out = password;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(static_cast<char16_t>(out[i].unicode() + i + 1 + kOldFormOffset));
    return out;
}

class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void encryptGivesBase64OfOneBytePerCodeUnit_data();
    void encryptGivesBase64OfOneBytePerCodeUnit();
    void decryptV2ReturnsThePasswordOrQuestionMarks_data();
    void decryptV2ReturnsThePasswordOrQuestionMarks();
    void longPasswordEncodesToOneLine();
    void decryptV2ReadsRaggedAndForeignTextWithoutError_data();
    void decryptV2ReadsRaggedAndForeignTextWithoutError();
    void decryptOldFormUndoesPositionAndOffset_data();
    void decryptOldFormUndoesPositionAndOffset();
    void decryptOldFormWrapsAroundBelowZero();
};

void TestPassword::encryptGivesBase64OfOneBytePerCodeUnit_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("encoded");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("one char, two pads") << QStringLiteral("a") << QStringLiteral("YQ==");
    QTest::addRow("two chars, one pad") << QStringLiteral("ab") << QStringLiteral("YWI=");
    QTest::addRow("three chars, no pad") << QStringLiteral("abc") << QStringLiteral("YWJj");
    QTest::addRow("Latin-1 is its own byte") << QStringLiteral("\u00E4") << QStringLiteral("5A==");
    QTest::addRow("above U+00FF is ?") << QStringLiteral("\u20AC") << QStringLiteral("Pw==");
    QTest::addRow("outside the BMP is ??") << QStringLiteral("\U0001F600") << QStringLiteral("Pz8=");
    QTest::addRow("byte 0 and 255") << QString(QChar(0)) + QChar(0xFF) << QStringLiteral("AP8=");
}

void TestPassword::encryptGivesBase64OfOneBytePerCodeUnit()
{
    QFETCH(QString, password);
    QFETCH(QString, encoded);
    QCOMPARE(encryptPassword(password), encoded);
}

void TestPassword::decryptV2ReturnsThePasswordOrQuestionMarks_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("decoded");
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("one char") << QStringLiteral("a") << QStringLiteral("a");
    QTest::addRow("two chars") << QStringLiteral("ab") << QStringLiteral("ab");
    QTest::addRow("three chars") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::addRow("Latin-1 text") << QStringLiteral("p\u00E4ssw\u00F6rd \u00FF")
                                  << QStringLiteral("p\u00E4ssw\u00F6rd \u00FF");
    QTest::addRow("above U+00FF") << QStringLiteral("a\u20ACb") << QStringLiteral("a?b");
    QTest::addRow("outside the BMP") << QStringLiteral("x\U0001F600y") << QStringLiteral("x??y");
}

void TestPassword::decryptV2ReturnsThePasswordOrQuestionMarks()
{
    QFETCH(QString, password);
    QFETCH(QString, decoded);
    QCOMPARE(decryptPassword(encryptPassword(password)), decoded);
}

void TestPassword::longPasswordEncodesToOneLine()
{
    QString password;
    for (int i = 0; i < 100; ++i)
        password += QChar(u'!' + i % 90);
    const QString encoded = encryptPassword(password);
    QCOMPARE(encoded.size(), 136);
    QVERIFY(!encoded.contains(QLatin1Char('\n')));
    QVERIFY(!encoded.contains(QLatin1Char('\r')));
    QCOMPARE(decryptPassword(encoded), password);
}

void TestPassword::decryptV2ReadsRaggedAndForeignTextWithoutError_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("decoded");
    QTest::addRow("one extra char ignored") << QStringLiteral("YWJjY") << QStringLiteral("abc");
    QTest::addRow("two extra chars ignored") << QStringLiteral("YWJjYQ") << QStringLiteral("abc");
    QTest::addRow("three extra chars ignored") << QStringLiteral("YWJjYQ=") << QStringLiteral("abc");
    QTest::addRow("shorter than a group") << QStringLiteral("YWJ") << QString();
    // Only the end of the last decoded group counts as padding.
    QTest::addRow("= inside is not padding")
        << QStringLiteral("YQ==YWJj") << QStringLiteral("a") + QChar(0) + QChar(0) + QStringLiteral("abc");
}

void TestPassword::decryptV2ReadsRaggedAndForeignTextWithoutError()
{
    QFETCH(QString, encoded);
    QFETCH(QString, decoded);
    QCOMPARE(decryptPassword(encoded), decoded);
}

void TestPassword::decryptOldFormUndoesPositionAndOffset_data()
{
    QTest::addColumn<QString>("password");
    QTest::addRow("empty") << QString();
    QTest::addRow("one char") << QStringLiteral("x");
    QTest::addRow("word") << QStringLiteral("Secret42");
    QTest::addRow("Latin-1") << QStringLiteral("\u00E4\u00F6\u00FC");
}

void TestPassword::decryptOldFormUndoesPositionAndOffset()
{
    QFETCH(QString, password);
    const QString stored = oldForm(password);
    QCOMPARE(stored.size(), password.size());
    QCOMPARE(decryptOldFormPassword(stored), password);
}

void TestPassword::decryptOldFormWrapsAroundBelowZero()
{
    // Code units smaller than their position plus the offset come out near 65535, without failing.
    const QString stored = QString(QChar(0)) + QChar(1) + QChar(2);
    const QString decoded = decryptOldFormPassword(stored);
    QCOMPARE(decoded.size(), 3);
    QCOMPARE(decoded[0].unicode(), char16_t(0x10000 - 1 - kOldFormOffset));
    QCOMPARE(decoded[1].unicode(), char16_t(0x10000 + 1 - 2 - kOldFormOffset));
    QCOMPARE(decoded[2].unicode(), char16_t(0x10000 + 2 - 3 - kOldFormOffset));
}

TM_TEST_GUILESS_MAIN(TestPassword)
#include "tst_Password.moc"
