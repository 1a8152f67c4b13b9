// The administrator's host check against the simulated host: everything passes on a host that is ready, and a
// fault names its own line. Faults are made without touching what other tests use at the same time: a wrong
// password is a settings change, a missing procedure or table lives in a throw-away library the test creates and
// drops as the database's superuser (through runuser, so run as root), a stopped FTP server is a port where none
// listens.
#include "rxbook/core/HostCheck.h"
#include "rxbook/core/UpdateCheck.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"
#include "shared/host/HostSystem.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/RecordingRelay.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

#include <algorithm>

namespace {

// A finding of the check by its name's start ("procedure LOCNAME", "data library" of any library).
const hostcheck::Finding* findingFor(const QList<hostcheck::Finding>& findings, const QString& check)
{
    for (const hostcheck::Finding& finding : findings) {
        // The match is anchored at the start, so "sign-on" does not pick up "FTP sign-on". When
        // several findings share a start, the first in the list wins.
        if (finding.check.startsWith(check))
            return &finding;
    }
    // Null means the check reported no such line, so callers test the pointer before reading
    // through it. The pointer leads into the caller's list and is valid only as long as that list.
    return nullptr;
}

// One text serves two purposes: it is what the tests search for expected or forbidden words, and
// it is the message printed when one of them fails.
QString report(const QList<hostcheck::Finding>& findings)
{
    QStringList lines;
    for (const hostcheck::Finding& finding : findings)
        lines << finding.line();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Lets a list of parameters be stored in a test data column and fetched again by QFETCH. It has to
// stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(hostcheck::Parameter)

class TestHostCheck : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;
    // Set only when superuser() returns false and not cleared by a later success, so read it right
    // after a failure.
    QString m_sqlError;

    QString psqlCommand() const
    {
        // ON_ERROR_STOP makes psql leave with a non-zero code at the first failing statement;
        // without it a broken script could still end with 0 and superuser() would report success.
        // -X keeps a personal psqlrc out, and -q -At leaves bare rows that leftQueues() can
        // compare.
        return QStringLiteral("runuser -u postgres -- psql -X -q -At -v ON_ERROR_STOP=1 -h %1 -p %2 -d %3")
            .arg(m_env.value(QStringLiteral("RXHOST_PG_SOCKET")), m_env.value(QStringLiteral("RXHOST_DB_PORT")),
                 m_env.value(QStringLiteral("RXHOST_DB_NAME")));
    }

    // Runs psql as the superuser with extra arguments and statements on standard input.
    bool superuser(const QString& statements, const QString& arguments = {}, QString* output = nullptr)
    {
        QProcess psql;
        // The command goes through a shell so that the extra arguments, given as one string, are
        // split into words.
        psql.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), psqlCommand() + QLatin1Char(' ') + arguments});
        psql.write(statements.toUtf8());
        // psql reads standard input until its end. Without closing the channel it would wait for
        // more and the call would run into the time limit.
        psql.closeWriteChannel();
        // A start that failed, a run longer than two minutes (120000 ms), a crash and a non-zero
        // exit code all count as failure.
        if (!psql.waitForFinished(120000) || psql.exitStatus() != QProcess::NormalExit || psql.exitCode() != 0) {
            // The process's own error text is added because standard error is empty when the shell
            // never started or the time ran out.
            m_sqlError = QString::fromUtf8(psql.readAllStandardError()) + psql.errorString();
            return false;
        }
        // The output is handed over only after success; on failure the caller's string stays as it
        // was.
        if (output)
            *output = QString::fromUtf8(psql.readAllStandardOutput());
        return true;
    }

    // Writes the connection settings the tests share. Tests that need more, such as TLS or an
    // old-form password, open the same path again afterwards and add to it.
    void writeSettings(const QString& iniPath, const QString& library, const QString& password)
    {
        IniFile ini(iniPath);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), library);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
        writePassword(ini, password);
    }

    // The check's throw-away queues still on the host.
    QString leftQueues()
    {
        QString output;
        // The pattern is looked up in all libraries, so a queue left in a throw-away library is
        // found as well as one in the regular library. A failed query returns a non-empty text, so
        // a comparison with an empty string fails and shows the reason instead of passing
        // unnoticed.
        if (!superuser(QStringLiteral("SELECT library || '/' || name FROM qsys2.tm_dtaq WHERE name LIKE 'TMCHK%';"), {},
                       &output))
            return QStringLiteral("psql failed: ") + m_sqlError;
        // psql ends each row with a newline. No rows give an empty string, which QCOMPARE takes as
        // equal to QString().
        return output.trimmed();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        // A failure in initTestCase keeps Qt Test from running the test functions, so none of them
        // gets halfway before runuser refuses.
        if (geteuid() != 0)
            QFAIL("These tests make a throw-away library as the database's superuser through runuser: run them as "
                  "root.");
    }

    void everyCheckPassesOnTheSimulatedHost()
    {
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        writeSettings(iniPath, m_env.library(), m_env.password());
        QStringList reported;
        // The machine's own shared office folder is judged by the test of that check below.
        hostcheck::Options options;
        // This path is never created, and a shared folder that does not exist passes its check.
        options.officeSharedFolder = dir.filePath(QStringLiteral("shared-office"));
        const auto findings = hostcheck::run(
            iniPath, [&](const hostcheck::Finding& finding) { reported << finding.line(); }, options);
        const QString text = report(findings);
        // The callback must have received the same lines in the same order as the returned list
        // holds.
        QCOMPARE(reported.join(QLatin1Char('\n')), text);
        for (const hostcheck::Finding& finding : findings)
            QVERIFY2(finding.passed, qPrintable(text));
        // That all findings passed says nothing about a check that was left out, so each expected
        // name must also be present.
        for (const QString& check :
             {QStringLiteral("ODBC data source"), QStringLiteral("sign-on"),
              QStringLiteral("host release and services"), QStringLiteral("data library"),
              QStringLiteral("procedure MULTIDRUGX"), QStringLiteral("procedure VFDEXPIREDT"),
              QStringLiteral("procedure LOCNAME"), QStringLiteral("data queue"), QStringLiteral("FTP sign-on"),
              QStringLiteral("FTP library folder"), QStringLiteral("FTP RCMD"), QStringLiteral("FTP template"),
              QStringLiteral("default printer"), QStringLiteral("LibreOffice's shared folder")})
            QVERIFY2(findingFor(findings, check), qPrintable(check + QStringLiteral(" missing in\n") + text));
        // The report is meant to be read and passed on, so the password must not appear in any
        // line of it.
        QVERIFY2(!text.contains(m_env.password()), qPrintable(text));
        // The data queue check works with a queue of its own and must have removed it by the time
        // run() returns.
        QCOMPARE(leftQueues(), QString());
    }

    void aFaultNamesItsLine_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("failing");          // the check that must fail
        QTest::addColumn<QStringList>("stillPassing"); // checks the fault must not touch
        QTest::addColumn<QString>("detail");           // part of the failing line

        QTest::addRow("a procedure dropped")
            << QStringLiteral("drop LOCNAME") << QStringLiteral("procedure LOCNAME")
            << QStringList{QStringLiteral("procedure MULTIDRUGX"), QStringLiteral("procedure VFDEXPIREDT"),
                           QStringLiteral("data library"), QStringLiteral("data queue")}
            << QStringLiteral("not found in library");
        QTest::addRow("a procedure with a short parameter")
            << QStringLiteral("short LOCNAME") << QStringLiteral("procedure LOCNAME")
            << QStringList{QStringLiteral("procedure MULTIDRUGX"), QStringLiteral("data library")}
            << QStringLiteral("parameter 2 is INOUT CHAR(100) instead of INOUT CHAR(256)");
        QTest::addRow("a table missing") << QStringLiteral("drop UFBBCMB") << QStringLiteral("data library")
                                         << QStringList{QStringLiteral("procedure LOCNAME"), QStringLiteral("sign-on")}
                                         << QStringLiteral("cannot read UFBBCMB");
        QTest::addRow("the customer table unreadable")
            << QStringLiteral("hide U4CSTMR") << QStringLiteral("data library")
            << QStringList{QStringLiteral("procedure LOCNAME"), QStringLiteral("sign-on")}
            << QStringLiteral("cannot read U4CSTMR");
        QTest::addRow("a library the host does not have")
            << QStringLiteral("no library") << QStringLiteral("data library")
            << QStringList{QStringLiteral("sign-on"), QStringLiteral("host release and services")}
            << QStringLiteral("does not exist on host");
        QTest::addRow("a wrong password")
            << QStringLiteral("wrong password") << QStringLiteral("sign-on")
            << QStringList{QStringLiteral("ODBC data source"), QStringLiteral("default printer")}
            << QStringLiteral("check User and the password");
        QTest::addRow("the FTP server stopped")
            << QStringLiteral("no FTP server") << QStringLiteral("FTP sign-on")
            << QStringList{QStringLiteral("sign-on"), QStringLiteral("procedure LOCNAME"), QStringLiteral("data queue")}
            << QStringLiteral("FTP server must run");
    }

    void aFaultNamesItsLine()
    {
        QFETCH(QString, fault);
        QFETCH(QString, failing);
        QFETCH(QStringList, stillPassing);
        QFETCH(QString, detail);

        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        QString library = m_env.library();
        QString password = m_env.password();
        hostcheck::Options options;

        // A library of the check's own, with the faulty object, dropped again whatever happens.
        QString scratch;
        auto dropScratch = qScopeGuard([&] {
            if (!scratch.isEmpty() &&
                !superuser(QStringLiteral("DROP SCHEMA %1 CASCADE; DELETE FROM qsys2.tm_parm_length WHERE "
                                          "specific_schema = '%1';")
                               .arg(scratch)))
                qWarning("could not drop the throw-away library %s: %s", qPrintable(scratch), qPrintable(m_sqlError));
        });
        QString afterGrants;
        if (fault.startsWith(QLatin1String("drop ")) || fault.startsWith(QLatin1String("short ")) ||
            fault.startsWith(QLatin1String("hide "))) {
            scratch =
                QStringLiteral("CHK%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
            const QString script =
                QDir(qEnvironmentVariable("TM_SOURCE_DIR")).filePath(QStringLiteral("host/db/library.sql"));
            QVERIFY2(superuser({}, QStringLiteral("-v lib=%1 -f %2").arg(scratch, script)), qPrintable(m_sqlError));
            QString change;
            const QString object = fault.section(QLatin1Char(' '), 1);
            if (fault.startsWith(QLatin1String("drop ")) && object == QLatin1String("LOCNAME"))
                change = QStringLiteral("DROP PROCEDURE %1.LOCNAME;").arg(scratch);
            else if (fault.startsWith(QLatin1String("drop ")))
                change = QStringLiteral("DROP TABLE %1.%2 CASCADE;").arg(scratch, object);
            else if (fault.startsWith(QLatin1String("hide ")))
                afterGrants = QStringLiteral(" REVOKE SELECT ON %1.%2 FROM rxhost_users;").arg(scratch, object);
            else
                change = QStringLiteral("UPDATE qsys2.tm_parm_length SET character_maximum_length = 100 WHERE "
                                        "specific_schema = '%1' AND specific_name = 'LOCNAME';")
                             .arg(scratch);
            QVERIFY2(superuser(change +
                               QStringLiteral(" GRANT USAGE ON SCHEMA %1 TO rxhost_users; GRANT SELECT ON ALL "
                                              "TABLES IN SCHEMA %1 TO rxhost_users; GRANT EXECUTE ON ALL "
                                              "ROUTINES IN SCHEMA %1 TO rxhost_users;")
                                   .arg(scratch) +
                               afterGrants),
                     qPrintable(m_sqlError));
            library = scratch;
        } else if (fault == QLatin1String("no library")) {
            library = QStringLiteral("NOSUCHLIB");
        } else if (fault == QLatin1String("wrong password")) {
            password += QStringLiteral("x");
        } else {
            // A port that was free a moment ago: nothing answers there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(m_env.address())));
            options.ftpPort = probe.serverPort();
            probe.close();
        }
        writeSettings(iniPath, library, password);

        const auto findings = hostcheck::run(iniPath, {}, options);
        const QString text = report(findings);
        const hostcheck::Finding* named = findingFor(findings, failing);
        QVERIFY2(named, qPrintable(text));
        QVERIFY2(!named->passed, qPrintable(text));
        QVERIFY2(named->detail.contains(detail), qPrintable(text));
        for (const QString& check : stillPassing) {
            const hostcheck::Finding* other = findingFor(findings, check);
            QVERIFY2(other && other->passed, qPrintable(check + QStringLiteral(" should pass in\n") + text));
        }
        QVERIFY2(!text.contains(password), qPrintable(text));
        // Only what was found: no advice about objects of a library that is not there, no driver to install
        // where the data source named like the host was found.
        QVERIFY2(!text.contains(QStringLiteral("create it there")) || fault.startsWith(QLatin1String("drop ")),
                 qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("must be installed")), qPrintable(text));
        QCOMPARE(leftQueues(), QString());
    }

    void theSummaryCountsWarningsApartFromFailures()
    {
        QCOMPARE(hostcheck::summaryLine(17, 1, 2), QStringLiteral("17 checks: 14 ok, 1 warning, 2 failed"));
        QCOMPARE(hostcheck::summaryLine(17, 0, 0), QStringLiteral("17 checks: 17 ok, 0 warnings, 0 failed"));
    }

    // Each refused sign-on counts towards disabling the profile: a wrong password goes out once, and neither a
    // second check nor the check's own FTP sign-on sends it again.
    void aRefusedPasswordIsSentOnceWhateverChecksFollow()
    {
        const auto refusals = [this] {
            QProcess job;
            job.start(QDir(qEnvironmentVariable("TM_SOURCE_DIR")).filePath(QStringLiteral("host/hostjob")),
                      {QStringLiteral("signons"), QStringLiteral("--user"), m_env.user(), QStringLiteral("--json")});
            job.waitForFinished(kEventWaitMs);
            return QString::fromUtf8(job.readAllStandardOutput()).count(QStringLiteral("wrong-password"));
        };
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        // A password of this run only: no refusal recorded by an earlier run counts.
        writeSettings(iniPath, m_env.library(),
                      QStringLiteral("W") + QUuid::createUuid().toString(QUuid::Id128).left(11));
        const qsizetype before = refusals();
        const QString first = report(hostcheck::run(iniPath, {}, {}));
        const auto second = hostcheck::run(iniPath, {}, {});
        QCOMPARE(refusals() - before, qsizetype(1));
        const hostcheck::Finding* signOn = findingFor(second, QStringLiteral("sign-on"));
        QVERIFY2(signOn && !signOn->passed, qPrintable(report(second)));
        QVERIFY2(signOn->detail.contains(QStringLiteral("not sent again")), qPrintable(report(second)));
        const hostcheck::Finding* ftp = findingFor(second, QStringLiteral("FTP sign-on"));
        QVERIFY2(ftp && !ftp->passed, qPrintable(report(second)));
    }

    void parametersAreComparedByModeTypeAndLength_data()
    {
        using hostcheck::Parameter;
        QTest::addColumn<QList<Parameter>>("found");
        QTest::addColumn<QString>("mismatch"); // part of the answer; empty: none

        // The rows rely on LOCNAME being the last expected procedure and having two parameters,
        // the second INOUT CHAR(256). A procedure appended to that list would change what they
        // test.
        const QList<Parameter> expected = hostcheck::expectedProcedures().last().parameters; // LOCNAME
        QTest::addRow("as expected") << expected << QString();
        // Each row alters its own copy, so expected stays as it was for the rows after it. Index 1
        // is the one the messages call parameter 2.
        QList<Parameter> spelled = expected;
        spelled[1].type = QStringLiteral("CHAR");
        QTest::addRow("CHAR is CHARACTER") << spelled << QString();
        QList<Parameter> varchar = expected;
        varchar[1].type = QStringLiteral("VARCHAR");
        QTest::addRow("VARCHAR is no CHAR") << varchar << QStringLiteral("parameter 2 is INOUT VARCHAR");
        QList<Parameter> input = expected;
        input[1].mode = QStringLiteral("IN");
        QTest::addRow("IN is no INOUT") << input << QStringLiteral("parameter 2 is IN CHAR(256)");
        // mid(0, 1) keeps only the first parameter, so a differing count is reported as such.
        QTest::addRow("one missing") << expected.mid(0, 1) << QStringLiteral("1 parameters instead of 2");
    }

    void sharedOfficeFolderOnlyItsOwnerReadsIsNamedWithItsRepair_data()
    {
        // Besides a path and the empty string there is a third value: "-" means the shared folder
        // is not created at all.
        QTest::addColumn<QString>("closed"); // below the folder, made 0700 (a file: 0600); empty: none
        QTest::addColumn<bool>("passes");
        QTest::addRow("all readable") << QString() << true;
        QTest::addRow("cache made by an office of root") << QStringLiteral("uno_packages/cache/uno_packages") << false;
        QTest::addRow("a file only its owner reads") << QStringLiteral("uno_packages/cache/registry.db") << false;
        QTest::addRow("no shared folder") << QStringLiteral("-") << true;
    }

    void sharedOfficeFolderOnlyItsOwnerReadsIsNamedWithItsRepair()
    {
        QFETCH(QString, closed);
        QFETCH(bool, passes);
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("libreoffice"));
        if (closed != QLatin1String("-")) {
            QVERIFY(QDir().mkpath(shared + QStringLiteral("/uno_packages/cache")));
            // The modes are set to 0755 explicitly because mkpath follows the umask; under a umask
            // of 077 even the row with everything readable would fail. The empty string stands for
            // the shared folder itself.
            for (const QString& folder :
                 {QString(), QStringLiteral("/uno_packages"), QStringLiteral("/uno_packages/cache")})
                QVERIFY(QFile::setPermissions(shared + folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                   QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                                   QFileDevice::ExeGroup));
        }
        if (!closed.isEmpty() && closed != QLatin1String("-")) {
            const QString path = shared + QLatin1Char('/') + closed;
            // The ending .db decides whether the closed entry is made as a file with 0600 or as a
            // folder with 0700.
            if (closed.endsWith(QLatin1String(".db"))) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            } else {
                QVERIFY(QDir().mkpath(path));
                QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner));
            }
        }
        // Called directly, without settings or a host. The tests run as root, which can open these
        // entries anyway, so the finding has to come from the permission bits and not from a
        // failed read.
        const hostcheck::Finding finding = hostcheck::checkOfficeSharedFolder(shared);
        QVERIFY2(finding.passed == passes, qPrintable(finding.line()));
        if (!passes) {
            QVERIFY2(finding.detail.contains(shared + QLatin1Char('/') + closed), qPrintable(finding.line()));
            // The repair must name the folder that was checked. The capital X gives search
            // permission to folders without making plain files executable.
            QVERIFY2(finding.detail.contains(QStringLiteral("chmod -R a+rX ") + shared), qPrintable(finding.line()));
            QVERIFY2(finding.detail.contains(QStringLiteral("breaks every LibreOffice")), qPrintable(finding.line()));
        }
    }

    // An old-form password not yet confirmed by a sign-on: the check says whether its conversion signs on, and
    // keeps the old form either way.
    void aConvertedPasswordIsCheckedAgainstTheHost_data()
    {
        QTest::addColumn<int>("storedWithOffset");
        QTest::addColumn<bool>("passes");
        QTest::addRow("offset as set") << int(kOldFormOffset) << true;
        // This row needs an offset that differs from kOldFormOffset, or the conversion would give
        // back the right password.
        QTest::addRow("another offset") << 17 << false;
    }

    void aConvertedPasswordIsCheckedAgainstTheHost()
    {
        QFETCH(int, storedWithOffset);
        QFETCH(bool, passes);
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        // The password is left empty here because the old form is written straight into the
        // settings below, without writePassword().
        writeSettings(iniPath, m_env.library(), QString());
        QString old = m_env.password();
        // Builds the old form: each character moves up by its position, counted from one, plus the
        // offset. With offset 17 an "a" (97) in first place becomes 97 + 1 + 17 = 115, and in
        // second place 116.
        for (qsizetype i = 0; i < old.size(); ++i)
            old[i] = QChar(static_cast<char16_t>(old.at(i).unicode() + i + 1 + storedWithOffset));
        {
            IniFile ini(iniPath);
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), old);
            // Together with the raw PWD entry this marks the stored password as old form, which is
            // what makes run() report a "password converted" line.
            ini.writeBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false);
        }
        hostcheck::Options options;
        options.officeSharedFolder = dir.filePath(QStringLiteral("shared-office"));
        const auto findings = hostcheck::run(iniPath, {}, options);
        const hostcheck::Finding* converted = findingFor(findings, QStringLiteral("password converted"));
        QVERIFY2(converted, qPrintable(report(findings)));
        QVERIFY2(converted->passed == passes, qPrintable(converted->line()));
        if (!passes)
            QVERIFY2(converted->detail.contains(QStringLiteral("OldFormOffset")), qPrintable(converted->line()));
        // Reads the settings anew from disk. The conversion must still be pending even in the row
        // where the sign-on succeeded, because the check only tries the password and does not
        // store it.
        QVERIFY(passwordConversionPending(IniFile(iniPath)));
    }

    void parametersAreComparedByModeTypeAndLength()
    {
        QFETCH(QList<hostcheck::Parameter>, found);
        QFETCH(QString, mismatch);
        // The expected list comes first and the found one second; the messages describe the found
        // one, as in "parameter 2 is IN CHAR(256)".
        const QString answer = hostcheck::parameterMismatch(hostcheck::expectedProcedures().last().parameters, found);
        // An empty answer means the lists agree. It needs its own comparison because contains()
        // with an empty string is true for any answer.
        if (mismatch.isEmpty())
            QCOMPARE(answer, QString());
        else
            QVERIFY2(answer.contains(mismatch), qPrintable(answer));
    }

    void tlsAndSenderLinesSayWhatWasUsed_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<bool>("hostCa");
        QTest::addColumn<QString>("senders");
        QTest::addColumn<QStringList>("expected"); // "<check>: <part of its line>"
        QTest::addColumn<bool>("allPass");

        QTest::addRow("off: not used, anyone may ask")
            << QStringLiteral("off") << false << QString()
            << QStringList{QStringLiteral("database TLS: ok, not used"), QStringLiteral("FTP TLS: ok, not used"),
                           QStringLiteral("server senders: warning, anyone may ask")}
            << true;
        QTest::addRow("required with the host's CA: used and verified")
            << QStringLiteral("required") << true << QStringLiteral("rxjob;rxops")
            << QStringList{QStringLiteral("database TLS: ok, used (TLSv1"),
                           QStringLiteral("FTP TLS: ok, offered by the host and used, its certificate and name "
                                          "verified, data connections protected"),
                           QStringLiteral("server senders: ok, only RXJOB, RXOPS")}
            << true;
        QTest::addRow("required with the system's store: the certificate did not verify")
            << QStringLiteral("required") << false << QString()
            << QStringList{QStringLiteral("sign-on: TLS: the certificate of the host's database did not verify"),
                           QStringLiteral("FTP TLS: TLS: the certificate of the FTP server")}
            << false;
    }

    void tlsAndSenderLinesSayWhatWasUsed()
    {
        QFETCH(QString, tls);
        QFETCH(bool, hostCa);
        QFETCH(QString, senders);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        writeSettings(iniPath, m_env.library(), m_env.password());
        {
            IniFile ini(iniPath);
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("TLS"), tls);
            if (hostCa)
                ini.writeString(QStringLiteral("Transfer"), QStringLiteral("TLSCAFile"),
                                m_env.value(QStringLiteral("RXHOST_TLS_CA")));
            ini.writeString(QStringLiteral("Server"), QStringLiteral("AllowedSenders"), senders);
        }
        const auto findings = hostcheck::run(iniPath, {});
        const QString text = report(findings);
        for (const QString& line : expected)
            QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral(" missing in\n") + text));
        const bool allPass = std::all_of(findings.begin(), findings.end(), [](const auto& f) { return f.passed; });
        QTEST(allPass, "allPass");
        // A warning passes, but counts apart from what is ok.
        const int warnings =
            int(std::count_if(findings.begin(), findings.end(), [](const auto& f) { return f.warning; }));
        QCOMPARE(warnings, senders.isEmpty() ? 1 : 0);
        QVERIFY2(!text.contains(m_env.password()), qPrintable(text));
    }

    // The FTP TLS line tells what happened, not what libcurl said on the way: a relay showing a certificate of the
    // host's own authority for another name fails the name check at the end; one that refuses PROT P leaves the
    // session encrypted but its transfers in clear. Both are failures that say what to do.
    void ftpTlsLineReportsWhatTheSessionGot_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("subjectAltName"); // of the relay's certificate; %1 is the relay's address
        QTest::addColumn<QString>("line");

        QTest::addRow("a certificate for another name: the name check fails")
            << QStringLiteral("required") << QStringLiteral("DNS:another-host.invalid")
            << QStringLiteral("FTP TLS: TLS: the certificate of the FTP server %1 did not verify");
        QTest::addRow("PROT P refused: encrypted, but transfers in clear")
            << QStringLiteral("offered") << QStringLiteral("IP:%1")
            << QStringLiteral("FTP TLS: the session was encrypted, but the host refused PROT P");
    }

    void ftpTlsLineReportsWhatTheSessionGot()
    {
        QFETCH(QString, tls);
        QFETCH(QString, subjectAltName);
        QFETCH(QString, line);
        const QString relayAddress = m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS"));
        QTemporaryDir dir;
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
        const auto stateBack = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
        QString error;
        const testcertificates::Pair certificate =
            testcertificates::signedBy(m_env.value(QStringLiteral("RXHOST_TLS_CA")), dir.path(),
                                       QStringLiteral("relay"), subjectAltName.arg(relayAddress), &error);
        QVERIFY2(!certificate.certificate.isEmpty(), qPrintable(error));
        RecordingRelay relay(relayAddress, m_env.address(), {hostcheck::kFtpPort}, RecordingRelay::Tls::OwnCertificate);
        relay.setCertificate(certificate.certificate, certificate.key);
        QVERIFY2(relay.startListening(&error), qPrintable(error));

        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        writeSettings(iniPath, m_env.library(), m_env.password());
        {
            IniFile ini(iniPath);
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), relayAddress);
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("TLS"), tls);
            ini.writeString(QStringLiteral("Transfer"), QStringLiteral("TLSCAFile"),
                            m_env.value(QStringLiteral("RXHOST_TLS_CA")));
        }
        const auto findings = hostcheck::run(iniPath, {});
        const hostcheck::Finding* ftpTls = findingFor(findings, QStringLiteral("FTP TLS"));
        QVERIFY(ftpTls);
        QVERIFY2(!ftpTls->passed, qPrintable(ftpTls->line()));
        QVERIFY2(ftpTls->line().startsWith(line.arg(relayAddress)), qPrintable(ftpTls->line()));
        QVERIFY2(ftpTls->detail.contains(QLatin1String("then check again")) ||
                     ftpTls->detail.contains(QLatin1String("assign the host a certificate")),
                 qPrintable(ftpTls->line()));
    }

    // The update host is another host with a TLS setting of its own; its line says what that setting does.
    void updateHostTlsLineSaysWhatItsOwnSettingDoes_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("passed");
        QTest::addRow("off: the password in clear, and what to set")
            << QStringLiteral("off") << QStringLiteral("update host TLS: ok, not used (TLS=off in section Update")
            << true;
        QTest::addRow("required with the host's CA: used and verified")
            << QStringLiteral("required")
            << QStringLiteral("update host TLS: ok, offered by the host and used, its certificate and name verified")
            << true;
        QTest::addRow("required, unreadable CA file: fails") << QStringLiteral("required-unreadable")
                                                             << QStringLiteral("update host TLS: The certificate "
                                                                               "authority file")
                                                             << false;
    }

    void updateHostTlsLineSaysWhatItsOwnSettingDoes()
    {
        QFETCH(QString, tls);
        QFETCH(QString, line);
        QFETCH(bool, passed);
        QTemporaryDir dir;
        const QString iniPath = dir.filePath(QStringLiteral("VIZADOZ.INI"));
        writeSettings(iniPath, m_env.library(), m_env.password());
        const QString updatePath = UpdateSettings::fileName(dir.path());
        UpdateSettings update;
        update.host = m_env.address();
        update.user = m_env.value(QStringLiteral("RXHOST_UPDATE_USER"));
        update.password = m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD"));
        update.write(updatePath);
        {
            IniFile ini(updatePath);
            ini.writeString(UpdateSettings::kSection, QStringLiteral("TLS"), tls.section(QLatin1Char('-'), 0, 0));
            ini.writeString(UpdateSettings::kSection, QStringLiteral("TLSCAFile"),
                            tls.endsWith(QLatin1String("unreadable")) ? dir.filePath(QStringLiteral("gone.pem"))
                                                                      : m_env.value(QStringLiteral("RXHOST_TLS_CA")));
        }
        hostcheck::Options options;
        options.updateSettingsPath = updatePath;
        const auto findings = hostcheck::run(iniPath, {}, options);
        const hostcheck::Finding* updateTls = findingFor(findings, QStringLiteral("update host TLS"));
        QVERIFY2(updateTls, qPrintable(report(findings)));
        QVERIFY2(updateTls->line().startsWith(line), qPrintable(updateTls->line()));
        QCOMPARE(updateTls->passed, passed);
        QVERIFY(!updateTls->line().contains(update.password));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// below it.
TM_TEST_GUILESS_MAIN(TestHostCheck)
#include "tst_HostCheck.moc"
