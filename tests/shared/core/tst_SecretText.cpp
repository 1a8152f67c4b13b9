#include "shared/core/SecretText.h"
#include "support/TestMain.h"

#include <QTest>

class TestSecretText : public QObject
{
    Q_OBJECT

private slots:
    void everySpellingOfThePasswordIsMasked_data();
    void everySpellingOfThePasswordIsMasked();
};

void TestSecretText::everySpellingOfThePasswordIsMasked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");
    QTest::addRow("as typed") << QStringLiteral("login feed2026 failed") << QStringLiteral("feed2026")
                              << QStringLiteral("login ****** failed");
    QTest::addRow("upper-cased by a driver")
        << QStringLiteral("DSN=S1;UID=RXCLERK;PWD=FEED2026") << QStringLiteral("feed2026")
        << QStringLiteral("DSN=S1;UID=RXCLERK;PWD=******");
    QTest::addRow("braced, closing brace doubled")
        << QStringLiteral("PWD={a;b}}c} rejected") << QStringLiteral("a;b}c") << QStringLiteral("PWD=****** rejected");
    QTest::addRow("percent-encoded in a URL") << QStringLiteral("ftp://u:p%40ss%20w@host/") << QStringLiteral("p@ss w")
                                              << QStringLiteral("ftp://u:******@host/");
    QTest::addRow("every occurrence") << QStringLiteral("x1 y x1") << QStringLiteral("x1")
                                      << QStringLiteral("****** y ******");
    QTest::addRow("empty secret changes nothing") << QStringLiteral("PWD=") << QString() << QStringLiteral("PWD=");
}

void TestSecretText::everySpellingOfThePasswordIsMasked()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(withSecretMasked(text, secret), masked);
    QVERIFY(!withSecretMasked(text, secret).contains(secret, Qt::CaseInsensitive) || secret.isEmpty());
}

TM_TEST_GUILESS_MAIN(TestSecretText)
#include "tst_SecretText.moc"
