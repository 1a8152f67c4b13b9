#include "queuewarden/ui/ServerSetupDialog.h"
#include "support/HostEnv.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingRelay.h"
#include "support/TestMain.h"

#include "queuewarden/core/ServerPort.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"
#include "shared/core/TransportSecurity.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"

#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// The server's setup dialog against the simulated host: systems from the ODBC data sources, libraries from
// the host, settings read and written in the server's file.
class TestServerSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void okIsEnabledOnlyWithHostLibraryUserAndAValidPort_data();
    void okIsEnabledOnlyWithHostLibraryUserAndAValidPort();
    void openingAllocatesThePortEvenWhenCancelled();
    void storedSettingsAreShownWithTheHostsLibraries();
    void okStoresTheFieldsAndNothingOfThePrinter();
    void choosingTheSameHostAgainKeepsTheSystemObjectAndEmptiesTheLibrary();
    void theListsConnectNowhereUnderAnUnusableTlsSetting_data();
    void theListsConnectNowhereUnderAnUnusableTlsSetting();

private:
    // The lookup goes by type and object name, so the names used in the tests have to match those
    // the dialog gives its widgets.
    template <typename T> T* child(QWidget& w, const char* name) { return w.findChild<T*>(QLatin1String(name)); }
    // Valid only once init() has made the directory. The dialogs get the same directory, so test
    // and dialog meet in one file.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("VIZADOZ.INI")); }
    void writeSettings();

    HostEnv m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Handed to the dialogs by pointer. An empty message list is how a test shows that the dialog
    // reported nothing.
    RecordingDialogs m_dialogs;
};

void TestServerSetupDialog::initTestCase()
{
    REQUIRE_HOST(m_env);
}

void TestServerSetupDialog::init()
{
    // Qt Test calls this before each test function and each data row. Replacing the pointer also
    // deletes the directory of the previous run.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialogs.messages.clear();
    hostState().setSystemName(QString());
    hostState().setLibrary(QString());
    // A listing that failed in an earlier test (no user to sign on with) leaves the user space flagged.
    hostState().setUserSpaceExists(false);
}

void TestServerSetupDialog::writeSettings()
{
    // This is the one place where the stored form of the settings is spelled out for the tests. It
    // leaves the port out, so the dialog still has to allocate one.
    IniFile ini(iniPath());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("DataLib"),
                    m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
    // The file holds the encrypted form, while the password field is later compared with the plain
    // password.
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptPassword(m_env.password()));
}

void TestServerSetupDialog::okIsEnabledOnlyWithHostLibraryUserAndAValidPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("enabled");
    // The baseline row: each further row changes a single field of it, so a wrong result points at
    // that field.
    QTest::addRow("all given") << "H"
                               << "COUDATA"
                               << "U"
                               << "27850" << true;
    QTest::addRow("lowest port") << "H"
                                 << "COUDATA"
                                 << "U"
                                 << "1" << true;
    QTest::addRow("highest port") << "H"
                                  << "COUDATA"
                                  << "U"
                                  << "65535" << true;
    // 70000 would become 4464 if it were cut to 16 bits, so the range has to be checked on the
    // full number.
    QTest::addRow("port too high") << "H"
                                   << "COUDATA"
                                   << "U"
                                   << "70000" << false;
    // Zero is a readable number but lies just below the lowest accepted port, 1.
    QTest::addRow("port zero") << "H"
                               << "COUDATA"
                               << "U"
                               << "0" << false;
    QTest::addRow("port letters") << "H"
                                  << "COUDATA"
                                  << "U"
                                  << "abc" << false;
    QTest::addRow("no port") << "H"
                             << "COUDATA"
                             << "U"
                             << "" << false;
    QTest::addRow("no user") << "H"
                             << "COUDATA"
                             << ""
                             << "27850" << false;
    QTest::addRow("no library") << "H"
                                << ""
                                << "U"
                                << "27850" << false;
    QTest::addRow("no host") << ""
                             << "COUDATA"
                             << "U"
                             << "27850" << false;
}

