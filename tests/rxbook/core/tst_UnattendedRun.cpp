/*
 * Checks two decisions an unattended run takes from its environment: whether the toolkit needs its
 * offscreen platform, and how many seconds a message box stays. The test builds an environment
 * from each row instead of using the real one, so the results do not depend on the machine. In the
 * seconds column 0 means no waiting and -1 a box that waits for the user.
 */
#include "rxbook/core/UnattendedRun.h"
#include "support/TestMain.h"

#include <QTest>

// Where nobody could see a box, an unattended run never waits for one.
class TestUnattendedRun : public QObject
{
    Q_OBJECT

private slots:
    void boxesWaitOnlyWhereSomeoneCanSeeThem_data()
    {
        QTest::addColumn<QStringList>("variables"); // NAME=value
        QTest::addColumn<bool>("offscreen");
        QTest::addColumn<QString>("platform"); // the one the toolkit then runs on
        QTest::addColumn<int>("seconds");
        QTest::addRow("no display at all") << QStringList() << true << QStringLiteral("offscreen") << 0;
        QTest::addRow("empty display") << QStringList{QStringLiteral("DISPLAY=")} << true << QStringLiteral("offscreen")
                                       << 0;
        QTest::addRow("X display") << QStringList{QStringLiteral("DISPLAY=:0")} << false << QStringLiteral("xcb") << -1;
        QTest::addRow("Wayland display") << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-0")} << false
                                         << QStringLiteral("wayland") << -1;
        // The offscreen platform is already chosen, so it need not be forced; the box still does
        // not wait, because the platform in use decides.
        QTest::addRow("platform named") << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} << false
                                        << QStringLiteral("offscreen") << 0;
        QTest::addRow("setting wins on no screen")
            << QStringList{QStringLiteral("RXBOOK_MESSAGE_SECONDS=10")} << true << QStringLiteral("offscreen") << 10;
        QTest::addRow("setting wins on a screen")
            << QStringList{QStringLiteral("DISPLAY=:0"), QStringLiteral("RXBOOK_MESSAGE_SECONDS=0")} << false
            << QStringLiteral("xcb") << 0;
        // A setting that is no number is ignored: soon on a screen gives -1, as without the
        // setting.
        QTest::addRow("unreadable setting")
            << QStringList{QStringLiteral("DISPLAY=:0"), QStringLiteral("RXBOOK_MESSAGE_SECONDS=soon")} << false
            << QStringLiteral("xcb") << -1;
    }

    void boxesWaitOnlyWhereSomeoneCanSeeThem()
    {
        QFETCH(QStringList, variables);
        QFETCH(bool, offscreen);
        QFETCH(QString, platform);
        QFETCH(int, seconds);
        QProcessEnvironment environment;
        // Splits at the first equals sign; DISPLAY= becomes a variable that is set but empty.
        for (const QString& variable : variables)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        QCOMPARE(unattendedrun::needsOffscreenPlatform(environment), offscreen);
        QCOMPARE(unattendedrun::messageSeconds(environment, platform), seconds);
    }
};

TM_TEST_GUILESS_MAIN(TestUnattendedRun)
#include "tst_UnattendedRun.moc"
