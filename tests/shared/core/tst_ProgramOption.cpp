#include "shared/core/ProgramOption.h"
#include "shared/core/VersionInfo.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using programoption::Option;

// "--help" and "--version": which word asks for which, and the built programs answering them without a display.
class TestProgramOption : public QObject
{
    Q_OBJECT

private slots:
    void findTakesTheFirstOption_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("expected");
        QTest::addRow("none") << QStringList() << int(Option::None);
        QTest::addRow("invoice key") << QStringList{QStringLiteral("000123400056780000220200115")} << int(Option::None);
        QTest::addRow("help") << QStringList{QStringLiteral("--help")} << int(Option::Help);
        QTest::addRow("version after a key")
            << QStringList{QStringLiteral("KEY"), QStringLiteral("--version")} << int(Option::Version);
        QTest::addRow("the first of both")
            << QStringList{QStringLiteral("--version"), QStringLiteral("--help")} << int(Option::Version);
        QTest::addRow("one dash is no option") << QStringList{QStringLiteral("-help")} << int(Option::None);
        QTest::addRow("case counts") << QStringList{QStringLiteral("--HELP")} << int(Option::None);
        QTest::addRow("no abbreviation") << QStringList{QStringLiteral("--vers")} << int(Option::None);
    }

    void findTakesTheFirstOption()
    {
        QFETCH(QStringList, words);
        QFETCH(int, expected);
        QCOMPARE(int(programoption::find(words)), expected);
    }

    void builtProgramsAnswerWithoutADisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("answer"); // a regular expression the whole standard output must match
        const QString version = QStringLiteral("\\d+(\\.\\d+)+\\n");
        QTest::addRow("rxbook --version")
            << "rxbook/rxbook" << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("rxbook ") + version;
        QTest::addRow("Queuewarden --version") << "queuewarden/Queuewarden" << QStringList{QStringLiteral("--version")}
                                               << 0 << QStringLiteral("Queuewarden ") + version;
        QTest::addRow("rxbook --help") << "rxbook/rxbook" << QStringList{QStringLiteral("--help")} << 0
                                       << QStringLiteral("Usage: rxbook .*settings file  %DIR%/VIZADOZ.INI\\n.*"
                                                         "RXBOOK_MESSAGE_SECONDS.*Exit status.*");
        QTest::addRow("Queuewarden --help") << "queuewarden/Queuewarden" << QStringList{QStringLiteral("--help")} << 0
                                            << QStringLiteral("Usage: Queuewarden .*settings file  %DIR%/VIZADOZ.INI\\n"
                                                              ".*log file       %STATE%/Tillmark/Voza/"
                                                              "Queuewarden.log\\n.*");
        // The key's check comes first: a refused parameter is refused whatever follows it.
        QTest::addRow("rxbook refuses a toolkit option before --version")
            << "rxbook/rxbook"
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")} << 1
            << QString();
    }

    void builtProgramsAnswerWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, answer);
        const QString buildDir = qEnvironmentVariable("TM_BUILD_DIR");
        QVERIFY2(!buildDir.isEmpty(), "TM_BUILD_DIR is not set; run this test through ctest");
        const QString path = buildDir + QLatin1Char('/') + program;

        QTemporaryDir state;
        QVERIFY(state.isValid());
        // No display of any kind: a program that made its window here would end with an error instead.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(path, arguments);
        QVERIFY2(run.waitForFinished(60000), qPrintable(run.errorString()));
        const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == exitCode, qPrintable(out + err));
        if (exitCode != 0)
            return;
        QCOMPARE(err, QString());
        const QString dir = QFileInfo(path).absolutePath();
        const QRegularExpression expected(
            QRegularExpression::anchoredPattern(
                QString(answer)
                    .replace(QStringLiteral("%DIR%"), QRegularExpression::escape(dir))
                    .replace(QStringLiteral("%STATE%"), QRegularExpression::escape(state.path()))),
            QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(expected.match(out).hasMatch(), qPrintable(out));
        // The version is the one in the program's version block.
        if (arguments == QStringList{QStringLiteral("--version")}) {
            VersionInfo info;
            QVERIFY(readVersionInfo(path, info));
            QVERIFY2(out.endsWith(QLatin1Char(' ') + info.fileVersion + QLatin1Char('\n')), qPrintable(out));
        }
    }
};

TM_TEST_GUILESS_MAIN(TestProgramOption)
#include "tst_ProgramOption.moc"