void TestServerSetupDialog::okIsEnabledOnlyWithHostLibraryUserAndAValidPort()
{
    QFETCH(QString, host);
    QFETCH(QString, library);
    QFETCH(QString, user);
    QFETCH(QString, port);
    // The rule is a static function, so no dialog and no host is needed here. It takes no
    // password, because an empty one does not block OK.
    QTEST(ServerSetupDialog::canConfirm(host, library, user, port), "enabled");
}

void TestServerSetupDialog::openingAllocatesThePortEvenWhenCancelled()
{
    ServerSetupDialog dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    // With no settings file yet, the first port handed out is 27850.
    QCOMPARE(child<QLineEdit>(dialog, "portField")->text(), QStringLiteral("27850"));
    // Checked after show(), since before it every child widget counts as invisible and the check
    // would prove nothing.
    QVERIFY(!child<QLineEdit>(dialog, "portField")->isVisible());
    QCOMPARE(dialog.focusWidget(), child<QComboBox>(dialog, "hostBox")); // no host stored
    QVERIFY(!child<QPushButton>(dialog, "okButton")->isEnabled());
    dialog.reject();
    IniFile ini(iniPath());
    // The port survives the cancel, but the host does not appear: reading it back gives the
    // default "none", which tells a missing key from an empty value.
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), portKey(), 0), 27850);
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("none")),
             QStringLiteral("none"));
}

void TestServerSetupDialog::storedSettingsAreShownWithTheHostsLibraries()
{
    writeSettings();
    ServerSetupDialog dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    // Comes before the field checks so that anything the dialog reported is printed with the
    // failure.
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    auto* hosts = child<QComboBox>(dialog, "hostBox");
    auto* libraries = child<QComboBox>(dialog, "libraryBox");
    QVERIFY(hosts->findText(m_env.address()) >= 0);
    QCOMPARE(hosts->currentText(), m_env.address());
    // This library is not the stored one, so finding it shows that the list came from the host and
    // not just from the settings.
    QVERIFY2(libraries->findText(m_env.value(QStringLiteral("RXHOST_LIBRARY"))) >= 0,
             "the host's libraries are listed");
    QCOMPARE(libraries->currentText(), m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    QCOMPARE(child<QLineEdit>(dialog, "userField")->text(), m_env.user());
    QCOMPARE(child<QLineEdit>(dialog, "passwordField")->text(), m_env.password());
    QCOMPARE(child<QLineEdit>(dialog, "passwordField")->echoMode(), QLineEdit::Password);
    // With the host already stored, the focus goes to the password, not to the host box as in a
    // first setup.
    QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "passwordField"));
    QVERIFY(child<QPushButton>(dialog, "okButton")->isEnabled());

    // An empty password is accepted; an empty user is not.
    child<QLineEdit>(dialog, "passwordField")->setText(QString());
    // The button has to follow the text at once, as no event loop turns between the change and the
    // check.
    QVERIFY(child<QPushButton>(dialog, "okButton")->isEnabled());
    child<QLineEdit>(dialog, "userField")->setText(QString());
    QVERIFY(!child<QPushButton>(dialog, "okButton")->isEnabled());
}

void TestServerSetupDialog::okStoresTheFieldsAndNothingOfThePrinter()
{
    writeSettings();
    ServerSetupDialog dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    // User, password and library are changed from what writeSettings() stored, so values read back
    // later must have come from the fields. The host stays as stored.
    child<QLineEdit>(dialog, "userField")->setText(QStringLiteral("rxops"));
    child<QLineEdit>(dialog, "passwordField")->setText(QStringLiteral("n3w pass"));
    child<QComboBox>(dialog, "libraryBox")->setEditText(m_env.library());
    // A click on a disabled button does nothing, so the accepted result also shows that OK was
    // enabled.
    child<QPushButton>(dialog, "okButton")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    IniFile ini(iniPath());
    const QString transfer = QStringLiteral("Transfer");
    QCOMPARE(ini.readString(transfer, QStringLiteral("Host"), {}), m_env.address());
    QCOMPARE(ini.readString(transfer, QStringLiteral("DataLib"), {}), m_env.library());
    QCOMPARE(ini.readString(transfer, QStringLiteral("User"), {}), QStringLiteral("rxops"));
    QCOMPARE(decryptPassword(ini.readString(transfer, QStringLiteral("PWD"), {})), QStringLiteral("n3w pass"));
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), portKey(), 0), 27850);
    // Reading each key with a default of "none" proves that OK did not create it, not even with an
    // empty value.
    for (const char* key : {"Printer", "TransMode", "Debug"})
        QCOMPARE(ini.readString(transfer, QLatin1String(key), QStringLiteral("none")), QStringLiteral("none"));
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes, so the plain password may not turn up under any key or section.
    QVERIFY(!file.readAll().contains("n3w pass"));
    QCOMPARE(hostState().systemName(), m_env.address());
    QCOMPARE(hostState().library(), m_env.library());
}

