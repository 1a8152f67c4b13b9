#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/core/Locations.h"
#include "shared/office/OfficeProfile.h"
#include "support/OfficeTemplates.h"
#include "support/OtherUser.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace officetemplates;

namespace {

const QString kSharedFolder = QStringLiteral("/var/spool/libreoffice");
// The argument with which the copy of this test, run as another user, only starts an office.
const QString kStartOnlyArgument = QStringLiteral("officeStartsForThisUser");

// Every entry below folder with its mode and owner, except ownFolder (with what lies in it and the folders on the
// way to it): what an office run may not change.
QStringList treeOf(const QString& folder, const QString& ownFolder = QString())
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The folder itself, what lies in it and the folders on the way to it.
        if (!ownFolder.isEmpty() && ((path + QLatin1Char('/')).startsWith(ownFolder + QLatin1Char('/')) ||
                                     ownFolder.startsWith(path + QLatin1Char('/'))))
            continue;
        struct stat status
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &status);
        entries << QStringLiteral("%1 %2 %3").arg(path).arg(status.st_mode, 0, 8).arg(status.st_uid);
    }
    entries.sort();
    return entries;
}

QString workbookIn(const QString& folder)
{
    const QString fods = folder + QStringLiteral("/footprint.fods");
    TemplateSheet sheet{QStringLiteral("Data"),
                        {{QStringLiteral("B4"), {TemplateCell::Kind::Text, QStringLiteral("x")}}}};
    return writeFods(fods, {sheet}, QStringLiteral("Data")) ? fods : QString();
}

} // namespace

// Whatever an office we start writes stays inside its private profile, whoever runs it: an office run by root
// must not leave LibreOffice's shared folders readable by root alone, which would make every other user's office
// abort. Both socket files go with the office, and the office holds none of this program's descriptors.
class TestOfficeFootprint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void officeRunLeavesNothingOutsideItsProfile();
    void officeStartsForThisUser();
    void officeOfRootLeavesAnOrdinaryUserAbleToStartOne();
    void killedOfficeLeavesNoSocketBehind();
    void officeHoldsNoneOfThisProgramsDescriptors();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_home;
};

void TestOfficeFootprint::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_home.isValid());
    if (QCoreApplication::arguments().contains(kStartOnlyArgument))
        return;
    // The offices of this test see a home folder of their own, so that anything they write there shows.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    for (const char* variable : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qunsetenv(variable);
    // As root, the shared folder is this test's own copy in a mount namespace of its own (the offices started
    // from this thread inherit it), so that other programs' offices on this machine neither disturb the
    // comparison nor see what this test's offices do. An ordinary user cannot write there in any case.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        QVERIFY(::mount("tmpfs", QFile::encodeName(kSharedFolder).constData(), "tmpfs", 0, "mode=0755") == 0);
        QVERIFY(QDir().mkpath(kSharedFolder + QStringLiteral("/uno_packages/cache")));
        for (const QString& folder : {QStringLiteral("/uno_packages"), QStringLiteral("/uno_packages/cache")})
            QVERIFY(::chmod(QFile::encodeName(kSharedFolder + folder).constData(), 0755) == 0);
    }
}

void TestOfficeFootprint::officeRunLeavesNothingOutsideItsProfile()
{
    if (QCoreApplication::arguments().contains(kStartOnlyArgument))
        QSKIP("run as the other user");
    const QStringList sharedBefore = treeOf(kSharedFolder);
    // The program's own cache (the seed of new profiles) is the program's, not the office's.
    const QString programCache = locations::userCacheDir();
    const QStringList homeBefore = treeOf(m_home.path(), programCache);
    const QString workbook = workbookIn(m_dir.path());
    QVERIFY(!workbook.isEmpty());
    {
        LibreOfficeEngine engine;
        engine.start();
        engine.open(workbook);
        engine.write(QStringLiteral("B4"), QStringLiteral("written as %1").arg(::geteuid()));
        engine.saveCopyAs(m_dir.filePath(QStringLiteral("footprint.xlsx")));
        engine.quit();
    }
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("footprint.xlsx"))));
    QCOMPARE(treeOf(kSharedFolder), sharedBefore);
    const QStringList homeAfter = treeOf(m_home.path(), programCache);
    QVERIFY2(homeAfter == homeBefore, qPrintable(homeAfter.join(QLatin1Char('\n'))));
}

