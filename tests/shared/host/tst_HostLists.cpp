// The setup dialogs' lists: host systems from ODBC, data libraries through the user-space programs.
#include "shared/core/TransportSecurity.h"
#include "shared/core/UserError.h"
#include "shared/host/HostLists.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "shared/widgets/HostListBoxes.h"
#include "support/HostEnv.h"
#include "support/RecordingDialogs.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A list box as the list functions see it, with VCL's behaviour: adding selects nothing.
class FakeList : public HostListBox
{
public:
    void clear() override
    {
        items.clear();
        index = -1;
        m_text.clear();
    }
    // Leaves index and text alone, so code under test that relies on adding to select something
    // fails here.
    void addItem(const QString& t) override { items << t; }
    int count() const override { return static_cast<int>(items.size()); }
    int currentIndex() const override { return index; }
    // An index outside the list is kept as given and empties the text, so -1 means nothing
    // selected and nothing shown.
    void setCurrentIndex(int i) override
    {
        index = i;
        m_text = i >= 0 && i < items.size() ? items.at(i) : QString();
    }
    QString text() const override { return m_text; }
    // The text stays even when no item matches; index is then -1. With CO8DATA, CODATAX and
    // COUDATA in the list, COUDATA gives 2, and QGPL gives -1 with QGPL still shown.
    void setText(const QString& t) override
    {
        m_text = t;
        index = static_cast<int>(items.indexOf(t));
    }

    QStringList items;
    int index = -1;

private:
    QString m_text;
};

// A retrieved user space image: header fields at 124/132/136, OBJL0100 entries from `offset`.
QByteArray spaceImage(qint32 offset, qint32 count, qint32 entrySize, const QStringList& libraries,
                      int size = kUserSpaceSize)
{
    QByteArray image(size, '\0');
    qToBigEndian(offset, image.data() + 124);
    qToBigEndian(count, image.data() + 132);
    qToBigEndian(entrySize, image.data() + 136);
    ibmi::StringConverter ten;
    ten.setLength(10);
    for (int i = 0; i < libraries.size(); ++i) {
        // An entry is three fields of ten bytes, object, library and type, so the library stands
        // at bytes 10 to 19 of 30.
        const QByteArray entry = ten.ToBytes(QStringLiteral("U4CONST")) + ten.ToBytes(libraries.at(i)) +
                                 ten.ToBytes(QStringLiteral("*FILE"));
        // Reckoned in 64 bits because an entry size of 0x7fffffff already puts the third entry at
        // 192 + 2 * 2147483647 = 4294967486, beyond 32 bits.
        const qint64 at = offset + qint64(i) * entrySize;
        if (at >= 0 && at + entry.size() <= image.size())
            image.replace(at, entry.size(), entry);
    }
    return image;
}

// Points the ODBC driver manager elsewhere for one test and back afterwards
class OdbcConfig
{
public:
    explicit OdbcConfig(const QString& folder) : m_sysini(qgetenv("ODBCSYSINI")), m_ini(qgetenv("ODBCINI"))
    {
        qputenv("ODBCSYSINI", folder.toLocal8Bit());
        qputenv("ODBCINI", (folder + QStringLiteral("/odbc.ini")).toLocal8Bit());
    }
    // Runs on each way out of the test, also when a failed check returns early, so later tests
    // find the old values.
    ~OdbcConfig()
    {
        qputenv("ODBCSYSINI", m_sysini);
        qputenv("ODBCINI", m_ini);
    }

private:
    QByteArray m_sysini;
    QByteArray m_ini;
};

} // namespace

