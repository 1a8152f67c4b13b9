#include "rxbook/core/WorkbookFolder.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Child mode of this binary, run as a user who may not write the program folder: names the printer's or the
// server's settings file without making a copy, says whether a copy exists then, resolves it for use and writes
// "User=CHILD" into it. Prints the three answers one per line.
int settingsAsChild(const QString& program, const QString& programDir, const QString& programFiles)
{
    QTextStream out(stdout);
    const bool printer = program == QLatin1String("printer");
    out << (printer ? printerSettingsPath(programDir, UserCopy::NameOnly)
                    : serverSettingsPath(programDir, programFiles, UserCopy::NameOnly))
        << Qt::endl;
    out << (QFileInfo::exists(userSettingsPath()) ? "copy exists" : "no copy") << Qt::endl;
    const QString used = printer ? printerSettingsPath(programDir) : serverSettingsPath(programDir, programFiles);
    out << used << Qt::endl;
    try {
        IniFile(used).writeString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("CHILD"));
        if (printer) {
            const QString workbooks = workbookFolder(programDir);
            QFile workbook(workbooks + QStringLiteral("/child.xls"));
            if (!workbook.open(QIODevice::WriteOnly))
                throw std::runtime_error(
                    qPrintable(workbook.fileName() + QStringLiteral(": ") + workbook.errorString()));
            out << workbooks << Qt::endl;
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << Qt::endl;
        return 2;
    }
    return 0;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void iniNameIsInTheProgramFolder_data();
    void iniNameIsInTheProgramFolder();
    void getininameChoosesOwnOrInstalledFile_data();
    void getininameChoosesOwnOrInstalledFile();
    void settingsOfAReadOnlyFolderAreTheUsersCopy_data();
    void settingsOfAReadOnlyFolderAreTheUsersCopy();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QByteArray m_user;
    QByteArray m_logname;
};

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
    m_user = qgetenv("USER");
    m_logname = qgetenv("LOGNAME");
}

void TestSettings::cleanup()
{
    qputenv("USER", m_user);
    qputenv("LOGNAME", m_logname);
}

void TestSettings::iniNameIsInTheProgramFolder_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << "/opt/Tillmark/Voza"
                           << "/opt/Tillmark/Voza/VIZADOZ.INI";
    QTest::addRow("trailing separator") << "/opt/Tillmark/Voza/"
                                        << "/opt/Tillmark/Voza/VIZADOZ.INI";
}

void TestSettings::iniNameIsInTheProgramFolder()
{
    QFETCH(QString, programDir);
    QFETCH(QString, expected);
    QCOMPARE(printerSettingsPath(programDir), expected);
}

void TestSettings::getininameChoosesOwnOrInstalledFile_data()
{
    QTest::addColumn<QString>("programDir");   // relative to the test folder
    QTest::addColumn<QString>("programFiles"); // relative to the test folder; empty: not set
    QTest::addColumn<bool>("installedExists");
    QTest::addColumn<bool>("expectInstalled");
    QTest::addColumn<QString>("installedName"); // the installed file's name as the installation spells it
    const QString older = QStringLiteral("VIZADOZ.ini");
    QTest::addRow("inside program files, installed exists") << "pf/Other"
                                                            << "pf" << true << false << older;
    QTest::addRow("elsewhere, installed exists") << "home/bin"
                                                 << "pf" << true << true << older;
    QTest::addRow("elsewhere, no installed file") << "home/bin"
                                                  << "pf" << false << false << older;
    QTest::addRow("differs only in case counts as elsewhere") << "PF/Other"
                                                              << "pf" << true << true << older;
    QTest::addRow("program files not set") << "home/bin"
                                           << "" << false << false << older;
    // The name is looked up without regard to letter case, as the platform it came from did.
    QTest::addRow("installed file spelled as documented") << "home/bin"
                                                          << "pf" << true << true << QStringLiteral("VIZADOZ.INI");
    QTest::addRow("installed file in mixed case") << "home/bin"
                                                  << "pf" << true << true << QStringLiteral("Vizadoz.Ini");
}