void TestOfficeFootprint::officeStartsForThisUser()
{
    // Run alone by the copy of this test as another user; as part of the whole test, it runs as this user.
    LibreOfficeEngine engine;
    engine.start();
    QVERIFY(engine.officeProcessId() > 0);
    engine.quit();
}

void TestOfficeFootprint::officeOfRootLeavesAnOrdinaryUserAbleToStartOne()
{
    if (QCoreApplication::arguments().contains(kStartOnlyArgument))
        QSKIP("run as the other user");
    if (!otheruser::childrenRunAsNobody())
        QSKIP("needs root: only root's offices could close the shared folder to others");
    // Root's office first, as a test run or "sudo rxbook" would.
    {
        LibreOfficeEngine engine;
        engine.start();
        engine.quit();
    }
    QTemporaryDir childDir;
    QVERIFY(childDir.isValid() && otheruser::openToChild(childDir.path()));
    const QString child = otheruser::copyOfThisTest(childDir.path());
    QVERIFY(!child.isEmpty());
    const QString home = childDir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home) && otheruser::giveToChild(home));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(childDir.path());
    const QStringList command = otheruser::command(child, {kStartOnlyArgument});
    process.start(command.first(), command.mid(1));
    QVERIFY(process.waitForFinished(300000));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardOutput().constData());
}

void TestOfficeFootprint::killedOfficeLeavesNoSocketBehind()
{
    if (QCoreApplication::arguments().contains(kStartOnlyArgument))
        QSKIP("run as the other user");
    QString second;
    {
        LibreOfficeEngine engine;
        engine.start();
        const qint64 office = engine.officeProcessId();
        const QString socket = officeprofile::ipcSocketOf(office);
        QVERIFY2(socket.contains(QStringLiteral("SingleOfficeIPC_")), qPrintable(socket));
        QVERIFY(QFileInfo::exists(socket));
        ::kill(-static_cast<pid_t>(office), SIGKILL);
        // The next start finds the office dead, ends what is left of it and starts another.
        engine.start();
        QVERIFY(engine.officeProcessId() != office);
        QVERIFY2(!QFileInfo::exists(socket), qPrintable(socket));
        second = officeprofile::ipcSocketOf(engine.officeProcessId());
        QVERIFY(QFileInfo::exists(second));
        ::kill(-static_cast<pid_t>(engine.officeProcessId()), SIGKILL);
    }
    // The engine's end removes what its killed office left.
    QVERIFY2(!QFileInfo::exists(second), qPrintable(second));
}

void TestOfficeFootprint::officeHoldsNoneOfThisProgramsDescriptors()
{
    if (QCoreApplication::arguments().contains(kStartOnlyArgument))
        QSKIP("run as the other user");
    // A descriptor without close-on-exec, as a library or a server socket may hold.
    const QString probe = m_dir.filePath(QStringLiteral("inherited-probe"));
    const int fd = ::open(QFile::encodeName(probe).constData(), O_CREAT | O_WRONLY, 0600);
    QVERIFY(fd >= 0);
    LibreOfficeEngine engine;
    engine.start();
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(engine.officeProcessId());
    const QStringList descriptors = QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(!descriptors.isEmpty());
    for (const QString& descriptor : descriptors)
        QVERIFY2(QFile::symLinkTarget(fdFolder + QLatin1Char('/') + descriptor) != probe, qPrintable(descriptor));
    engine.quit();
    ::close(fd);
}

TM_TEST_GUILESS_MAIN(TestOfficeFootprint)
#include "tst_OfficeFootprint.moc"
