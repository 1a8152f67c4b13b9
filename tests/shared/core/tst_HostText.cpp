/*
 * Pins down three small text helpers with tables of input and expected output: numbers as display
 * text, trimming of padding, and bracing of connection-string values. Each test function runs once
 * per row of the _data function of the same name.
 */
#include "shared/core/HostText.h"
#include "support/TestMain.h"

#include <QTest>

// How host numbers and padded host text read, and the one brace rule of connection-string values.
class TestHostText : public QObject
{
    Q_OBJECT

private slots:
    void numbersReadAsTheUserReadsThem_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("double") << QVariant(501010.0) << QStringLiteral("501010");
        // Zeros after the point go even when the number arrives as text.
        QTest::addRow("decimal as text") << QVariant(QStringLiteral("1001.000")) << QStringLiteral("1001");
        QTest::addRow("integer") << QVariant(7) << QStringLiteral("7");
        QTest::addRow("fraction kept") << QVariant(2.5) << QStringLiteral("2.5");
        QTest::addRow("text trimmed") << QVariant(QStringLiteral(" A1 ")) << QStringLiteral("A1");
        // A null value reads as empty text, not as "0".
        QTest::addRow("null") << QVariant() << QString();
    }

    void numbersReadAsTheUserReadsThem()
    {
        QFETCH(QVariant, value);
        QTEST(hosttext::numberText(value), "text");
    }

    void paddingAndControlsAreTrimmedAtBothEnds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::addRow("blanks") << QStringLiteral("  ACME  ") << QStringLiteral("ACME");
        // The NULs are appended one by one as characters, so that they are really part of the
        // string.
        QTest::addRow("nul padding") << QStringLiteral("ACME") + QChar(0) + QChar(0) << QStringLiteral("ACME");
        // The literal is split because "\x01B" would be read as one longer hex escape. The control
        // between the letters stays; only the ends are trimmed.
        QTest::addRow("inner kept") << QStringLiteral("\tA\x01"
                                                      "B\r\n")
                                    << QStringLiteral("A\x01"
                                                      "B");
        // Nothing is left when the text is all padding.
        QTest::addRow("only controls") << QStringLiteral("\x1f ") << QString();
    }

    void paddingAndControlsAreTrimmedAtBothEnds()
    {
        QFETCH(QString, text);
        QTEST(hosttext::trimmedOfControls(text), "trimmed");
    }

    void bracedValuesDoubleClosingBraces_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("braced");
        // Braces are added even where the value does not need them.
        QTest::addRow("plain") << QStringLiteral("pass") << QStringLiteral("{pass}");
        QTest::addRow("closing brace") << QStringLiteral("pa}ss") << QStringLiteral("{pa}}ss}");
        QTest::addRow("attribute inside") << QStringLiteral("x;UID=root") << QStringLiteral("{x;UID=root}");
        // Empty text still gives a pair of braces.
        QTest::addRow("empty") << QString() << QStringLiteral("{}");
    }

    void bracedValuesDoubleClosingBraces()
    {
        QFETCH(QString, value);
        QTEST(hosttext::odbcBraced(value), "braced");
    }
};

TM_TEST_GUILESS_MAIN(TestHostText)
#include "tst_HostText.moc"