void TestSettings::getininameChoosesOwnOrInstalledFile()
{
    QFETCH(QString, programDir);
    QFETCH(QString, programFiles);
    QFETCH(bool, installedExists);
    QFETCH(bool, expectInstalled);
    QFETCH(QString, installedName);
    const QString root = m_dir->path() + QLatin1Char('/');
    const QString dir = root + programDir;
    const QString pf = programFiles.isEmpty() ? QString() : root + programFiles;
    const QString installed = root + QStringLiteral("pf/Tillmark/Voza/") + installedName;
    QDir(root + QStringLiteral("pf")).removeRecursively();
    if (installedExists) {
        QVERIFY(QDir().mkpath(root + QStringLiteral("pf/Tillmark/Voza")));
        writeBytes(installed, "[Transfer]\n");
    }
    QCOMPARE(serverSettingsPath(dir, pf), expectInstalled ? installed : dir + QStringLiteral("/VIZADOZ.INI"));
    // The log and --help say which file is in force and why.
    const SettingsFileChoice choice = serverSettingsChoice(dir, pf);
    QCOMPARE(choice.path, serverSettingsPath(dir, pf));
    QVERIFY2(choice.reason.startsWith(expectInstalled
                                          ? QStringLiteral("the installed file, which a server started outside ")
                                          : QStringLiteral("the file beside the program")),
             qPrintable(choice.reason));
    QCOMPARE(settingsFileLine(choice), QStringLiteral("Settings file: %1 (%2).").arg(choice.path, choice.reason));
}

void TestSettings::settingsOfAReadOnlyFolderAreTheUsersCopy_data()
{
    QTest::addColumn<QString>("program");       // "printer" (printerSettingsPath) or "server" (serverSettingsPath)
    QTest::addColumn<bool>("folderWritable");   // whether the child may write the folder of the settings file
    QTest::addColumn<QByteArray>("folderFile"); // the settings file in that folder; empty: none
    QTest::addColumn<QByteArray>("userCopy");   // the user's copy before the child runs; empty: none
    QTest::addColumn<bool>("expectCopy");       // whether the child uses the user's copy
    QTest::addColumn<QString>("expectedHost");  // "Host" in the file the child used afterwards

    const QByteArray installed = "[Transfer]\r\nHost=INSTALLED\r\n";
    const QByteArray own = "[Transfer]\nHost=MINE\n";
    QTest::addRow("printer, read-only folder: copy made from its file")
        << "printer" << false << installed << QByteArray() << true << "INSTALLED";
    QTest::addRow("printer, read-only folder without a file: copy starts empty")
        << "printer" << false << QByteArray() << QByteArray() << true << "";
    QTest::addRow("printer, read-only folder: the user's copy is kept")
        << "printer" << false << installed << own << true << "MINE";
    QTest::addRow("server outside program files: copy made from the installed file")
        << "server" << false << installed << QByteArray() << true << "INSTALLED";
    QTest::addRow("printer, writable folder: its own file, no copy")
        << "printer" << true << installed << QByteArray() << false << "INSTALLED";
}

