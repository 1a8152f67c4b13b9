/*
 * Builds the Debian package with cpack, unpacks it into a temporary folder and checks both the
 * archive and the programs in it. initTestCase must succeed first: it sets m_deb, which the
 * dpkg-deb and lintian checks read, and m_root, under which the unpacked tree lies. Nothing is
 * installed, so an installed path is turned into one below m_root before it is opened or run. The
 * tests share that one tree, and those that make the program folder read-only open it again before
 * they judge the results.
 */
#include "shared/core/Locations.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// cpack strips and compresses; lintian reads every file: both take a while on a busy machine.
constexpr int kToolWaitMs = 600 * 1000;

// The two channels stay apart because some tests compare standard output exactly, and a warning on
// the other channel must not spoil that.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a tool to its end; a tool that did not start or did not end reads as exit code -1.
Run run(const QStringList& command, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(command.first(), command.mid(1));
    Run result;
    // This wait also fails for a program that could not be started, so one branch serves both
    // cases. It blocks without an event loop.
    if (!process.waitForFinished(kToolWaitMs)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        result.err = QStringLiteral("%1 did not end: %2").arg(command.join(QLatin1Char(' ')), process.errorString());
        return result;
    }
    // A crash has no exit code of its own and reads as -1 too, so callers need only compare with
    // 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// An environment without any display: a program that made its window would fail in it.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: a value such as offscreen inherited from the test run would
    // let a program make its window without a display, and the test would not notice.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

// The names a --help lists under "Environment:" (up to the next blank line), each on a line of its own
// or several joined by ", ".
QStringList environmentNames(const QString& help)
{
    // Exactly two blanks, then a capital: the deeper lines that continue a description do not
    // match. White space must follow the names. A line "  AAA, BBB  text" captures "AAA, BBB",
    // which is split into two names below.
    static const QRegularExpression kNames(QStringLiteral("^  ([A-Z][A-Z0-9_]+(?:, [A-Z][A-Z0-9_]+)*)\\s"));
    // The first cut keeps what follows the heading, the second what precedes the next blank line.
    // Without the heading the section is empty and no name is found.
    const QString section = help.section(QStringLiteral("\nEnvironment:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList names;
    for (const QString& line : section.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = kNames.match(line); m.hasMatch())
            names += m.captured(1).split(QStringLiteral(", "));
    }
    return names;
}

// A desktop entry's keys of its main group.
QMap<QString, QString> desktopEntry(const QString& path)
{
    QMap<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(readBytes(path)).split(QLatin1Char('\n'))) {
        // Split at the first equals sign, so a value may hold more of them: "Exec=/opt/a --x=1"
        // gives the key Exec and the value "/opt/a --x=1". Lines without a key, such as group
        // headings, are skipped, and of a repeated key the last value stays.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

} // namespace

// The package scripts/package makes, made here the same way from this build, unpacked into a folder.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packageHoldsTheInstalledLayout_data();
    void packageHoldsTheInstalledLayout();
    void menuAndAutostartEntriesStartTheInstalledPrograms_data();
    void menuAndAutostartEntriesStartTheInstalledPrograms();
    void controlNamesRuntimePackagesAndTheConffile();
    void systemFoldersAreNotThePackages();
    void lintianFindsNoError();
    void unpackedProgramsAnswerTheirVersionWithoutADisplay_data();
    void unpackedProgramsAnswerTheirVersionWithoutADisplay();
    void helpNamesTheUsersOwnFilesWhereTheFolderIsReadOnly();
    void manualPagesNameTheEnvironmentHelpNames_data();
    void manualPagesNameTheEnvironmentHelpNames();
    // Qt Test runs the slots in the order they are declared. This one leaves a settings file in
    // the unpacked program folder, so in a full run just the unit's test after it sees the changed
    // tree.
    void unpackedServerKeepsItsSettingsAndLogInTheUsersFolders();
    void serviceUnitIsADisabledTemplateThatSystemdAccepts();

private:
    QString field(const QString& name);
    // The path must begin with a slash, as m_root ends without one: /usr/bin/rxbook becomes m_root
    // followed by /usr/bin/rxbook.
    QString unpacked(const QString& installedPath) const { return m_root + installedPath; }
    QString gunzip(const QString& installedPath);

    // Holds the package, the unpacked tree and the users' folders the tests make; it is removed
    // together with this object.
    QTemporaryDir m_dir;
    QString m_deb;
    QString m_root;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The unpacked programs run as another user too (see OtherUser.h).
    QVERIFY(otheruser::openToChild(m_dir.path()));
    const QString out = m_dir.filePath(QStringLiteral("cpack"));
    // The output goes to a new folder below m_dir, so a package left from an earlier build cannot
    // be taken for this one.
    const Run packed = run({QStringLiteral(TM_CPACK_COMMAND), QStringLiteral("--config"),
                            QStringLiteral(TM_CPACK_CONFIG), QStringLiteral("-B"), out});
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.out + packed.err));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // One package is expected: with more of them, the choice of the first below would be
    // arbitrary.
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();

    m_root = m_dir.filePath(QStringLiteral("root"));
    // Extraction only: it runs no maintainer script and does not touch the system's package
    // database, so the tests need no installation.
    const Run extracted = run({QStringLiteral("dpkg-deb"), QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.err));
}