void TestServerSetupDialog::choosingTheSameHostAgainKeepsTheSystemObjectAndEmptiesTheLibrary()
{
    writeSettings();
    ServerSetupDialog dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    auto* hosts = child<QComboBox>(dialog, "hostBox");
    auto* libraries = child<QComboBox>(dialog, "libraryBox");
    // Showing the dialog may already have chosen the system. Forgetting it makes the next call
    // choose it afresh, which isChosenSystem() then confirms.
    hostState().forgetChosenSystem();
    dialog.onHostChanged();
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    QVERIFY(hostState().isChosenSystem(hosts->currentText()));
    // Kept to compare the object itself after the second choice; an equal name would not show that
    // it is the same one.
    const auto system = hostState().system();
    QCOMPARE(system->SystemName(), hosts->currentText());
    libraries->setEditText(m_env.library());
    // Typing a library reaches the host state at once, without OK.
    QCOMPARE(hostState().library(), m_env.library());

    // The same host a second time: the system object stays, but the library is emptied in both the
    // box and the host state. The list remains filled, and OK is disabled for lack of a library.
    dialog.onHostChanged();
    QCOMPARE(hostState().system(), system);
    QCOMPARE(libraries->currentText(), QString());
    QCOMPARE(hostState().library(), QString());
    QVERIFY(libraries->findText(m_env.library()) >= 0);
    QVERIFY(!child<QPushButton>(dialog, "okButton")->isEnabled());
}

// A TLS setting that cannot be used (required, its CA file unreadable): the dialog's lists connect to nothing at
// all, where TLS off lets them reach the host (through a relay that counts).
void TestServerSetupDialog::theListsConnectNowhereUnderAnUnusableTlsSetting_data()
{
    QTest::addColumn<QString>("tls");
    QTest::addColumn<bool>("connected");
    QTest::addRow("required, the CA file unreadable: no connection") << QStringLiteral("required") << false;
    QTest::addRow("off: the lists reach the host") << QStringLiteral("off") << true;
}

void TestServerSetupDialog::theListsConnectNowhereUnderAnUnusableTlsSetting()
{
    QFETCH(QString, tls);
    QFETCH(bool, connected);
    const QString relayAddress = m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS"));
    RecordingRelay relay(relayAddress, m_env.address(),
                         {21, static_cast<quint16>(m_env.value(QStringLiteral("RXHOST_DB_PORT")).toUShort())},
                         RecordingRelay::Tls::Pass);
    QString error;
    QVERIFY2(relay.startListening(&error), qPrintable(error));
    writeSettings();
    {
        IniFile ini(iniPath());
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), relayAddress);
        ini.writeString(QStringLiteral("Transfer"), QLatin1String(TransportSecurity::kModeKey), tls);
        ini.writeString(QStringLiteral("Transfer"), QLatin1String(TransportSecurity::kCaFileKey),
                        m_dir->filePath(QStringLiteral("gone.pem")));
    }
    {
        ServerSetupDialog dialog(m_dir->path(), &m_dialogs);
        dialog.show();
        QCOMPARE(relay.connectionCount() > 0, connected);
        dialog.reject();
    }
}

// The .moc include after this line is needed because the Q_OBJECT class is declared in a source
// file and not in a header.
TM_TEST_MAIN(TestServerSetupDialog)
#include "tst_ServerSetupDialog.moc"
