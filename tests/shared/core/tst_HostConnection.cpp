#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/ftp/HostFtpJob.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Mode = TransportSecurity::Mode;

// The host connection as both programs read it from section Transfer: defaults, values that cannot be used,
// the problems named with their keys, and the FTP job every host transfer starts from.
class TestHostConnection : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    const QString kWhatToDo = QStringLiteral("enter it in File, Setup");

    // A settings file holding `values` (key=value of section Transfer) and nothing else.
    QString settingsWith(const QStringList& values)
    {
        const QString path = m_dir.filePath(QStringLiteral("VIZADOZ.INI"));
        QFile::remove(path);
        IniFile ini(path);
        for (const QString& value : values)
            ini.writeString(QStringLiteral("Transfer"), value.section(QLatin1Char('='), 0, 0),
                            value.section(QLatin1Char('='), 1));
        return path;
    }

    static QStringList keysOf(const QList<HostConnection::Problem>& problems)
    {
        QStringList keys;
        for (const auto& problem : problems)
            keys << problem.key;
        return keys;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void problemsNameTheirKeyAndWhatToDo_data()
    {
        const QString complete =
            QStringLiteral("Host=AS400A;DataLib=COUDATA;User=RXCLERK;PWD=") + encryptPassword(QStringLiteral("secret"));
        QTest::addColumn<QString>("values"); // ';' between key=value pairs
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("named"); // part of the first problem's text

        QTest::addRow("complete") << complete << QStringList() << QString();
        QTest::addRow("nothing set") << QString()
                                     << QStringList{QStringLiteral("Host"), QStringLiteral("DataLib"),
                                                    QStringLiteral("User"), QStringLiteral("PWD")}
                                     << QStringLiteral("No host is set (Host in section Transfer of ");
        QTest::addRow("blank host") << complete + QStringLiteral(";Host=  ") << QStringList{QStringLiteral("Host")}
                                    << QStringLiteral("No host is set (Host in section Transfer");
        QTest::addRow("no password") << complete + QStringLiteral(";PWD=") << QStringList{QStringLiteral("PWD")}
                                     << QStringLiteral("No password is set (PWD in section Transfer");
        QTest::addRow("unknown TLS value")
            << complete + QStringLiteral(";TLS=maybe") << QStringList{QStringLiteral("TLS")}
            << QStringLiteral("The setting TLS=maybe in section Transfer of ");
        QTest::addRow("unreadable CA file while TLS is used")
            << complete + QStringLiteral(";TLS=required;TLSCAFile=nowhere.pem")
            << QStringList{QStringLiteral("TLSCAFile")}
            << QStringLiteral("(setting TLSCAFile in section Transfer) cannot be read");
        QTest::addRow("unreadable CA file with TLS off")
            << complete + QStringLiteral(";TLS=off;TLSCAFile=nowhere.pem") << QStringList() << QString();
        QTest::addRow("missing user and a bad TLS value, in that order")
            << complete + QStringLiteral(";User=;TLS=yes") << QStringList{QStringLiteral("User"), QStringLiteral("TLS")}
            << QStringLiteral("No host user is set (User in section Transfer");
    }

    void problemsNameTheirKeyAndWhatToDo()
    {
        QFETCH(QString, values);
        QFETCH(QStringList, keys);
        QFETCH(QString, named);
        const QString path = settingsWith(values.split(QLatin1Char(';'), Qt::SkipEmptyParts));
        const HostConnection connection = HostConnection::read(path);
        const QList<HostConnection::Problem> problems = connection.problems(kWhatToDo);
        QCOMPARE(keysOf(problems), keys);
        // Fail closed: a TLS problem is a security that refuses every connection, never one in clear.
        QCOMPARE(connection.security.usable(),
                 !keys.contains(QStringLiteral("TLS")) && !keys.contains(QStringLiteral("TLSCAFile")));
        if (!connection.security.usable())
            QCOMPARE(connection.security.mode, Mode::Required);
        if (problems.isEmpty())
            return;
        QVERIFY2(problems.first().text.contains(named), qPrintable(problems.first().text));
        for (const auto& problem : problems) {
            QVERIFY2(problem.text.contains(problem.key), qPrintable(problem.text));
            // The TLS texts say themselves what to do; the others end with what the caller asks.
            if (!problem.key.startsWith(QStringLiteral("TLS")))
                QVERIFY2(problem.text.contains(path) && problem.text.contains(kWhatToDo), qPrintable(problem.text));
        }
    }

    // Unset keys read as empty and TLS as off; the password is read as typed.
    void defaultsAndValuesAreReadAsStored()
    {
        const HostConnection none = HostConnection::read(settingsWith({}));
        QVERIFY(none.host.isEmpty() && none.library.isEmpty() && none.user.isEmpty() && none.password.isEmpty());
        QCOMPARE(none.security.mode, Mode::Off);
        QVERIFY(none.security.usable());

        const HostConnection read = HostConnection::read(settingsWith(
            {QStringLiteral("Host=AS400A"), QStringLiteral("DataLib=CO8DATA"), QStringLiteral("User=RxClerk"),
             QStringLiteral("PWD=") + encryptPassword(QStringLiteral("p w")), QStringLiteral("TLS=Offered")}));
        QCOMPARE(read.host, QStringLiteral("AS400A"));
        QCOMPARE(read.library, QStringLiteral("CO8DATA"));
        QCOMPARE(read.user, QStringLiteral("RxClerk"));
        QCOMPARE(read.password, QStringLiteral("p w"));
        QCOMPARE(read.security.mode, Mode::Offered);
    }

    // What the station setup writes reads back the same; what a setup dialog writes leaves the TLS keys alone.
    void writtenValuesReadBackAndTheSignonLeavesTls()
    {
        const QString path = settingsWith({QStringLiteral("TLS=maybe")});
        HostConnection signon;
        signon.host = QStringLiteral("AS400B");
        signon.library = QStringLiteral("COUDATA");
        signon.user = QStringLiteral("RXSRV");
        signon.password = QStringLiteral("secret");
        {
            IniFile ini(path);
            signon.writeSignon(ini);
        }
        HostConnection back = HostConnection::read(path);
        QCOMPARE(back.password, signon.password);
        QCOMPARE(IniFile(path).readString(QStringLiteral("Transfer"), QStringLiteral("TLS"), QString()),
                 QStringLiteral("maybe"));
        QVERIFY(!back.security.usable());

        signon.security.mode = Mode::Required;
        {
            IniFile ini(path);
            signon.write(ini);
        }
        back = HostConnection::read(path);
        QCOMPARE(back.host, signon.host);
        QCOMPARE(back.library, signon.library);
        QCOMPARE(back.user, signon.user);
        QCOMPARE(back.password, signon.password);
        QCOMPARE(back.security.mode, Mode::Required);
        QVERIFY(back.problems(kWhatToDo).isEmpty());
    }

    // Every FTP job to the host starts from the connection: its sign-on, its TLS, the library's folder and the
    // default bounds; nothing else is sent until the caller adds it.
    void theHostFtpJobCarriesTheConnection()
    {
        HostConnection connection;
        connection.host = QStringLiteral("AS400A");
        connection.library = QStringLiteral("CO8DATA");
        connection.user = QStringLiteral("RXCLERK");
        connection.password = QStringLiteral("secret");
        connection.security.mode = Mode::Offered;
        connection.security.caFile = QStringLiteral("/etc/rx/host-ca.pem");
        const FtpJob job = hostFtpJob(connection);
        QCOMPARE(job.host, connection.host);
        QCOMPARE(job.user, connection.user);
        QCOMPARE(job.password, connection.password);
        QCOMPARE(job.security.mode, Mode::Offered);
        QCOMPARE(job.security.caFile, connection.security.caFile);
        QCOMPARE(job.directory, QStringLiteral("/QSYS.LIB/CO8DATA.LIB"));
        QCOMPARE(job.port, 21);
        QCOMPARE(job.maxFileBytes, FtpJob::kDefaultMaxFileMegabytes * FtpJob::kBytesPerMegabyte);
        QVERIFY(job.commands.isEmpty() && job.remoteFile.isEmpty());
    }
};

TM_TEST_GUILESS_MAIN(TestHostConnection)
#include "tst_HostConnection.moc"