// The child runs as another user (see OtherUser.h), so that a read-only folder is read-only for real: as root
// (CI) a mode alone would not stop the write.
void TestSettings::settingsOfAReadOnlyFolderAreTheUsersCopy()
{
    QFETCH(QString, program);
    QFETCH(bool, folderWritable);
    QFETCH(QByteArray, folderFile);
    QFETCH(QByteArray, userCopy);
    QFETCH(bool, expectCopy);
    QFETCH(QString, expectedHost);
    const bool printer = program == QLatin1String("printer");

    const QString root = m_dir->path();
    QVERIFY(otheruser::openToChild(root));
    const QString child = otheruser::copyOfThisTest(root);
    QVERIFY(!child.isEmpty());
    // The printer runs from its folder; the server from a folder of the user's, outside the program files,
    // where it takes the installed file.
    const QString programFiles = root + QStringLiteral("/pf");
    const QString installedDir = programFiles + QStringLiteral("/Tillmark/Voza");
    const QString programDir = printer ? installedDir : root + QStringLiteral("/home");
    const QString folderSettings =
        installedDir + (printer ? QStringLiteral("/VIZADOZ.INI") : QStringLiteral("/VIZADOZ.ini"));
    QVERIFY(QDir().mkpath(installedDir));
    QVERIFY(QDir().mkpath(programDir));
    for (const QString& dir : {programFiles, programFiles + QStringLiteral("/Tillmark"), programDir})
        QVERIFY(otheruser::openToChild(dir));
    if (!printer)
        QVERIFY(otheruser::giveToChild(programDir));
    if (!folderFile.isEmpty()) {
        writeBytes(folderSettings, folderFile);
        QVERIFY(QFile::setPermissions(folderSettings,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    QVERIFY(folderWritable ? otheruser::giveToChild(installedDir) : otheruser::makeReadOnlyForChild(installedDir));

    const QString configHome = root + QStringLiteral("/config");
    const QString copy = configHome + QStringLiteral("/Tillmark/Voza/VIZADOZ.INI");
    QVERIFY(QDir().mkpath(configHome));
    QVERIFY(otheruser::giveToChild(configHome));
    if (!userCopy.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        writeBytes(copy, userCopy);
        for (const QString& path : {configHome + QStringLiteral("/Tillmark"), QFileInfo(copy).path(), copy})
            QVERIFY(otheruser::giveToChild(path));
    }

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    const QString dataHome = root + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(dataHome));
    QVERIFY(otheruser::giveToChild(dataHome));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    run.setProcessEnvironment(env);
    const QStringList command =
        otheruser::command(child, {QStringLiteral("--settings-as-child"), program, programDir, programFiles});
    run.start(command.first(), command.mid(1));
    QVERIFY(run.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(run.readAllStandardOutput());
    QVERIFY2(run.exitCode() == 0, qPrintable(output + QString::fromLocal8Bit(run.readAllStandardError())));
    const QStringList lines = output.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 3, qPrintable(output));
    // Restores the folder's mode, so that the temporary folder can be removed.
    QVERIFY(otheruser::openToChild(installedDir));

    const QString expectedPath = expectCopy ? copy : folderSettings;
    QCOMPARE(lines.at(0), expectedPath);
    // Naming it for --help makes no copy.
    QCOMPARE(lines.at(1), userCopy.isEmpty() ? QStringLiteral("no copy") : QStringLiteral("copy exists"));
    QCOMPARE(lines.at(2), expectedPath);
    const IniFile used(expectedPath);
    QCOMPARE(used.readString(QStringLiteral("Transfer"), QStringLiteral("User"), QString()), QStringLiteral("CHILD"));
    QCOMPARE(used.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QString()), expectedHost);
    // The printer's workbooks go where the user may write them.
    if (printer)
        QCOMPARE(lines.value(3), (expectCopy ? dataHome + QStringLiteral("/Tillmark/Voza") : programDir) +
                                     QStringLiteral("/Documents"));
    if (!expectCopy) {
        QVERIFY(!QFileInfo::exists(copy));
        return;
    }
    // The folder's file stays as it was.
    if (!folderFile.isEmpty())
        QCOMPARE(readBytes(folderSettings), folderFile);
    // A copy the program made is the user's alone, and so is its folder: it may hold the password.
    if (userCopy.isEmpty()) {
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFileInfo(copy).permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(copy).path()).permissions() & (others | QFile::ExeOther | QFile::ExeGroup),
                 QFile::Permissions());
    }
}

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    if (argc == 5 && qstrcmp(argv[1], "--settings-as-child") == 0)
        return settingsAsChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                               QString::fromLocal8Bit(argv[4]));
    QCoreApplication app(argc, argv);
    TestSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    std::vector<char*> arguments = testmain::testArguments(argc, argv);
    return QTest::qExec(&test, static_cast<int>(arguments.size()), arguments.data());
}

#include "tst_Settings.moc"
