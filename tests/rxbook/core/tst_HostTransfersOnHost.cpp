/*
 * Holds FTP conversations with the simulated host and checks what reaches the log, the dialogs and
 * the disk. Each test builds its own Fixture: makeFixture writes the connection settings to an INI
 * file in a temporary folder, creates a HostTransfers on it and collects its log signals; the test
 * then signs on or fetches a template and reads the outcome back. The host environment is shared
 * by all tests and required once, in initTestCase. Expected contents and recorded commands are
 * read straight from the host's files, so these must be reachable from where the tests run.
 */
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/PrinterSettings.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/host/HostState.h"
#include "support/EventWait.h"
#include "support/HostEnv.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// The printer's FTP conversations with the simulated host, as the log list shows them.
class TestHostTransfersOnHost : public QObject
{
    Q_OBJECT

public:
    // Members are destroyed in reverse order, so login goes first, while the dialogs given to it,
    // the log its signals fill and the folder with its INI file still exist. Keep login last.
    struct Fixture
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        QStringList log;
        std::unique_ptr<HostTransfers> login;

        QString iniPath() const { return dir.filePath(QStringLiteral("VIZADOZ.INI")); }
        // Names a folder without creating it. Tests that want an older workbook there make it
        // themselves, and others check whether the fetch made it.
        QString outDir() const { return dir.filePath(QStringLiteral("Documents")); }
        // No separator is needed: sent entries such as "QUIT\r\n" carry their own line end, so a
        // search for a line with its \r\n still matches in the joined text.
        QString joinedLog() const { return log.join(QString()); }
    };

private:
    HostEnv m_env;

    // Writes the values as they come, which is how the failure tests get a wrong password or an
    // unusable name into the settings. The INI file is filled before HostTransfers is built on its
    // path. An empty programFile falls back to a path in the temporary folder, where no such file
    // is created.
    std::unique_ptr<Fixture> makeFixture(const QString& host, const QString& library, const QString& user,
                                         const QString& password, const QString& programFile = QString())
    {
        auto f = std::make_unique<Fixture>();
        IniFile ini(f->iniPath());
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), host);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), library);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), user);
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptPassword(password));
        ini.writeBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
        // hostState() is not part of the fixture, so each call sets the name anew instead of
        // relying on what an earlier test left there.
        hostState().setSystemName(host);
        // The handlers below keep the plain pointer because f itself is moved out to the caller.
        // The Fixture stays at the same address, so the pointer remains good for as long as the
        // fixture lives.
        Fixture* raw = f.get();
        f->login = std::make_unique<HostTransfers>(
            f->iniPath(), programFile.isEmpty() ? f->dir.filePath(QStringLiteral("rxbook")) : programFile, f->dialogs);
        connect(f->login.get(), &HostTransfers::logEntry, this, [raw](const QString& e) { raw->log << e; });
        // Emptying the list here lets a test plant an entry beforehand and see from its absence
        // that a fetch began the log afresh.
        connect(f->login.get(), &HostTransfers::logCleared, this, [raw] { raw->log.clear(); });
        return f;
    }

    std::unique_ptr<Fixture> hostFixture(const QString& programFile = QString())
    {
        return makeFixture(m_env.address(), m_env.library(), m_env.user(), m_env.password(), programFile);
    }

    // Follows the IBM i naming of objects in a library: COUDATA and TYLAN.xlsx give the FTP root
    // followed by /QSYS.LIB/COUDATA.LIB/TYLAN.xlsx. Tests read the expected bytes from there, and
    // the size limit test puts a template of its own there.
    QString hostFile(const QString& library, const QString& name) const
    {
        return m_env.value(QStringLiteral("RXHOST_FTP_ROOT")) + QStringLiteral("/QSYS.LIB/") + library +
               QStringLiteral(".LIB/") + name;
    }

    // The host commands recorded for a program path (unique per test run).
    QStringList recordedCommandsContaining(const QString& marker) const
    {
        QFile f(m_env.value(QStringLiteral("RXHOST_FTP_LOG")));
        // A log that cannot be opened gives an empty list, so the caller's check on the number of
        // commands fails instead of passing unnoticed.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList commands;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray& line : lines) {
            // Each line is parsed as a JSON object of its own. The empty piece after the last
            // newline, like a line that does not parse, gives an empty object; its command is then
            // empty and cannot contain the marker.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString command = o.value(QStringLiteral("command")).toString();
            if (command.contains(marker))
                commands << command + QStringLiteral(" -> ") + o.value(QStringLiteral("reply")).toString();
        }
        return commands;
    }