QString TestPackage::field(const QString& name)
{
    // dpkg-deb ends the value with a newline, which is trimmed because callers compare or embed
    // it. A failed call gives an empty string.
    const Run r = run({QStringLiteral("dpkg-deb"), QStringLiteral("-f"), m_deb, name});
    return r.exitCode == 0 ? r.out.trimmed() : QString();
}

QString TestPackage::gunzip(const QString& installedPath)
{
    // Decompresses to standard output, so the packaged file stays as it is for the other tests.
    const Run r = run({QStringLiteral("gzip"), QStringLiteral("-dc"), unpacked(installedPath)});
    return r.exitCode == 0 ? r.out : QString();
}

void TestPackage::packageHoldsTheInstalledLayout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind"); // "program", "file", or the target of a link
    const QString installed = locations::installDir();
    const QString doc = QStringLiteral("/usr/share/doc/tillmark-voza/");
    QTest::addRow("rxbook") << installed + QStringLiteral("/rxbook") << "program";
    QTest::addRow("Queuewarden") << installed + QStringLiteral("/Queuewarden") << "program";
    // For a link the third column is its target as installed, not its place in the unpacked tree.
    QTest::addRow("rxbook on the path") << "/usr/bin/rxbook" << installed + QStringLiteral("/rxbook");
    QTest::addRow("Queuewarden on the path") << "/usr/bin/Queuewarden" << installed + QStringLiteral("/Queuewarden");
    QTest::addRow("menu entry rxbook") << "/usr/share/applications/rxbook.desktop"
                                       << "file";
    QTest::addRow("menu entry Queuewarden") << "/usr/share/applications/queuewarden.desktop"
                                            << "file";
    QTest::addRow("autostart Queuewarden") << "/etc/xdg/autostart/queuewarden.desktop"
                                           << "file";
    QTest::addRow("icon") << "/usr/share/icons/hicolor/64x64/apps/tillmark-voza.png"
                          << "file";
    QTest::addRow("icon at any size") << "/usr/share/icons/hicolor/scalable/apps/tillmark-voza.svg"
                                      << "file";
    QTest::addRow("manual page rxbook") << "/usr/share/man/man1/rxbook.1.gz"
                                        << "file";
    QTest::addRow("manual page Queuewarden") << "/usr/share/man/man1/Queuewarden.1.gz"
                                             << "file";
    QTest::addRow("README") << doc + QStringLiteral("README.md") << "file";
    QTest::addRow("copyright") << doc + QStringLiteral("copyright") << "file";
    QTest::addRow("changelog") << doc + QStringLiteral("changelog.gz") << "file";
}

