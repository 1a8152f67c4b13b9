// rxbook --check-host as an administrator runs it: from a program folder, without a display.
#include "support/HostEnv.h"
#include "support/ProgramFolder.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The check's own waits are bounded far below this; it only catches a program that hangs.
constexpr int kRunTimeoutMs = 600000;
} // namespace

class TestCheckHost : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void checkHostAnswersOneLinePerCheck_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // a line of the output, from its start

        QTest::addRow("a ready host") << QString() << 0 << QStringLiteral("procedure LOCNAME: ok");
        QTest::addRow("a wrong password") << QStringLiteral("wrong") << 1 << QStringLiteral("sign-on: ");
    }

    void checkHostAnswersOneLinePerCheck()
    {
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, line);

        QTemporaryDir folder;
        const QString problem = programfolder::prepare(
            folder.path(), QStringLiteral(RXBOOK_EXECUTABLE),
            {m_env.address(), m_env.library(), m_env.user(), password.isEmpty() ? m_env.password() : password});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcess rxbook;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display of any kind: the check must not need one.
        for (const QString& name :
             {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")})
            env.remove(name);
        rxbook.setProcessEnvironment(env);
        rxbook.start(folder.filePath(QStringLiteral("rxbook")), {QStringLiteral("--check-host")});
        QVERIFY(rxbook.waitForFinished(kRunTimeoutMs));
        const QString output = QString::fromLocal8Bit(rxbook.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(rxbook.readAllStandardError());
        QCOMPARE(rxbook.exitStatus(), QProcess::NormalExit);
        QVERIFY2(rxbook.exitCode() == exitCode, qPrintable(output + errors));
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(line); }),
                 qPrintable(output));
        // settings, data source, sign-on, database TLS, release, tables, three procedures, queue, FTP TLS, four FTP
        // steps, update host TLS, server senders, printer, LibreOffice's shared folder
        QVERIFY2(lines.size() == 19, qPrintable(output));
        QVERIFY2(lines.first().startsWith(QStringLiteral("settings: ok")), qPrintable(output));
        QVERIFY2(lines.at(lines.size() - 2).startsWith(QStringLiteral("default printer: ")), qPrintable(output));
        QVERIFY2(lines.last().startsWith(QStringLiteral("LibreOffice's shared folder: ")), qPrintable(output));
        QVERIFY2(!output.contains(m_env.password()), qPrintable(output));
        qInfo("%s", qPrintable(output));
    }
};

TM_TEST_GUILESS_MAIN(TestCheckHost)
#include "tst_CheckHost.moc"
