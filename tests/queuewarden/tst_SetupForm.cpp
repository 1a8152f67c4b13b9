/*
 * Opens TSetupForm on a temporary folder and compares its fields, the INI file in that folder and
 * the program's global host state. A test that needs stored settings calls writeSettings() before
 * it builds the dialog; the others start without a file. Fields are reached by their object names,
 * and messages go to a recorder whose list must stay empty where the host is expected to answer.
 * SysName, LibName and the flags are globals that outlive a dialog, so init() resets several of
 * them before each test.
 */
#include "HostEnv.h"
#include "RecordingDialogs.h"
#include "SetupU1.h"
#include "TestMain.h"

#include "Config.h"
#include "IniFile.h"
#include "Password.h"
#include "common.h"

#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// The server's setup dialog against the simulated host: systems from the ODBC data sources, libraries from
// the host, settings read and written in the server's file.
class tst_SetupForm : public QObject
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

private:
    // Gives null when no child has that name and type; the tests use the result without asking, so
    // a renamed widget crashes them rather than failing a check.
    template <typename T> T* child(QWidget& w, const char* name) { return w.findChild<T*>(QLatin1String(name)); }
    // Usable only once init() has made the folder.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("VIZADOZ.INI")); }
    void writeSettings();

    HostEnv m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingDialogs m_dialogs;
};

void tst_SetupForm::initTestCase()
{
    REQUIRE_HOST(m_env);
}

void tst_SetupForm::init()
{
    // A new folder for each test, so no INI file carries over; assigning it deletes the previous
    // one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialogs.messages.clear();
    // Left over from an earlier dialog, these names could make a later test pass or fail for the
    // wrong reason.
    SysName.clear();
    LibName.clear();
    // A listing that failed in an earlier test (no user to sign on with) leaves the user space flagged.
    userspacecreated = false;
}

// Stores a complete sign-on, with the password encrypted as the dialog expects to find it. The
// second library is stored so that a test can tell it from the first, which only the host's list
// can supply.
void tst_SetupForm::writeSettings()
{
    IniFile ini(iniPath());
    ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
    ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("DataLib"),
                    m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
    ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("PWD"), encryptstrV2(m_env.password()));
}

// Starts from one complete set of fields; each refused row spoils a single field, so a failure
// points to the rule that broke.
void tst_SetupForm::okIsEnabledOnlyWithHostLibraryUserAndAValidPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("enabled");
    // Plain literals fit the QString columns because Qt Test turns a const char* into a QString
    // when it is added to a row.
    QTest::addRow("all given") << "H"
                               << "COUDATA"
                               << "U"
                               << "27850" << true;
    QTest::addRow("lowest port") << "H"
                                 << "COUDATA"
                                 << "U"
                                 << "1" << true;
    // 65535 is the largest 16-bit port number; together with 1 it marks the accepted range, and 0
    // and 70000 lie outside it.
    QTest::addRow("highest port") << "H"
                                  << "COUDATA"
                                  << "U"
                                  << "65535" << true;
    QTest::addRow("port too high") << "H"
                                   << "COUDATA"
                                   << "U"
                                   << "70000" << false;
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

// Calls the rule directly with four texts, so no dialog is built; the other tests check that the
// button follows it.
void tst_SetupForm::okIsEnabledOnlyWithHostLibraryUserAndAValidPort()
{
    QFETCH(QString, host);
    QFETCH(QString, library);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QTEST(TSetupForm::bitbtn1enabled(host, library, user, port), "enabled");
}

void tst_SetupForm::openingAllocatesThePortEvenWhenCancelled()
{
    // No settings were written, so the dialog opens without a host.
    TSetupForm dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    // The port is there as soon as the dialog is shown, though its field stays hidden from the
    // user.
    QCOMPARE(child<QLineEdit>(dialog, "Edit3")->text(), QStringLiteral("27850"));
    QVERIFY(!child<QLineEdit>(dialog, "Edit3")->isVisible());
    QCOMPARE(dialog.focusWidget(), child<QComboBox>(dialog, "ComboBox1")); // no host stored
    QVERIFY(!child<QPushButton>(dialog, "BitBtn1")->isEnabled());
    // Cancelling must not take back the port that opening stored, nor store a host.
    dialog.reject();
    IniFile ini(iniPath());
    // The default 0 would show that the port was never written.
    QCOMPARE(ini.ReadInteger(QStringLiteral("Connect"), portKey(), 0), 27850);
    // Reading with "none" as default tells a missing key from one stored empty.
    QCOMPARE(ini.ReadString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("none")),
             QStringLiteral("none"));
}