void TestPackage::packageHoldsTheInstalledLayout()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    const QFileInfo info(unpacked(path));
    if (kind == QLatin1String("program")) {
        QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(path));
        // The mask leaves just the write bits of group and others, and none may be set: mode 755
        // passes, 775 does not.
        QCOMPARE(info.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    } else if (kind == QLatin1String("file")) {
        // isFile follows links, so a link to a file would pass as one without the second
        // condition.
        QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
        QVERIFY2(info.size() > 0, qPrintable(path));
    } else {
        QVERIFY2(info.isSymLink(), qPrintable(path));
        // The link must hold the absolute installed path. Its target need not exist on this
        // machine, as only the link itself is read; a relative link would resolve to a path inside
        // the unpacked tree and fail.
        QCOMPARE(info.symLinkTarget(), kind);
    }
}

void TestPackage::systemFoldersAreNotThePackages()
{
    // A folder the package lists is removed with it: dpkg would try /opt at a purge and warn that it is not empty.
    const Run listed = run({QStringLiteral("dpkg-deb"), QStringLiteral("-c"), m_deb});
    QCOMPARE(listed.exitCode, 0);
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each line of the listing ends with the entry's path. The blank before "./" and the match at
    // the end make it a whole path: " ./opt/" is not found in the line for ./opt/Tillmark/.
    const auto lists = [&](const QString& entry) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(entry); });
    };
    QVERIFY2(!lists(QStringLiteral(" ./opt/")), qPrintable(listed.out));
    // Also guards the check above: if the listing changed its form, the absence of /opt would
    // prove nothing, but this entry would then be missed.
    QVERIFY2(lists(QStringLiteral(" ./opt/Tillmark/")), qPrintable(listed.out));
}

void TestPackage::menuAndAutostartEntriesStartTheInstalledPrograms_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("program");
    // The leading blank belongs to the value, so that program and arguments joined give the Exec
    // line, and an empty value adds nothing.
    QTest::addColumn<QString>("arguments");
    QTest::addRow("menu rxbook") << "/usr/share/applications/rxbook.desktop"
                                 << "rxbook"
                                 << "";
    QTest::addRow("menu Queuewarden") << "/usr/share/applications/queuewarden.desktop"
                                      << "Queuewarden"
                                      << "";
    // Started with the session, a server nobody set up ends without asking.
    QTest::addRow("autostart Queuewarden") << "/etc/xdg/autostart/queuewarden.desktop"
                                           << "Queuewarden"
                                           << " --autostart";
}

void TestPackage::menuAndAutostartEntriesStartTheInstalledPrograms()
{
    QFETCH(QString, entry);
    QFETCH(QString, program);
    QFETCH(QString, arguments);
    const QMap<QString, QString> keys = desktopEntry(unpacked(entry));
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // The bare program path, needed for TryExec too: for the autostart entry the 12 characters of
    // " --autostart" go, for the menu entries none.
    const QString exec = keys.value(QStringLiteral("Exec")).chopped(arguments.size());
    QCOMPARE(keys.value(QStringLiteral("Exec")), locations::installDir() + QLatin1Char('/') + program + arguments);
    QVERIFY2(QFileInfo(unpacked(exec)).isExecutable(), qPrintable(exec));
    // Once the program is gone (the package removed, the entry kept as a configuration file), no desktop
    // offers or starts it.
    QCOMPARE(keys.value(QStringLiteral("TryExec")), exec);
    // The entry gives an icon by name, without folder or ending, and the desktop finds it in the
    // theme. A value of tillmark-voza has to match tillmark-voza.png in the 64x64 folder.
    const QString icon = keys.value(QStringLiteral("Icon"));
    QVERIFY2(QFileInfo::exists(unpacked(QStringLiteral("/usr/share/icons/hicolor/64x64/apps/%1.png").arg(icon))),
             qPrintable(icon));
    // Hidden or NoDisplay would keep it from the menu and the session.
    QVERIFY(!keys.contains(QStringLiteral("Hidden")));
    QVERIFY(!keys.contains(QStringLiteral("NoDisplay")));
}

