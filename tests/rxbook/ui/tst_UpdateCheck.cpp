#include "rxbook/core/PrinterSettings.h"
#include "rxbook/core/UpdateCheck.h"
#include "rxbook/ui/PrinterWindow.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/VersionInfo.h"
#include "shared/ftp/FtpSession.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

// "Check for updates" against the simulated update host: which version counts as newer, what the user is
// told, the update program's command line, and the fetched file.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    // Compared letter by letter with the dialog's text, including the two blanks between the
    // sentences.
    static inline const QString kQuestion =
        QStringLiteral("Newer version is available.  Exit program and download now?");
    HostEnv m_env;
    QStringList m_published; // version files this run put on the update host

    // Everything one check touches on the local side. The folder and all it holds disappear with
    // the Fixture, so keep it alive until the last check on its files.
    struct Fixture
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        QString program;
        QString cache() const { return dir.filePath(QStringLiteral("cache")); }
        QString refresherArgs() const { return dir.filePath(QStringLiteral("refresher-args")); }
    };

    // The process id keeps test processes that run at the same time from overwriting each other's
    // version files: "rxupd" in process 4321 gives "rxupd4321". Within one process the name
    // repeats, so each test must publish its own content before it runs the check.
    static QString uniqueName(const char* stem)
    {
        return QStringLiteral("%1%2").arg(QLatin1String(stem)).arg(QCoreApplication::applicationPid());
    }

    // A program folder with a program file of that version (none: no version block), the update settings
    // and a stand-in update program that writes down its arguments.
    std::unique_ptr<Fixture> programFolder(const QString& name, const QString& version, bool withRefresher = true)
    {
        auto f = std::make_unique<Fixture>();
        f->program = f->dir.filePath(name);
        QFile program(f->program);
        if (!program.open(QIODevice::WriteOnly))
            qFatal("cannot write the program file");
        // The literal is split because a hexadecimal escape takes every hex digit that follows it:
        // written in one piece, the E of "ELF" would become part of the escape.
        program.write("\x7f"
                      "ELF program");
        // The version is read from the program file, so the block goes in after the dummy
        // contents. Without it the program counts as having an empty version.
        if (!version.isEmpty())
            program.write(makeVersionBlock(version, QStringLiteral("rxbook workbook printer")));
        program.close();

        UpdateSettings settings;
        settings.host = m_env.address();
        settings.user = m_env.value(QStringLiteral("RXHOST_UPDATE_USER"));
        settings.password = m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD"));
        settings.write(UpdateSettings::fileName(f->dir.path()));

        if (withRefresher) {
            QFile refresher(f->dir.filePath(UpdateCheck::kUpdateProgram));
            if (!refresher.open(QIODevice::WriteOnly))
                qFatal("cannot write the update program");
            // The script prints its arguments one per line into a temporary file and then renames
            // it. The test waits for the final name to appear, so without the rename it could read
            // a file that is still empty or half written. arg() fills in all three "%1"; "%s" is
            // left alone, as it is no place marker.
            refresher.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                                .arg(f->refresherArgs())
                                .toUtf8());
            refresher.close();
            // The file must be executable by its owner, otherwise the check could not start it.
            refresher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        return f;
    }

    // The file name comes from the same function the check uses, so both sides agree on it.
    // Opening with WriteOnly empties an existing file, so the latest content published under a
    // name replaces the one before.
    void publish(const QString& programName, const QByteArray& content)
    {
        const QString path =
            QDir(m_env.value(QStringLiteral("RXHOST_UPDATE_DIR"))).filePath(UpdateCheck::versionFileName(programName));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot publish %s", qPrintable(path));
        file.write(content);
        m_published << path;
    }

    // Uses a new session and a new check each time, so nothing carries over between runs except
    // the files in the fixture. The result is true when the user agreed to update and the program
    // should end, and false when it goes on: a No, no newer version, or a failed fetch.
    bool run(Fixture& f)
    {
        FtpSession session;
        UpdateCheck check(session, f.dialogs, f.program, UpdateSettings::fileName(f.dir.path()));
        check.setLocalFolder(f.cache());
        QDir().mkpath(f.cache());
        return check.onCheckForUpdatesChosen();
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void cleanupTestCase()
    {
        for (const QString& path : std::as_const(m_published))
            QFile::remove(path);
    }

    // The name loses its folder and everything from the first ".exe" on, and then gets ".txt".
    // Other points stay: "rx.book.exe" gives "rx.book.txt", while "my.exe.tool.exe" is cut at the
    // earlier ".exe" and gives "my.txt".
    void versionFileIsNamedAfterTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("versionFile");
        QTest::addRow("windows name") << "C:/Apps/rxbook.exe"
                                      << "rxbook.txt";
        QTest::addRow("no extension") << "/opt/tillmark/rxbook"
                                      << "rxbook.txt";
        QTest::addRow("point in the name") << "/opt/rx.book.exe"
                                           << "rx.book.txt";
        QTest::addRow("extension also earlier") << "/opt/my.exe.tool.exe"
                                                << "my.txt";
    }
    void versionFileIsNamedAfterTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, versionFile);
        QCOMPARE(UpdateCheck::versionFileName(program), versionFile);
    }

    // The versions are compared as texts, never as numbers.
    void publishedVersionAgainstRunningVersion_data()
    {
        QTest::addColumn<QByteArray>("published");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("newer");
        QTest::addRow("newer") << QByteArray("1.2.3.5\r\n") << "1.2.3.4" << true;
        QTest::addRow("same") << QByteArray("1.2.3.4\r\n") << "1.2.3.4" << false;
        QTest::addRow("texts not numbers") << QByteArray("1.2.10.0\r\n") << "1.2.9.0" << false;
        // Only the line end is cut off. The blank stays and makes the published text the longer
        // one, so it sorts after the running version.
        QTest::addRow("trailing blank") << QByteArray("1.2.3.4 \r\n") << "1.2.3.4" << true;
        QTest::addRow("empty file") << QByteArray() << "1.2.3.4" << false;
        QTest::addRow("only the first line") << QByteArray("1.0.0.0\r\n9.9.9.9\r\n") << "1.2.3.4" << false;
        // An empty text sorts before all others, so a program without a version is offered
        // whatever version is published.
        QTest::addRow("program without version") << QByteArray("0.0.0.1\n") << "" << true;
        // A text that is the beginning of another sorts before it, so 1.2.3 is older than 1.2.3.4.
        QTest::addRow("shorter beginning") << QByteArray("1.2.3\r\n") << "1.2.3.4" << false;
    }
    // Checks the comparison twice: through the whole check, where the message shows the decision,
    // and directly through isNewer().
    void publishedVersionAgainstRunningVersion()
    {
        QFETCH(QByteArray, published);
        QFETCH(QString, running);
        QFETCH(bool, newer);
        const QString name = uniqueName("rxupd");
        auto f = programFolder(name, running);
        publish(name, published);

        QVERIFY(!run(*f)); // the question is answered No
        const QString current =
            QStringLiteral("The application version ") + running + QStringLiteral(" is the current version");
        QCOMPARE(f->dialogs.messages, QStringList{newer ? kQuestion : current});
        // A started update program would run as a separate process and write its file a little
        // later; the pause gives it time to show up before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(f->refresherArgs()));
        // Takes the first line as the text to compare: cutting at "\r" and then at "\n" covers
        // both kinds of line end, and a blank before the line end is kept.
        QCOMPARE(UpdateCheck::isNewer(
                     QString::fromLatin1(published).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0),
                     running),
                 newer);
    }

    // Goes through the window instead of run(), because the log pane and the request to end the
    // program belong to the window. onShown() is not called, so the entries in the log come from
    // the update check alone.
    void yesStartsTheUpdateProgramAndEndsThePrinter()
    {
        const QString name = uniqueName("rxupd");
        auto f = programFolder(name, QStringLiteral("1.2.3.4"));
        publish(name, "1.2.3.5\r\n");
        f->dialogs.answers = {true};
        // "View FTP log" checked: the window shows the update host's conversation.
        IniFile(f->dir.filePath(QStringLiteral("VIZADOZ.INI")))
            .writeBool(kTransferSection, QStringLiteral("Debug"), true);
        const QStringList interactive;
        PrinterWindow window(f->dir.path(), &interactive, &f->dialogs);
        int endCode = -1;
        window.setEndProgram([&endCode](int code) { endCode = code; });
        // Without these two calls the check would not use the fixture's program file and cache
        // folder, but whatever the window takes by default.
        window.setProgramFile(f->program);
        window.setUpdateFolder(f->cache());
        QDir().mkpath(f->cache());
        auto* log = window.findChild<QListWidget*>(QStringLiteral("logList"));
        log->addItem(QStringLiteral("an earlier conversation"));

        window.findChild<QAction*>(QStringLiteral("updatesAction"))->trigger();

        // Looked at directly after trigger(), without waiting for events: the check, the question
        // and the request to end all happen inside that call.
        QCOMPARE(endCode, 0);
        QCOMPARE(f->dialogs.messages, QStringList{kQuestion});
        // The update program runs on its own and the printer does not wait for it, so its output
        // has to be awaited here. QTRY_VERIFY goes on as soon as the file exists; the minute is
        // only the upper limit.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->refresherArgs()), 60000);
        QFile args(f->refresherArgs());
        QVERIFY(args.open(QIODevice::ReadOnly));
        // Two arguments in this order: the path of the program to be replaced and the version it
        // has now, not the published one.
        QCOMPARE(QString::fromUtf8(args.readAll()), f->program + QStringLiteral("\n1.2.3.4\n"));

        QStringList entries;
        for (int i = 0; i < log->count(); ++i)
            entries << log->item(i)->text();
        const QString conversation = entries.join(QString());
        // The log is emptied before the update conversation, so the two are not mixed.
        QVERIFY(!entries.contains(QStringLiteral("an earlier conversation")));
        QVERIFY2(conversation.contains(QLatin1String("RETR ")), qPrintable(conversation));
        QVERIFY(conversation.contains(QLatin1String("PASS ******")));
        // The masked PASS entry alone would not rule out the password in some other entry, so the
        // whole conversation is searched.
        QVERIFY(!conversation.contains(m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD"))));
    }

    // Once the user has said Yes the result is true even if there is no update program to start,
    // and no further message appears.
    void yesWithoutAnUpdateProgramStillEndsThePrinter()
    {
        const QString name = uniqueName("rxupd");
        auto f = programFolder(name, QStringLiteral("1.2.3.4"), false);
        publish(name, "1.2.3.5\r\n");
        f->dialogs.answers = {true};
        QVERIFY(run(*f));
        QCOMPARE(f->dialogs.messages, QStringList{kQuestion});
    }

    void aStaleVersionFileIsDeletedBeforeTheFetch()
    {
        const QString name = uniqueName("rxunpublished"); // nothing published under this name
        auto f = programFolder(name, QStringLiteral("1.2.3.4"));
        QDir().mkpath(f->cache());
        const QString stale = QDir(f->cache()).filePath(UpdateCheck::versionFileName(name));
        QFile old(stale);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("9.9.9.9\r\n");
        old.close();

        QVERIFY(!run(*f));
        // A version file missing on the host is passed over in silence: no question, no error
        // message.
        QCOMPARE(f->dialogs.messages, QStringList());
        QVERIFY(!QFile::exists(stale));
    }

    void problemsReachingTheUpdateHostAreReported_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no update host") << ""
                                        << ""
                                        << "No update host is set";
        // "address" is a marker that the test replaces with the simulated host's address, so this
        // row reaches the host and fails only at the login.
        QTest::addRow("rejected login") << "address"
                                        << "WRONG1"
                                        << "rejected";
    }
    void problemsReachingTheUpdateHostAreReported()
    {
        QFETCH(QString, host);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        const QString name = uniqueName("rxupd");
        auto f = programFolder(name, QStringLiteral("1.2.3.4"));
        publish(name, "1.2.3.5\r\n");
        // The fixture's valid settings are read back and only host and password are changed, so
        // the user name stays right and the failure comes from the value under test.
        UpdateSettings settings = UpdateSettings::read(UpdateSettings::fileName(f->dir.path()));
        settings.host = host == QLatin1String("address") ? m_env.address() : host;
        settings.password = password;
        settings.write(UpdateSettings::fileName(f->dir.path()));

        // A failed check never ends the program; it gives one message naming the cause.
        QVERIFY(!run(*f));
        QCOMPARE(f->dialogs.messages.size(), 1);
        QVERIFY2(f->dialogs.messages.first().contains(expected), qPrintable(f->dialogs.messages.first()));
    }

    void settingsKeepThePasswordEncodedAndDefaultTheUser()
    {
        QTemporaryDir dir;
        const QString path = UpdateSettings::fileName(dir.path());
        // Reading before any file has been written gives the defaults: a user name is filled in,
        // and the host stays empty.
        QCOMPARE(UpdateSettings::read(path).user, QStringLiteral("DODAZ"));
        QCOMPARE(UpdateSettings::read(path).host, QString());
        UpdateSettings s;
        s.host = QStringLiteral("updates.example");
        s.password = QStringLiteral("AB12CD");
        s.write(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the file, since read() would return the password decoded. The
        // round trip at the end shows that the encoding can be undone.
        QVERIFY(!file.readAll().contains("AB12CD"));
        // Neither the group nor others may read the file; the mask leaves out the owner's rights,
        // which are free to vary.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(UpdateSettings::read(path).password, QStringLiteral("AB12CD"));
    }

    // The fetched version file decides whether an update is offered, so the folder must not lie in
    // the shared temporary folder, and neither the group nor others may read or write it.
    void theDefaultFolderIsTheUsersOwn()
    {
        const QString folder = UpdateCheck::defaultLocalFolder();
        QVERIFY(!folder.isEmpty());
        QVERIFY(!folder.startsWith(QDir::tempPath()));
        QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }
};

TM_TEST_MAIN(TestUpdateCheck)
#include "tst_UpdateCheck.moc"