void tst_SetupForm::storedSettingsAreShownWithTheHostsLibraries()
{
    writeSettings();
    TSetupForm dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    // Showing the dialog already lists the host's libraries; if that failed, the recorded text is
    // printed with the failure.
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    auto* hosts = child<QComboBox>(dialog, "ComboBox1");
    auto* libraries = child<QComboBox>(dialog, "ComboBox2");
    QVERIFY(hosts->findText(m_env.address()) >= 0);
    QCOMPARE(hosts->currentText(), m_env.address());
    // This library is not in the INI file, so finding it shows that the list was fetched and not
    // just filled with the stored name.
    QVERIFY2(libraries->findText(m_env.value(QStringLiteral("RXHOST_LIBRARY"))) >= 0,
             "the host's libraries are listed");
    QCOMPARE(libraries->currentText(), m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    QCOMPARE(child<QLineEdit>(dialog, "Edit1")->text(), m_env.user());
    QCOMPARE(child<QLineEdit>(dialog, "Edit2")->text(), m_env.password());
    QCOMPARE(child<QLineEdit>(dialog, "Edit2")->echoMode(), QLineEdit::Password);
    // With a host stored the focus goes to the password; without one it goes to the host box.
    QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "Edit2"));
    QVERIFY(child<QPushButton>(dialog, "BitBtn1")->isEnabled());

    // An empty password is accepted; an empty user is not.
    child<QLineEdit>(dialog, "Edit2")->setText(QString());
    QVERIFY(child<QPushButton>(dialog, "BitBtn1")->isEnabled());
    child<QLineEdit>(dialog, "Edit1")->setText(QString());
    QVERIFY(!child<QPushButton>(dialog, "BitBtn1")->isEnabled());
}

void tst_SetupForm::okStoresTheFieldsAndNothingOfThePrinter()
{
    writeSettings();
    TSetupForm dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    child<QLineEdit>(dialog, "Edit1")->setText(QStringLiteral("rxops"));
    child<QLineEdit>(dialog, "Edit2")->setText(QStringLiteral("n3w pass"));
    // Typed into the box rather than picked from the list, and different from the stored library,
    // so an unchanged DataLib would be noticed.
    child<QComboBox>(dialog, "ComboBox2")->setEditText(m_env.library());
    child<QPushButton>(dialog, "BitBtn1")->click();
    // The dialog was opened with show() and not exec(), so its outcome is read from result().
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    IniFile ini(iniPath());
    const QString transfer = QStringLiteral("Transfer");
    QCOMPARE(ini.ReadString(transfer, QStringLiteral("Host"), {}), m_env.address());
    QCOMPARE(ini.ReadString(transfer, QStringLiteral("DataLib"), {}), m_env.library());
    QCOMPARE(ini.ReadString(transfer, QStringLiteral("User"), {}), QStringLiteral("rxops"));
    // Compared after decrypting, since the stored text is not the password itself.
    QCOMPARE(decryptstrV2(ini.ReadString(transfer, QStringLiteral("PWD"), {})), QStringLiteral("n3w pass"));
    QCOMPARE(ini.ReadInteger(QStringLiteral("Connect"), portKey(), 0), 27850);
    // These keys must be absent and not merely empty, hence the default "none".
    for (const char* key : {"Printer", "TransMode", "Debug"})
        QCOMPARE(ini.ReadString(transfer, QLatin1String(key), QStringLiteral("none")), QStringLiteral("none"));
    // Searches the raw bytes, so the plain password would be found under whatever key it was
    // written.
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("n3w pass"));
    // OK also passes the choice on to the globals, not only to the file.
    QCOMPARE(SysName, m_env.address());
    QCOMPARE(LibName, m_env.library());
}

void tst_SetupForm::choosingTheSameHostAgainKeepsTheSystemObjectAndEmptiesTheLibrary()
{
    writeSettings();
    TSetupForm dialog(m_dir->path(), &m_dialogs);
    dialog.show();
    auto* hosts = child<QComboBox>(dialog, "ComboBox1");
    auto* libraries = child<QComboBox>(dialog, "ComboBox2");
    // Cleared so that the next change of host has to set it again; otherwise the check below would
    // pass on the flag left by opening the dialog.
    as400created = false;
    dialog.ComboBox1Change();
    QVERIFY2(m_dialogs.messages.isEmpty(), qPrintable(m_dialogs.messages.join(QLatin1Char('\n'))));
    QVERIFY(as400created);
    // Kept to compare with after the second change: an equal pointer means that the system object
    // was not replaced.
    const auto system = as400;
    QCOMPARE(system->SystemName(), hosts->currentText());
    libraries->setEditText(m_env.library());
    // Editing the library reaches the global at once, without OK; this also gives the second
    // change something to empty.
    QCOMPARE(LibName, m_env.library());

    dialog.ComboBox1Change();
    QCOMPARE(as400, system);
    QCOMPARE(libraries->currentText(), QString());
    QCOMPARE(LibName, QString());
    // Only the chosen text is emptied; the list still offers the library.
    QVERIFY(libraries->findText(m_env.library()) >= 0);
    // An empty library disables OK, as in the "no library" row.
    QVERIFY(!child<QPushButton>(dialog, "BitBtn1")->isEnabled());
}

TM_TEST_MAIN(tst_SetupForm)
#include "tst_SetupForm.moc"