void TestPackage::controlNamesRuntimePackagesAndTheConffile()
{
    // A dependency may carry a version condition. The cut at the first blank turns "name (>= 1.0)"
    // into "name", so the checks below do not depend on versions.
    const QStringList depends = field(QStringLiteral("Depends")).split(QStringLiteral(", "));
    QStringList names;
    for (const QString& dependency : depends)
        names << dependency.section(QLatin1Char(' '), 0, 0);
    // Used without being linked (a plug-in, tools, the office), and linked (computed by dpkg-shlibdeps).
    for (const char* needed : {"libqt6sql6-odbc", "unixodbc", "libreoffice-calc", "cups-client", "libcurl4", "libodbc2",
                               "libqt6widgets6", "libqt6sql6", "libuno-cppu3"})
        QVERIFY2(names.contains(QLatin1String(needed)),
                 qPrintable(QLatin1String(needed) + QLatin1String(" in ") + names.join(QLatin1Char(' '))));
    // Development packages serve building, and a user's machine should not have to install them to
    // run the programs.
    for (const QString& name : std::as_const(names))
        QVERIFY2(!name.endsWith(QLatin1String("-dev")), qPrintable(name));

    // The autostart entry is the administrator's once installed: an upgrade asks before replacing a change.
    const Run conffiles = run({QStringLiteral("dpkg-deb"), QStringLiteral("-I"), m_deb, QStringLiteral("conffiles")});
    // The whole content is compared, so a second configuration file in the package fails here as
    // well.
    QCOMPARE(conffiles.out.trimmed(), QStringLiteral("/etc/xdg/autostart/queuewarden.desktop"));

    // The changelog's newest entry is this version.
    const QString version = field(QStringLiteral("Version"));
    QVERIFY(!version.isEmpty());
    // The closing parenthesis and the blank end the version: an entry for 1.20 is not accepted for
    // a package of version 1.2.
    QVERIFY2(gunzip(QStringLiteral("/usr/share/doc/tillmark-voza/changelog.gz"))
                 .startsWith(QStringLiteral("tillmark-voza (%1) ").arg(version)),
             qPrintable(version));
}

void TestPackage::lintianFindsNoError()
{
    // Not as root: lintian unpacks what it checks and asks not to be run with root's rights.
    const Run lintian = run(
        otheruser::command(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), m_deb}));
    const QString report = lintian.out + lintian.err;
    QVERIFY2(lintian.exitCode == 0, qPrintable(report));
    // With the multiline option the anchor matches at the start of each line, not just of the
    // report. This looks for errors in the text itself, independently of the exit code.
    static const QRegularExpression kError(QStringLiteral("^E: "), QRegularExpression::MultilineOption);
    QVERIFY2(!kError.match(report).hasMatch(), qPrintable(report));
    // Warnings do not fail the test, but they are printed so that they can be seen in its log.
    if (!report.trimmed().isEmpty())
        qInfo("lintian:\n%s", qPrintable(report));
}

void TestPackage::unpackedProgramsAnswerTheirVersionWithoutADisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addRow("rxbook") << "rxbook";
    QTest::addRow("Queuewarden") << "Queuewarden";
}

void TestPackage::unpackedProgramsAnswerTheirVersionWithoutADisplay()
{
    QFETCH(QString, program);
    const Run version =
        run({unpacked(locations::installDir() + QLatin1Char('/') + program), QStringLiteral("--version")},
            withoutDisplay());
    QVERIFY2(version.exitCode == 0, qPrintable(version.out + version.err));
    // Compared as a whole: one more line on standard output fails the test. The version comes from
    // the package, so program and package cannot drift apart.
    QCOMPARE(version.out, program + QLatin1Char(' ') + field(QStringLiteral("Version")) + QLatin1Char('\n'));
    // At least two groups of digits joined by dots: 1.2 and 1.2.3 pass, while 1 and 1.2-1 do not.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(field(QStringLiteral("Version"))).hasMatch(),
             qPrintable(field(QStringLiteral("Version"))));
}