// Lists systems and libraries through the shared hostState() and checks both the box and that
// state. The state outlives a test, so tests that list start from chooseHost or set what they need
// themselves. The usual course is to define the system, create the user space, list into it, read
// it back and delete it; userSpaceExists records whether the create step can be skipped.
class TestHostLists : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // loadSystemNames for the simulated host, as a setup dialog does
    void chooseHost()
    {
        // Filled and thrown away; what counts is that loading also defines the chosen system and
        // its program in hostState().
        FakeList systems;
        hostState().setSystemName(m_env.dataSource());
        loadSystemNames(systems, hostState().systemName(), TransportSecurity());
        // A flag left over from an earlier test would make the next listing skip creating its
        // space.
        hostState().setUserSpaceExists(false);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_HOST(m_env);
        ibmi::HostSystem::setSignon(m_env.user(), m_env.password());
    }

    void theDataLibraryRuleOffersOnlyItsNames_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("offered");
        QTest::addRow("COUDATA") << QStringLiteral("COUDATA") << true;
        QTest::addRow("CODATAX") << QStringLiteral("CODATAX") << true;
        QTest::addRow("CO8DATA") << QStringLiteral("CO8DATA") << true;
        QTest::addRow("XCODATA1: eight characters") << QStringLiteral("XCODATA1") << false;
        // Seven characters with both CO and DATA in them, so only the order can refuse it.
        QTest::addRow("DATACO1: DATA at position 1") << QStringLiteral("DATACO1") << false;
        QTest::addRow("COUDAT1: no DATA") << QStringLiteral("COUDAT1") << false;
        QTest::addRow("ABXDATA: no CO") << QStringLiteral("ABXDATA") << false;
        QTest::addRow("lower case") << QStringLiteral("coudata") << false;
        // Blanks are cut off before the name is judged, so a padded name, as fixed-width fields
        // give it, is recognized.
        QTest::addRow("blanks around") << QStringLiteral(" COUDATA ") << true;
    }
    void theDataLibraryRuleOffersOnlyItsNames()
    {
        QFETCH(QString, library);
        QFETCH(bool, offered);
        QCOMPARE(isDataLibraryName(library), offered);
    }

    // The header's numbers are not to be believed beyond the bytes present. A list that starts 60
    // bytes before the end has room for two entries of 30, so a count of 5 yields two names.
    void listParsingNeverReadsOutsideTheRetrievedBytes_data()
    {
        // QGPL is no data library but is still expected: parsing returns the names as listed, and
        // the rule for data libraries is applied later.
        const QStringList three{QStringLiteral("COUDATA"), QStringLiteral("QGPL"), QStringLiteral("CO8DATA")};
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QStringList>("libraries");
        QTest::addRow("whole list") << spaceImage(192, 3, 30, three) << three;
        QTest::addRow("longer entries") << spaceImage(256, 3, 48, three) << three;
        QTest::addRow("no entries") << spaceImage(192, 0, 30, {}) << QStringList();
        // 366 entries of 30 bytes fit after offset 192 in 11264 bytes; the count claims more
        QTest::addRow("count beyond the bytes") << spaceImage(kUserSpaceSize - 60, 5, 30, three) << three.mid(0, 2);
        QTest::addRow("offset beyond the bytes") << spaceImage(kUserSpaceSize, 3, 30, three) << QStringList();
        QTest::addRow("offset inside the header") << spaceImage(100, 3, 30, three) << QStringList();
        QTest::addRow("negative offset") << spaceImage(-30, 3, 30, three) << QStringList();
        QTest::addRow("negative count") << spaceImage(192, -1, 30, three) << QStringList();
        // Twenty bytes would still hold the object and library fields, but the format has 30, so
        // the list is refused as a whole.
        QTest::addRow("entry shorter than OBJL0100") << spaceImage(192, 3, 20, three) << QStringList();
        // The first entry does lie within the image, yet an entry that claims to reach past the
        // end yields nothing.
        QTest::addRow("huge entry size") << spaceImage(192, 3, 0x7fffffff, three) << QStringList();
        QTest::addRow("short image") << QByteArray(100, '\0') << QStringList();
        // 138 bytes cut the four-byte entry size at 136 in half, so a check for the start of the
        // field alone is not enough.
        QTest::addRow("only part of the header") << spaceImage(192, 3, 30, three).left(138) << QStringList();
    }
    void listParsingNeverReadsOutsideTheRetrievedBytes()
    {
        QFETCH(QByteArray, image);
        QFETCH(QStringList, libraries);
        QCOMPARE(listedLibraries(image), libraries);
    }

    void loadSysNamesListsTheDataSourcesAndDefinesTheChosenSystem_data()
    {
        QTest::addColumn<QString>("cursys");
        QTest::addRow("current system") << m_env.dataSource();
        QTest::addRow("none: the default system") << QString();
    }
    void loadSysNamesListsTheDataSourcesAndDefinesTheChosenSystem()
    {
        QFETCH(QString, cursys);
        hostState().setSystemName(cursys);
        FakeList systems;
        loadSystemNames(systems, cursys, TransportSecurity());
        QVERIFY(hostState().driverAnswered());
        QVERIFY(systems.items.contains(m_env.dataSource()));
        QCOMPARE(systems.text(), m_env.dataSource());
        QCOMPARE(systems.currentIndex(), systems.items.indexOf(m_env.dataSource()));
        const auto system = hostState().system();
        const auto program = hostState().program();
        QVERIFY(system && program);
        QCOMPARE(system->SystemName(), m_env.dataSource());
        QCOMPARE(program->system_(), system);
    }

    void loadSysNamesWithoutAUsableOdbcEnvironmentKeepsCursysAndFails_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addRow("no driver configured") << true;
        QTest::addRow("configuration folder missing") << false;
    }
    void loadSysNamesWithoutAUsableOdbcEnvironmentKeepsCursysAndFails()
    {
        QFETCH(bool, folderExists);
        // the driver manager reads its configuration once per process: run the case in a fresh one
        if (qEnvironmentVariableIsEmpty("CWBX_FRESH_PROCESS")) {
            // The variable set for the child tells it that it is the fresh process; without it the
            // child would start a child of its own, and so on.
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("CWBX_FRESH_PROCESS"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // function:row runs just the current row in the child, and both output streams are
            // merged so that its failure text can be shown here.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("loadSysNamesWithoutAUsableOdbcEnvironmentKeepsCursysAndFails:") +
                         QString::fromLatin1(QTest::currentDataTag())});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
            return;
        }
        QTemporaryDir dir;
        // Has to be in place before the first use of ODBC below, and stays until the end of the
        // test.
        const OdbcConfig config(folderExists ? dir.path() : dir.path() + QStringLiteral("/missing"));
        FakeList systems;
        systems.addItem(QStringLiteral("OLDHOST"));
        hostState().setSystemName(QStringLiteral("PRODHOST"));
        // The exception comes only after the box has been given the current system, so a dialog
        // still has a name to show.
        QVERIFY_THROWS_EXCEPTION(UserError, loadSystemNames(systems, hostState().systemName(), TransportSecurity()));
        QCOMPARE(systems.items, QStringList{QStringLiteral("PRODHOST")});
        QCOMPARE(systems.currentIndex(), 0);
        QCOMPARE(systems.text(), QStringLiteral("PRODHOST"));
        QVERIFY(!hostState().driverAnswered());
    }

    void loadLibNamesOffersTheDataLibrariesAndSelectsCurlib_data()
    {
        QTest::addColumn<QString>("curlib");
        // A position in the three names offered, not in the six the host lists: CO8DATA 0, CODATAX
        // 1, COUDATA 2.
        QTest::addColumn<int>("selected");
        // the host lists libraries by name: CO8DATA, CODATAX, COUDAT1, COUDATA, DATACO1, XCODATA1
        QTest::addRow("offered") << QStringLiteral("COUDATA") << 2;
        QTest::addRow("first") << QStringLiteral("CO8DATA") << 0;
        // On the host but not offered, and no neighbour is selected instead.
        QTest::addRow("refused by the rule") << QStringLiteral("COUDAT1") << -1;
        QTest::addRow("not on the host") << QStringLiteral("COZDATA") << -1;
        QTest::addRow("empty") << QString() << -1;
    }
    void loadLibNamesOffersTheDataLibrariesAndSelectsCurlib()
    {
        QFETCH(QString, curlib);
        QFETCH(int, selected);
        chooseHost();
        FakeList libraries;
        RecordingDialogs dialogs;
        loadLibraryNames(libraries, curlib, &dialogs);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('|'))));
        QCOMPARE(libraries.items,
                 (QStringList{QStringLiteral("CO8DATA"), QStringLiteral("CODATAX"), QStringLiteral("COUDATA")}));
        QCOMPARE(libraries.currentIndex(), selected);
        QVERIFY(!hostState().userSpaceExists());
    }

    void aListWithoutEntriesLeavesTheBoxEmptyWithNothingSelected()
    {
        chooseHost();
        FakeList libraries;
        // A selected entry from before, so that an empty result has to clear both the list and the
        // selection.
        libraries.addItem(QStringLiteral("COUDATA"));
        libraries.setCurrentIndex(0);
        RecordingDialogs dialogs;
        QVERIFY(
            listObjects(QStringLiteral("NOSUCHFILE"), QStringLiteral("*ALLUSR"), QStringLiteral("*FILE"), &dialogs));
        populateLibraryList(libraries, QStringLiteral("COUDATA"), &dialogs);
        deleteListSpace(&dialogs);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('|'))));
        QCOMPARE(libraries.count(), 0);
        QCOMPARE(libraries.currentIndex(), -1);
    }

    void aSecondListingAfterAFailedDeleteListsWithoutCreating()
    {
        chooseHost();
        const std::shared_ptr<ibmi::Program> good = hostState().program();
        RecordingDialogs dialogs;
        createListSpace();
        QVERIFY(hostState().userSpaceExists());

        // the delete fails: the program object now runs on a system that refuses the sign-on
        auto refusing = std::make_shared<ibmi::HostSystem>();
        refusing->Define(m_env.dataSource());
        refusing->setUserID(m_env.user());
        refusing->setPassword(QStringLiteral("wrong-password"));
        auto failing = std::make_shared<ibmi::Program>();
        failing->setSystem(refusing);
        hostState().setProgram(failing);
        deleteListSpace(&dialogs);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages.first().contains(QLatin1String("failed")), qPrintable(dialogs.messages.first()));
        // The flag follows the host, not the attempt: the space is still there, so it stays true.
        QVERIFY(hostState().userSpaceExists());

        // back on the first system the space still exists: a create would fail (it is there) and list nothing
        hostState().setProgram(good);
        dialogs.messages.clear();
        FakeList libraries;
        loadLibraryNames(libraries, QStringLiteral("COUDATA"), &dialogs);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('|'))));
        QCOMPARE(libraries.count(), 3);
        QCOMPARE(libraries.currentIndex(), 2);
        QVERIFY(!hostState().userSpaceExists());
    }

    void aFailedRetrieveIsShownAndLeavesTheBoxAlone()
    {
        chooseHost();
        FakeList libraries;
        libraries.addItem(QStringLiteral("COUDATA"));
        libraries.setCurrentIndex(0);
        RecordingDialogs dialogs;
        createListSpace();
        deleteListSpace(&dialogs);
        // the space is gone: the retrieve fails with the host's message
        populateLibraryList(libraries, QStringLiteral("COUDATA"), &dialogs);
        QCOMPARE(dialogs.messages.size(), 1);
        const QString message = dialogs.messages.first();
        QVERIFY2(message.contains(QLatin1String("QUSRTVUS")) && message.contains(QLatin1String("SQLSTATE 38501")),
                 qPrintable(message));
        // The box is cleared only after a retrieve that worked, so the old entry survives.
        QCOMPARE(libraries.items, QStringList{QStringLiteral("COUDATA")});
    }

    void anotherHostChosenInADialogIsListedFromAFreshSpace()
    {
        chooseHost();
        createListSpace(); // left behind on the previous host's job
        // A name that is refused must leave the current system and its space as they were; the
        // flag is checked right after.
        QVERIFY_THROWS_EXCEPTION(UserError, defineHostSystem(QStringLiteral("BAD;HOST"), TransportSecurity()));
        QVERIFY(hostState().userSpaceExists());
        // Defining a system starts afresh even for the same data source, so the flag for the old
        // space is dropped.
        defineHostSystem(m_env.dataSource(), TransportSecurity());
        QVERIFY(hostState().isChosenSystem(m_env.dataSource()));
        QVERIFY(!hostState().userSpaceExists());
        FakeList libraries;
        RecordingDialogs dialogs;
        loadLibraryNames(libraries, QStringLiteral("CODATAX"), &dialogs);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('|'))));
        QCOMPARE(libraries.currentIndex(), 1);
    }

    void aComboBoxSelectsOnlyWhatTheListMeans_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("curlib");
        QTest::addColumn<QString>("text");
        QTest::addRow("drop-down list, offered") << false << QStringLiteral("CODATAX") << QStringLiteral("CODATAX");
        // Qt selects the first item added to an empty drop-down list by itself; here that choice
        // must not remain.
        QTest::addRow("drop-down list, not offered") << false << QStringLiteral("QGPL") << QString();
        // An editable box could show any text, so a name that is not offered must not be left
        // standing in it.
        QTest::addRow("editable, not offered") << true << QStringLiteral("QGPL") << QString();
    }
    void aComboBoxSelectsOnlyWhatTheListMeans()
    {
        QFETCH(bool, editable);
        QFETCH(QString, curlib);
        QFETCH(QString, text);
        QComboBox box;
        box.setEditable(editable);
        int changes = 0;
        // Counts what a dialog's slot would see. Loading fills the box twice, and neither may look
        // like a choice by the user.
        connect(&box, &QComboBox::currentIndexChanged, &box, [&changes] { ++changes; });
        hostState().setSystemName(m_env.dataSource());
        loadSystemNames(&box, hostState().systemName(), TransportSecurity());
        QCOMPARE(box.currentText(), m_env.dataSource());
        hostState().setUserSpaceExists(false);
        RecordingDialogs dialogs;
        loadLibraryNames(&box, curlib, &dialogs);
        QCOMPARE(box.count(), 3);
        QCOMPARE(box.currentText(), text);
        QCOMPARE(changes, 0);
    }
};

// QComboBox needs a QApplication, so the main without a GUI would not do here.
TM_TEST_MAIN(TestHostLists)
#include "tst_HostLists.moc"