private slots:
    // Qt Test calls this slot once before the tests; a failure or skip in it keeps them from
    // running.
    void initTestCase() { REQUIRE_HOST(m_env); }

    void startupLoginSendsLibraryListAndRegistration()
    {
        // Eight characters of a fresh UUID tell this registration from those of earlier runs in
        // the host's command log. They go into the program path beside a quote and a space, so the
        // same path also exercises the quoting.
        const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        const QString program = QStringLiteral("/opt/o'neil %1/rxbook").arg(marker);
        auto f = hostFixture(program);
        f->login->signOn();

        QVERIFY2(f->dialogs.messages.isEmpty(), qPrintable(f->dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(f->dialogs.setups, 0);
        const QString registration =
            QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH('/opt/o''neil %2/rxbook') VERSION(V2)\r\n")
                .arg(m_env.user(), marker);
        // The sent lines in order, each a log entry of its own with its line end; the password masked.
        const QStringList sent = {QStringLiteral("USER %1\r\n").arg(m_env.user()),
                                  QStringLiteral("PASS ******"),
                                  QStringLiteral("CWD /QSYS.LIB/%1.LIB\r\n").arg(m_env.library()),
                                  QStringLiteral("RCMD UASETLIBL COMPANY(U)\r\n"),
                                  registration,
                                  QStringLiteral("QUIT\r\n")};
        // Each search starts one entry after the previous match, which proves the order while
        // letting replies lie in between: with USER found at 1, PASS is looked for from 2 on.
        // indexOf compares whole entries, so the masked password has to be an entry by itself.
        qsizetype at = 0;
        for (const QString& line : sent) {
            const qsizetype found = f->log.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing %1 in:\n%2").arg(line, f->joinedLog())));
            at = found + 1;
        }
        // The ordered search would not notice an additional entry with the password in clear, so
        // the whole log is searched for it.
        QVERIFY(!f->joinedLog().contains(m_env.password()));
        // 220 is the FTP greeting: the host's replies are logged too, from the very first one.
        QVERIFY(f->log.first().startsWith(QLatin1String("220")));
        QVERIFY(f->joinedLog().contains(QLatin1String("250 Command SETRXBOOK successful.")));
        // The host took the quoted path back to the one with a single quote.
        const QStringList recorded = recordedCommandsContaining(marker);
        // Exactly one match: the registration went out once, and the marker came through the
        // quoting intact.
        QCOMPARE(recorded.size(), 1);
        QVERIFY2(recorded.first().endsWith(QLatin1String("250 Command SETRXBOOK successful.")),
                 qPrintable(recorded.first()));
    }

    void startupLoginFailuresShowTheHostsTextOnly_data()
    {
        QTest::addColumn<QString>("library");
        // An empty cell stands for the host's valid password, which the test fills in, so that the
        // row fails for its library alone.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::addRow("refused login") << QStringLiteral("COUDATA") << QStringLiteral("wrong")
                                       << QStringLiteral("rejected");
        // A library of two characters: no such directory on the host, so neither command goes out.
        QTest::addRow("short library") << QStringLiteral("CO") << QString() << QStringLiteral("550");
    }

    void startupLoginFailuresShowTheHostsTextOnly()
    {
        QFETCH(QString, library);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        auto f = makeFixture(m_env.address(), library, m_env.user(), password.isEmpty() ? m_env.password() : password);
        f->login->signOn();
        QCOMPARE(f->dialogs.messages.size(), 1);
        QVERIFY2(f->dialogs.messages.first().contains(expected), qPrintable(f->dialogs.messages.first()));
        // Even the rejected login opens no setup from the sign-on; the message is all the user
        // gets.
        QCOMPARE(f->dialogs.setups, 0);
        // The library list and the registration both travel as RCMD, so this one check covers the
        // two.
        QVERIFY(!f->joinedLog().contains(QLatin1String("RCMD")));
    }

    // The rows use characters that would reach beyond their own setting. With the user X)
    // PCPATH('/evil') the registration line would read USER(X) PCPATH('/evil')) and so on, the
    // parenthesis ending USER early and the rest counting as a further parameter. Each row spoils
    // one setting and takes the other two from the host environment, so the expected text can only
    // concern that one.
    void settingsThatAreNoIbmiNamesAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        const QString host = m_env.address();
        const QString library = m_env.library();
        const QString user = m_env.user();
        QTest::addRow("user closing the command") << host << library << QStringLiteral("X) PCPATH('/evil')")
                                                  << QStringLiteral("not a valid IBM i user profile name");
        QTest::addRow("library adding a command")
            << host << QStringLiteral("CO8DATA) RCMD(DLTLIB X") << user << QStringLiteral("data library");
        QTest::addRow("library with a period")
            << host << QStringLiteral("CO.DATA") << user << QStringLiteral("data library");
        QTest::addRow("host with a path")
            << host + QStringLiteral("/x@evil") << library << user << QStringLiteral("host");
    }

    void settingsThatAreNoIbmiNamesAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, host);
        QFETCH(QString, library);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        auto f = makeFixture(host, library, user, m_env.password());
        f->login->signOn();
        QCOMPARE(f->dialogs.messages.size(), 1);
        QVERIFY2(f->dialogs.messages.first().contains(expected), qPrintable(f->dialogs.messages.first()));
        // A session that connects logs at least the host's greeting, so an empty log shows that
        // the refusal came before any conversation.
        QVERIFY(f->log.isEmpty());
        // True for the rows that spoil the host or the library. The row with the spoiled user ends
        // here, so nothing is asserted about a fetch with such a user.
        if (user == m_env.user()) {
            // The fetch reads the same settings and refuses them the same way.
            QCOMPARE(f->login->fetchTemplate(QStringLiteral("BMD.xls"), f->dir.filePath(QStringLiteral("BMD.xls"))),
                     HostTransfers::Fetch::Failed);
            // The dialogs keep collecting over both calls: the sign-on left the first message, the
            // fetch adds the second, which last() reads.
            QCOMPARE(f->dialogs.messages.size(), 2);
            QVERIFY2(f->dialogs.messages.last().contains(expected), qPrintable(f->dialogs.messages.last()));
            QVERIFY(f->log.isEmpty());
        }
    }

    void fetchCopiesTheTemplateInBinaryActiveMode()
    {
        auto f = hostFixture();
        QDir().mkpath(f->outDir());
        const QString target = f->outDir() + QStringLiteral("/prefix1.xlsx");
        {
            // An older workbook of the same name is replaced.
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Where the template is shorter than this filler, bytes left over from the old file
            // would show up in the comparison below.
            old.write(QByteArray(200000, 'x'));
        }
        // Planted to show that the fetch clears the log: it must be gone afterwards.
        f->log << QStringLiteral("left from before");
        QCOMPARE(f->login->fetchTemplate(QStringLiteral("TYLAN.xlsx"), target), HostTransfers::Fetch::Arrived);
        QVERIFY2(f->dialogs.messages.isEmpty(), qPrintable(f->dialogs.messages.join(QLatin1Char('\n'))));

        QFile got(target);
        QFile want(hostFile(m_env.library(), QStringLiteral("TYLAN.xlsx")));
        QVERIFY(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), want.readAll());

        const QString log = f->joinedLog();
        QVERIFY(!log.contains(QLatin1String("left from before")));
        // Only the presence of these lines is checked, not their order. The CWD line names COUDATA
        // outright, so the host environment's library has to be COUDATA for this test.
        for (const char* line :
             {"CWD /QSYS.LIB/COUDATA.LIB\r\n", "EPSV\r\n", "TYPE I\r\n", "RETR TYLAN.xlsx\r\n", "QUIT\r\n"})
            QVERIFY2(log.contains(QLatin1String(line)),
                     qPrintable(QStringLiteral("%1 missing in\n%2").arg(QLatin1String(line), log)));
        // In active mode the client tells the host where to connect, by PORT or by EPRT; which of
        // the two goes out is left open. EPSV is expected above as well, but PASV must not be
        // sent.
        QVERIFY(log.contains(QLatin1String("PORT ")) || log.contains(QLatin1String("EPRT ")));
        QVERIFY(!log.contains(QLatin1String("PASV")));
        // Listing the folder instead of testing for one name also catches a stray file left beside
        // the workbook.
        QCOMPARE(QDir(f->outDir()).entryList(QDir::Files), QStringList{QStringLiteral("prefix1.xlsx")});
    }

    // The workbook folder may be the user's own (the program folder is not writable): the fetch makes the
    // folder the workbook goes to, and no other.
    void fetchMakesTheWorkbooksFolderAndNoOther()
    {
        auto f = hostFixture();
        // None of the three levels exists yet, so the fetch has to create the whole chain.
        const QString usersFolder = f->dir.filePath(QStringLiteral("user/share/Documents"));
        const QString target = usersFolder + QStringLiteral("/prefix1.xlsx");
        QCOMPARE(f->login->fetchTemplate(QStringLiteral("TYLAN.xlsx"), target), HostTransfers::Fetch::Arrived);
        QVERIFY2(f->dialogs.messages.isEmpty(), qPrintable(f->dialogs.messages.join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(!QFileInfo::exists(f->outDir()));
    }

    // The old workbook must survive byte for byte, so the target may not be touched before the new
    // content has arrived in full.
    void aMissingTemplateLeavesTheOldFileAndNoPart()
    {
        auto f = hostFixture();
        QDir().mkpath(f->outDir());
        const QString target = f->outDir() + QStringLiteral("/kept.xls");
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous workbook");
        }
        QCOMPARE(f->login->fetchTemplate(QStringLiteral("NOSUCH.xls"), target), HostTransfers::Fetch::Failed);
        QCOMPARE(f->dialogs.messages.size(), 1);
        // 550 is the FTP reply for a file that is not available; the message has to begin with the
        // host's own reply.
        QVERIFY2(f->dialogs.messages.first().startsWith(QLatin1String("550")), qPrintable(f->dialogs.messages.first()));
        QCOMPARE(f->dialogs.setups, 0);
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous workbook"));
        QCOMPARE(QDir(f->outDir()).entryList(QDir::Files), QStringList{QStringLiteral("kept.xls")});
        // The session is closed in due form even though the transfer failed.
        QVERIFY(f->joinedLog().contains(QLatin1String("QUIT\r\n")));
    }

    void aTemplateLargerThanTheSettingIsNotFetched_data()
    {
        QTest::addColumn<QString>("maxTemplateMB");
        QTest::addColumn<bool>("fetched");
        QTest::addRow("limit below the template's size") << QStringLiteral("1") << false;
        QTest::addRow("limit above the template's size") << QStringLiteral("2") << true;
    }

    void aTemplateLargerThanTheSettingIsNotFetched()
    {
        QFETCH(QString, maxTemplateMB);
        QFETCH(bool, fetched);
        // A template of 1.5 MB beside the host's own, for this test alone.
        const QString name = QStringLiteral("BIG%1.xlsx").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        const QString served = hostFile(m_env.library(), name);
        // Multiplying first keeps the half: 3 * N / 2 is 1.5 N, whereas 3 / 2 * N would be just N
        // in integer arithmetic, no longer above a limit of 1 MB.
        const QByteArray content(3 * FtpJob::kBytesPerMegabyte / 2, 'x');
        {
            // The enclosing block closes the file, which writes out buffered bytes before the host
            // is asked for it.
            QFile big(served);
            QVERIFY2(big.open(QIODevice::WriteOnly) && big.write(content) == content.size(), qPrintable(served));
        }
        // Removes the template on every way out from here: QVERIFY and QCOMPARE return from the
        // function when they fail, and the fetched row returns early.
        const auto removeServed = qScopeGuard([&served] { QFile::remove(served); });
        auto f = hostFixture();
        IniFile ini(f->iniPath());
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("MaxTemplateMB"), maxTemplateMB);
        // The fixture was built before MaxTemplateMB was written, so the limit is read back
        // through PrinterSettings and handed over. This also covers the way from the INI text to
        // the number in use.
        f->login->setMaxTemplateMegabytes(PrinterSettings::read(ini, f->iniPath()).maxTemplateMegabytes);
        const QString target = f->outDir() + QStringLiteral("/big.xlsx");

        QCOMPARE(f->login->fetchTemplate(name, target) == HostTransfers::Fetch::Arrived, fetched);
        QCOMPARE(f->dialogs.setups, 0);
        if (fetched) {
            QVERIFY2(f->dialogs.messages.isEmpty(), qPrintable(f->dialogs.messages.join(QLatin1Char('\n'))));
            QCOMPARE(QFileInfo(target).size(), content.size());
            return;
        }
        QCOMPARE(f->dialogs.messages.size(), 1);
        const QString message = f->dialogs.messages.first();
        QVERIFY2(
            message.startsWith(QStringLiteral("The transfer of %1 stopped: the file is larger than 1 MB").arg(name)) &&
                message.contains(QLatin1String("MaxTemplateMB")),
            qPrintable(message));
        // Refused on the size the host announced, before the transfer.
        QVERIFY(!f->joinedLog().contains(QStringLiteral("RETR ")));
        // Hidden files are listed too, so no partial file may remain under a hidden name. The list
        // is also empty if the folder does not exist.
        QCOMPARE(QDir(f->outDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // An empty host brings no message, since no server was asked and the result alone tells the
    // caller; a rejected login brings the host's refusal as one message.
    void fetchFailuresNeedSetupOnlyForAnEmptyHostOrARejectedLogin_data()
    {
        QTest::addColumn<bool>("emptyHost");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("messages");
        QTest::addRow("empty host") << true << QString() << 0;
        QTest::addRow("rejected login") << false << QStringLiteral("wrong") << 1;
    }

    void fetchFailuresNeedSetupOnlyForAnEmptyHostOrARejectedLogin()
    {
        QFETCH(bool, emptyHost);
        QFETCH(QString, password);
        QFETCH(int, messages);
        auto f = makeFixture(emptyHost ? QString() : m_env.address(), m_env.library(), m_env.user(),
                             password.isEmpty() ? m_env.password() : password);
        f->log << QStringLiteral("left from before");
        const QString target = f->outDir() + QStringLiteral("/x.xlsx");
        // The caller decides about the setup once its run has ended: none opens from here.
        QCOMPARE(f->login->fetchTemplate(QStringLiteral("TYLAN.xlsx"), target), HostTransfers::Fetch::SetupNeeded);
        QCOMPARE(f->dialogs.setups, 0);
        QCOMPARE(f->dialogs.messages.size(), messages);
        // The rejected login leaves its conversation in the log. With an empty host nothing is
        // sent, yet the planted entry must be gone: the log is cleared even when no connection
        // follows.
        if (messages)
            QVERIFY(f->dialogs.messages.first().contains(QLatin1String("rejected")));
        else
            QVERIFY(f->log.isEmpty());
        // The fixture did not make this folder, so the fetch creates it even when it ends without
        // a workbook.
        QVERIFY(QFileInfo(f->outDir()).isDir());
        QVERIFY(!QFile::exists(target));
    }

    // A fetch started ahead shows nothing and stores nothing until its turn; then it reports exactly as a fetch
    // at the turn does (the same messages, setup needed for an empty host or a rejected login).
    void aFetchStartedAheadReportsAtItsTurnAsAFetchThen_data()
    {
        QTest::addColumn<QString>("host"); // empty: no host; "-": the simulated host
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<QString>("message"); // how the one message starts; empty: none
        QTest::addColumn<bool>("setupNeeded");
        QTest::addRow("template arrives")
            << QStringLiteral("-") << QString() << QStringLiteral("DENAGARD.xls") << true << QString() << false;
        QTest::addRow("missing template") << QStringLiteral("-") << QString() << QStringLiteral("NOSUCH.xls") << false
                                          << QStringLiteral("550") << false;
        QTest::addRow("rejected login") << QStringLiteral("-") << QStringLiteral("wrong")
                                        << QStringLiteral("DENAGARD.xls") << false << QStringLiteral("530") << true;
        QTest::addRow("empty host") << QString() << QString() << QStringLiteral("DENAGARD.xls") << false << QString()
                                    << true;
    }

    // Works in two phases: after startFetch the dialogs and the log must be just as they were, and
    // only finishing may change them. The old workbook and the planted log entry stand for the
    // work still going on in between.
    void aFetchStartedAheadReportsAtItsTurnAsAFetchThen()
    {
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, remote);
        QFETCH(bool, arrives);
        QFETCH(QString, message);
        QFETCH(bool, setupNeeded);
        auto f = makeFixture(host.isEmpty() ? QString() : m_env.address(), m_env.library(), m_env.user(),
                             password.isEmpty() ? m_env.password() : password);
        const QString target = f->outDir() + QStringLiteral("/2.xls");
        {
            QDir().mkpath(f->outDir());
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous workbook");
        }
        f->log << QStringLiteral("the current workbook's fetch");
        std::unique_ptr<HostTransfers::PendingFetch> pending = f->login->startFetch(remote, target);
        // Without a host there is nothing to start and startFetch returns null; in the other rows
        // it must return a pending fetch, even where the login or the template will fail.
        QCOMPARE(pending == nullptr, host.isEmpty());
        // Nothing shows while the current workbook is worked on.
        QCOMPARE(f->dialogs.messages, QStringList());
        QCOMPARE(f->dialogs.setups, 0);
        QCOMPARE(f->log, QStringList{QStringLiteral("the current workbook's fetch")});

        // finishFetch takes the pending fetch over, so pending is not to be used after this. A
        // null one is replaced by an ordinary fetch, which has to meet the same expectations.
        const HostTransfers::Fetch fetched =
            pending ? f->login->finishFetch(std::move(pending)) : f->login->fetchTemplate(remote, target);
        // arrives decides first, then setupNeeded. The missing template sets neither and so
        // expects Failed.
        QCOMPARE(fetched, arrives       ? HostTransfers::Fetch::Arrived
                          : setupNeeded ? HostTransfers::Fetch::SetupNeeded
                                        : HostTransfers::Fetch::Failed);
        QCOMPARE(f->dialogs.setups, 0);
        QCOMPARE(f->dialogs.messages.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY2(f->dialogs.messages.first().startsWith(message), qPrintable(f->dialogs.messages.first()));
        QVERIFY(!f->joinedLog().contains(QLatin1String("the current workbook's fetch")));
        // Only the arriving row has a host and no message, so the RETR line is demanded of it
        // alone. The line was not in the log before the turn: the conversation held ahead is shown
        // at the finish.
        if (!host.isEmpty())
            QVERIFY2(f->joinedLog().contains(QStringLiteral("RETR %1\r\n").arg(remote)) || !message.isEmpty(),
                     qPrintable(f->joinedLog()));
        QFile got(target);
        // Opened in every row, though compared only when the template arrives. The name is fixed
        // because NOSUCH.xls has no file to open.
        QFile want(hostFile(m_env.library(), QStringLiteral("DENAGARD.xls")));
        QVERIFY(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), arrives ? want.readAll() : QByteArray("previous workbook"));
        QCOMPARE(QDir(f->outDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("2.xls")});
    }

    // A fetch that does not end within the turn's wait is abandoned and the template fetched at its turn.
    void aFetchAheadThatDoesNotEndInTimeIsFetchedAgainAtItsTurn()
    {
        auto f = hostFixture();
        const QString target = f->outDir() + QStringLiteral("/3.xlsx");
        std::unique_ptr<HostTransfers::PendingFetch> pending = f->login->startFetch(QStringLiteral("BMD.xlsx"), target);
        QVERIFY(pending);
        // No time to end: the job is stopped and the fetch made again.
        f->login->setFetchAheadWait(std::chrono::milliseconds(0));
        QCOMPARE(f->login->finishFetch(std::move(pending)), HostTransfers::Fetch::Arrived);
        QCOMPARE(f->dialogs.messages, QStringList());
        QFile got(target);
        QFile want(hostFile(m_env.library(), QStringLiteral("BMD.xlsx")));
        QVERIFY(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), want.readAll());
        QVERIFY2(f->joinedLog().contains(QLatin1String("RETR BMD.xlsx\r\n")), qPrintable(f->joinedLog()));
        // Polled instead of checked once: what the abandoned job leaves in the folder may vanish
        // only after the second fetch has returned.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(f->outDir()).entryList(QDir::Files | QDir::Hidden),
                                  QStringList{QStringLiteral("3.xlsx")}, kEventWaitMs);
    }

    void fetchFromAnAbsolutePath()
    {
        auto f = hostFixture();
        const QString target = f->outDir() + QStringLiteral("/abs.xls");
        // The name carries its own library, so the bytes are compared with the file in CO8DATA and
        // not with one in the library from the settings.
        QCOMPARE(f->login->fetchTemplate(QStringLiteral("/QSYS.LIB/CO8DATA.LIB/AUREOMYCIN.xls"), target),
                 HostTransfers::Fetch::Arrived);
        QFile got(target);
        QFile want(hostFile(QStringLiteral("CO8DATA"), QStringLiteral("AUREOMYCIN.xls")));
        QVERIFY(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), want.readAll());
    }

    void aSilentServerTimesOut()
    {
        // A server that accepts and never greets: the reply time-out ends the job.
        QTcpServer silent;
        // With no port given the system picks a free one, read back below. The system also
        // completes the TCP connection for a listening socket, so the client gets through although
        // the test takes no connection and sends nothing.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto f = makeFixture(QStringLiteral("127.0.0.1"), m_env.library(), m_env.user(), m_env.password());
        f->login->session().setResponseTimeout(1);
        // The job is filled by hand and given to the session directly, because it needs the port
        // chosen above and the settings from makeFixture hold none.
        FtpJob job;
        job.host = QStringLiteral("127.0.0.1");
        job.port = silent.serverPort();
        job.user = m_env.user();
        job.password = m_env.password();
        const FtpResult result = f->login->session().run(job);
        QVERIFY(!result.ok);
        // The socket did connect, but until the greeting has come the job still counts as being in
        // its Connect stage.
        QCOMPARE(result.failedStage, FtpResult::Stage::Connect);
        QVERIFY2(result.errorText.contains(QLatin1String("timeout"), Qt::CaseInsensitive),
                 qPrintable(result.errorText));
    }
};

TM_TEST_GUILESS_MAIN(TestHostTransfersOnHost)
#include "tst_HostTransfersOnHost.moc"