void TestPackage::helpNamesTheUsersOwnFilesWhereTheFolderIsReadOnly()
{
    // The loop climbs from this folder up to m_root and ends at the folder above it, which
    // initTestCase has opened already.
    const QString folder = unpacked(locations::installDir());
    // Every folder on the way must let the other user in.
    for (QString dir = folder; dir.startsWith(m_root); dir = QFileInfo(dir).path())
        QVERIFY(otheruser::openToChild(dir));
    // Now the programs cannot write beside themselves as the other user, which is the case in
    // which they have to fall back to files in the user's own folders.
    QVERIFY(otheruser::makeReadOnlyForChild(folder));

    QProcessEnvironment env = withoutDisplay();
    // Both folders are just named here and not made, so the last two checks can tell whether a
    // program created them.
    const QString config = m_dir.filePath(QStringLiteral("config"));
    const QString state = m_dir.filePath(QStringLiteral("state"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    const Run printer = run(otheruser::command(folder + QStringLiteral("/rxbook"), {QStringLiteral("--help")}), env);
    const Run server =
        run(otheruser::command(folder + QStringLiteral("/Queuewarden"), {QStringLiteral("--help")}), env);
    // Opened again before any result is checked: a failing QVERIFY leaves the function at once and
    // would keep the folder read-only for the tests that follow.
    QVERIFY(otheruser::openToChild(folder));

    QVERIFY2(printer.exitCode == 0, qPrintable(printer.out + printer.err));
    QVERIFY2(server.exitCode == 0, qPrintable(server.out + server.err));
    const QString copy = config + QStringLiteral("/Tillmark/Voza/VIZADOZ.INI");
    QVERIFY2(printer.out.contains(QStringLiteral("settings file  %1\n").arg(copy)), qPrintable(printer.out));
    QVERIFY2(server.out.contains(QStringLiteral("settings file  %1\n").arg(copy)), qPrintable(server.out));
    QVERIFY2(server.out.contains(QStringLiteral("log file       %1/Tillmark/Voza/Queuewarden.log\n").arg(state)),
             qPrintable(server.out));
    // Answering --help made nothing.
    QVERIFY(!QFileInfo::exists(config));
    QVERIFY(!QFileInfo::exists(state));
}

void TestPackage::manualPagesNameTheEnvironmentHelpNames_data()
{
    QTest::addColumn<QString>("program");
    QTest::addRow("rxbook") << "rxbook";
    QTest::addRow("Queuewarden") << "Queuewarden";
}

void TestPackage::manualPagesNameTheEnvironmentHelpNames()
{
    QFETCH(QString, program);
    const Run help = run({unpacked(locations::installDir() + QLatin1Char('/') + program), QStringLiteral("--help")},
                         withoutDisplay());
    QVERIFY2(help.exitCode == 0, qPrintable(help.err));
    const QStringList names = environmentNames(help.out);
    // The lower bound matters: if the help changed its form and no name were found, the loop below
    // would have nothing to check and would pass.
    QVERIFY2(names.size() >= 4, qPrintable(help.out));
    // The page is searched in its source form, not as man would display it.
    const QString page = gunzip(QStringLiteral("/usr/share/man/man1/%1.1.gz").arg(program));
    QVERIFY(!page.isEmpty());
    for (const QString& name : names)
        QVERIFY2(page.contains(name), qPrintable(name + QStringLiteral(" is not in the manual page")));
}

// The installed server started by a user who cannot write its folder: it makes the user's copy of the
// installed settings and writes its own there (the user's port), and its log goes to the user's state folder.
void TestPackage::unpackedServerKeepsItsSettingsAndLogInTheUsersFolders()
{
    const QString folder = unpacked(locations::installDir());
    for (QString dir = folder; dir.startsWith(m_root); dir = QFileInfo(dir).path())
        QVERIFY(otheruser::openToChild(dir));
    const QString installedSettings = folder + QStringLiteral("/VIZADOZ.INI");
    // The line ends are CR LF and the bytes are compared exactly later, so a copy that converted
    // them would be noticed.
    const QByteArray installed = "[Transfer]\r\nDataLib=SITELIB\r\n";
    writeBytes(installedSettings, installed);
    // The other user may read the file, which it needs for its copy, but not write it.
    QVERIFY(QFile::setPermissions(installedSettings,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(otheruser::makeReadOnlyForChild(folder));

    const QString home = m_dir.filePath(QStringLiteral("server-user"));
    QVERIFY(QDir().mkpath(home));
    // The server runs as the other user and has to create the config and state folders in here
    // itself.
    QVERIFY(otheruser::giveToChild(home));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Unlike the runs for --help and --version, the server shows a dialog here, so it needs a
    // platform that works without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    // The inherited runtime folder belongs to the user who runs the tests, so the server gets one
    // it may use.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // The user's name begins the key awaited below: pkguser leads to pkguserPort.
    env.insert(QStringLiteral("USER"), QStringLiteral("pkguser"));
    const QString copy = home + QStringLiteral("/config/Tillmark/Voza/VIZADOZ.INI");
    const QString log = home + QStringLiteral("/state/Tillmark/Voza/Queuewarden.log");

    // Nothing names a host: the server allocates the user's port and then waits in its setup dialog, which
    // SIGTERM closes as if cancelled.
    QProcess server;
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = otheruser::command(folder + QStringLiteral("/Queuewarden"), {});
    // Started directly and not through run, which waits for the end: this server has to be watched
    // while it is up and then told to stop.
    server.start(command.first(), command.mid(1));
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    // Both traces must be there before the server is stopped, since an earlier signal could end it
    // before it had written its port or its log.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(copy).contains("pkguserPort=") && QFileInfo::exists(log), kToolWaitMs);
    server.terminate();
    const bool ended = server.waitForFinished(kToolWaitMs);
    // A server that ignores the request is killed, so that it does not outlive the test; ended
    // stays false and fails the test below.
    if (!ended)
        server.kill();
    // Comes before the check of ended for the same reason as in the test of --help: a failure
    // there must not leave the folder closed.
    QVERIFY(otheruser::openToChild(folder));
    QVERIFY2(ended, qPrintable(QString::fromLocal8Bit(server.readAll())));

    const QByteArray settings = readBytes(copy);
    // The copy must begin with the installed bytes unchanged, so whatever the server adds stands
    // after them.
    QVERIFY2(settings.startsWith(installed), settings.constData());
    // The installed file must be untouched, because the port belongs to the user's copy alone.
    QCOMPARE(readBytes(installedSettings), installed);
    // Without the multiline option the anchor is the start of the text, so this has to be the
    // log's very first line: date, time, program name and dotted version.
    static const QRegularExpression kStarted(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                            "Queuewarden \\d+(\\.\\d+)+ started\\n"));
    const QString logText = QString::fromUtf8(readBytes(log));
    QVERIFY2(kStarted.match(logText).hasMatch(), qPrintable(logText));
}

void TestPackage::serviceUnitIsADisabledTemplateThatSystemdAccepts()
{
    const QString unit = unpacked(QStringLiteral("/lib/systemd/system/queuewarden@.service"));
    const QString text = QString::fromUtf8(readBytes(unit));
    QVERIFY2(text.contains(QStringLiteral("ExecStart=%1/Queuewarden --service").arg(locations::installDir())),
             qPrintable(text));
    // Enabled by nobody but the administrator: no maintainer script of the package enables units.
    const Run scripts = run({QStringLiteral("dpkg-deb"), QStringLiteral("-I"), m_deb});
    // The information dpkg-deb prints also lists the maintainer scripts, so a package with a
    // postinst would show its name here.
    QVERIFY2(!scripts.out.contains(QStringLiteral("postinst")), qPrintable(scripts.out));
    // systemd checks an instance of it against the unpacked program (the installed one may not exist here).
    QString instance = text;
    // The check by systemd looks for the program of ExecStart on disk, so the path is pointed at
    // the unpacked tree. The packaged unit stays as it is, since the change goes to a copy.
    instance.replace(locations::installDir() + QStringLiteral("/Queuewarden"),
                     unpacked(locations::installDir() + QStringLiteral("/Queuewarden")));
    // A template is used through an instance, whose name stands between the @ and the ending: here
    // clerk.
    const QString checked = m_dir.filePath(QStringLiteral("queuewarden@clerk.service"));
    writeBytes(checked, instance.toUtf8());
    // With --man=no systemd does not look up the manual pages a unit refers to, which need not be
    // installed on this machine.
    const Run verify =
        run({QStringLiteral("systemd-analyze"), QStringLiteral("verify"), QStringLiteral("--man=no"), checked});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
}

TM_TEST_GUILESS_MAIN(TestPackage)
#include "tst_Package.moc"
