/*
 * Opens setup dialogs over temporary settings files, works them with focus changes, keys and
 * clicks, and compares the widgets, the stored keys and the shared hostState(). shown() is the
 * usual way in; a test that needs other settings builds its Fixture by hand and changes the file
 * before creating the dialog. Focus has to be real for much of this, because leaving the host or
 * the password field is what makes the dialog act. hostState() outlives the dialogs, so a library
 * made current in one test remains until something sets it again.
 */
#include "rxbook/ui/PrinterSetupDialog.h"
#include "shared/core/Password.h"
#include "shared/core/TransportSecurity.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"
#include "support/ProgramFolder.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingRelay.h"
#include "support/TestMain.h"
#include "support/WidgetLookup.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The printer's setup dialog against the simulated host: what it shows, when OK may be pressed, what it
// stores, and how it falls back when the host's lists cannot be read.
class TestPrinterSetupDialog : public QObject
{
    Q_OBJECT

private:
    // The section of the settings file that holds the host keys. It is a member of the test
    // object, so the nested Fixture cannot reach it and spells the name out in stored().
    const QString kTransfer = QStringLiteral("Transfer");
    HostEnv m_env;

    // One dialog with what it depends on. The dialog stands last so that it is destroyed before
    // the recorder it points to and before the folder of its settings. Tests hold the fixture by
    // unique_ptr, so the address of dialogs stays the same when shown() returns it.
    struct Fixture
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        std::unique_ptr<PrinterSetupDialog> dialog;

        QString ini() const { return printerSettingsPath(dir.path()); }
        template <typename T> T* child(const char* name) const { return requireChild<T>(dialog.get(), name); }
        QComboBox* host() const { return child<QComboBox>("hostBox"); }
        QComboBox* library() const { return child<QComboBox>("libraryBox"); }
        QLineEdit* user() const { return child<QLineEdit>("userField"); }
        QLineEdit* password() const { return child<QLineEdit>("passwordField"); }
        QPushButton* ok() const { return child<QPushButton>("okButton"); }
        QPushButton* cancel() const { return child<QPushButton>("cancelButton"); }
        QString stored(const QString& key) const
        {
            return IniFile(ini()).readString(QStringLiteral("Transfer"), key, QStringLiteral("<none>"));
        }
    };

    // A dialog over a settings file that names the host (or none), shown and active.
    std::unique_ptr<Fixture> shown(bool withHost = true)
    {
        auto f = std::make_unique<Fixture>();
        programfolder::writeSettings(f->dir.path(), programfolder::hostSettings(m_env));
        // The host is blanked before the dialog is constructed, so the dialog never sees the
        // stored one.
        if (!withHost)
            IniFile(f->ini()).writeString(kTransfer, QStringLiteral("Host"), QString());
        f->dialog = std::make_unique<PrinterSetupDialog>(f->dir.path(), &f->dialogs);
        f->dialog->show();
        // Only a warning: QVERIFY leaves with a plain return, which does not compile in a function
        // that returns a value.
        if (!QTest::qWaitForWindowActive(f->dialog.get()))
            qWarning("the setup dialog did not become active");
        return f;
    }

    // Leaves the host field as a user does, with Tab. The field must have the focus first, because
    // a dialog with a stored host opens with the focus on the password. A failed check here
    // returns from this helper only: the failure is recorded, but the calling test goes on.
    static void leaveHostField(Fixture& f)
    {
        f.host()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(f.host()->hasFocus());
        QTest::keyClick(f.host(), Qt::Key_Tab);
        // Waiting for the library also pins the tab order, host first and library next.
        QTRY_VERIFY(f.library()->hasFocus());
    }

    static void chooseLibrary(Fixture& f, const QString& library)
    {
        const int i = f.library()->findText(library);
        QVERIFY2(i >= 0, qPrintable(library));
        f.library()->setCurrentIndex(i);
        // setCurrentIndex does not send textActivated, which Qt keeps for a choice made by the
        // user, so it is emitted by hand.
        emit f.library()->textActivated(library);
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void focusStartsOnThePasswordWithAStoredHostElseOnTheHost_data()
    {
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<QString>("focused");
        QTest::addRow("stored host") << true << "passwordField";
        QTest::addRow("no host") << false << "hostBox";
    }
    void focusStartsOnThePasswordWithAStoredHostElseOnTheHost()
    {
        QFETCH(bool, withHost);
        QFETCH(QString, focused);
        auto f = shown(withHost);
        // focusWidget() gives the child that last took the focus inside the dialog, even if the
        // window is not active, so a slow window manager does not upset this check.
        QVERIFY(f->dialog->focusWidget());
        QWidget* w = f->dialog->focusWidget();
        // An editable combo box hands its focus to its text field.
        if (qobject_cast<QComboBox*>(w->parentWidget()))
            w = w->parentWidget();
        QCOMPARE(w->objectName(), focused);
    }

    void opensWithTheHostsListsAndTheStoredValues()
    {
        auto f = shown();
        QCOMPARE(f->host()->currentText(), m_env.address());
        // The host list offers the data source by name, while the current text is the stored
        // address.
        QVERIFY(comboItems(f->host()).contains(m_env.dataSource()));
        const QStringList libraries = comboItems(f->library());
        QVERIFY2(libraries.contains(m_env.value(QStringLiteral("RXHOST_LIBRARY2"))), qPrintable(libraries.join(u',')));
        // QGPL is the general purpose library of IBM i itself and must not be offered as a data
        // library.
        QVERIFY(!libraries.contains(QStringLiteral("QGPL")));
        QCOMPARE(f->user()->text(), m_env.user());
        QCOMPARE(f->password()->text(), m_env.password());
        QVERIFY(f->ok()->isEnabled());
        // Tells a list read from the host from the fallback, where this flag is false and the list
        // holds only the current value.
        QVERIFY(hostState().driverAnswered());
        QCOMPARE(f->dialogs.messages, QStringList());
    }

    void tabbingOutOfTheHostFieldEmptiesTheLibraryUntilOneIsChosen()
    {
        auto f = shown();
        leaveHostField(*f);
        QCOMPARE(f->library()->currentText(), QString());
        // Index -1 with more than one entry: the list is filled but nothing in it is chosen, so no
        // library is taken over unnoticed after the host was left.
        QCOMPARE(f->library()->currentIndex(), -1);
        QVERIFY(f->library()->count() > 1);
        // The shared library is emptied along with the field, so the old one does not stay current
        // behind an empty box.
        QCOMPARE(hostState().library(), QString());
        QVERIFY(!f->ok()->isEnabled());

        chooseLibrary(*f, m_env.library());
        // Picking a library makes it and the host current at once, before OK is pressed.
        QCOMPARE(hostState().library(), m_env.library());
        QCOMPARE(hostState().systemName(), m_env.address());
        QVERIFY(f->ok()->isEnabled());
    }

    void okNeedsHostLibraryAndUserButNoPassword_data()
    {
        // The password never decides: with user RXCLERK OK is on with or without one, and with an
        // empty user it stays off although a password is there.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("both") << "RXCLERK"
                              << "feed2026" << true;
        QTest::addRow("empty password") << "RXCLERK"
                                        << "" << true;
        QTest::addRow("empty user") << ""
                                    << "feed2026" << false;
    }
    void okNeedsHostLibraryAndUserButNoPassword()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        auto f = shown();
        f->user()->setText(user);
        f->password()->setText(password);
        QCOMPARE(f->ok()->isEnabled(), enabled);
        // The rule itself takes host, library and user but no password; the button has to agree
        // with it in every row.
        QCOMPARE(PrinterSetupDialog::canConfirm(m_env.address(), m_env.library(), user), enabled);
    }

    void cancelKeepsAChosenLibraryCurrentButStoresNothing()
    {
        auto f = shown();
        const QString other = m_env.value(QStringLiteral("RXHOST_LIBRARY2"));
        chooseLibrary(*f, other);
        QTest::mouseClick(f->cancel(), Qt::LeftButton);
        QCOMPARE(f->dialog->result(), int(QDialog::Rejected));
        // Cancel does not take back the library in memory, only the file keeps the old one. In the
        // main window PrinterWindow::onSetupChosen has the former library current again after
        // Cancel, as cancelledSetupKeepsOneSelectionInOneLibrary checks.
        QCOMPARE(hostState().library(), other);
        QCOMPARE(f->stored(QStringLiteral("DataLib")), m_env.library());
    }

    void okStoresTheFieldsWithPrinterAndAccessType_data()
    {
        // The test enters no printer in the dialog: a stored one such as LASER1 has to survive OK,
        // and where none is stored *ALL is written.
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("expectedPrinter");
        QTest::addRow("no printer stored") << ""
                                           << "*ALL";
        QTest::addRow("printer stored") << "LASER1"
                                        << "LASER1";
    }
    void okStoresTheFieldsWithPrinterAndAccessType()
    {
        QFETCH(QString, printer);
        QFETCH(QString, expectedPrinter);
        auto f = shown();
        // The Printer key goes into the file while the dialog is hidden, so it is there before the
        // dialog is shown again and confirmed.
        f->dialog->hide();
        if (!printer.isEmpty())
            IniFile(f->ini()).writeString(kTransfer, QStringLiteral("Printer"), printer);
        f->dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(f->dialog.get()));
        chooseLibrary(*f, m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
        f->password()->setText(QStringLiteral("n3w pass"));
        QTest::mouseClick(f->ok(), Qt::LeftButton);

        QCOMPARE(f->dialog->result(), int(QDialog::Accepted));
        QCOMPARE(f->stored(QStringLiteral("Host")), m_env.address());
        QCOMPARE(f->stored(QStringLiteral("DataLib")), m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
        QCOMPARE(f->stored(QStringLiteral("User")), m_env.user());
        // The file holds the password in encrypted form, so it is decrypted before comparing.
        QCOMPARE(decryptPassword(f->stored(QStringLiteral("PWD"))), QStringLiteral("n3w pass"));
        // The flag has to be stored with the new form: when it is false, the dialog takes the
        // password for the old form on opening and converts it.
        QCOMPARE(IniFile(f->ini()).readBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false), true);
        QCOMPARE(f->stored(QStringLiteral("Printer")), expectedPrinter);
        QCOMPARE(f->stored(QStringLiteral("TransMode")), QStringLiteral("1"));
        QCOMPARE(f->stored(QStringLiteral("Debug")), QStringLiteral("0"));
        QCOMPARE(hostState().library(), m_env.value(QStringLiteral("RXHOST_LIBRARY2")));
    }

    void anOldFormPasswordIsConvertedWhenTheDialogOpens()
    {
        auto f = std::make_unique<Fixture>();
        programfolder::writeSettings(f->dir.path(), programfolder::hostSettings(m_env));
        // The old form: each code unit raised by its position and a fixed offset.
        QString old = m_env.password();
        // Position counts from 1, so the rise grows by one per character. Leaving the fixed offset
        // aside, "abc" gives a + 1, b + 2, c + 3, that is "bdf".
        for (int i = 0; i < old.size(); ++i)
            old[i] = QChar(old.at(i).unicode() + i + 1 + kOldFormOffset);
        IniFile ini(f->ini());
        ini.writeString(kTransfer, QStringLiteral("PWD"), old);
        // Marks the stored password as the old form; without this the dialog would have no reason
        // to convert it.
        ini.writeBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false);
        f->dialog = std::make_unique<PrinterSetupDialog>(f->dir.path(), &f->dialogs);
        // Called directly, so the conversion is tested without a window on the screen.
        f->dialog->onShown();
        QCOMPARE(f->password()->text(), m_env.password());
        // The comparison holds only as long as encryptPassword gives the same text each time for
        // the same password.
        QCOMPARE(f->stored(QStringLiteral("PWD")), encryptPassword(m_env.password()));
        // Uses the IniFile opened before the conversion, so it has to see what the dialog wrote to
        // the file since then.
        QVERIFY(ini.readBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false));
    }

    void unreadableHostListsFallBackToTheCurrentValues()
    {
        const QByteArray odbc = qgetenv("ODBCSYSINI");
        // unixODBC looks for its system configuration in this folder. With a folder that does not
        // exist it finds no driver, so neither the host list nor the library list can be read.
        qputenv("ODBCSYSINI", QByteArray("/nonexistent/odbc"));
        auto f = shown();
        // Put back as soon as the dialog is open, before the first check that could leave the
        // function, as the later tests need the driver.
        qputenv("ODBCSYSINI", odbc);
        QCOMPARE(comboItems(f->host()), QStringList{m_env.address()});
        QCOMPARE(f->host()->currentText(), m_env.address());
        QCOMPARE(comboItems(f->library()), QStringList{m_env.library()});
        QVERIFY(!hostState().driverAnswered());
        // Host, library and user are all filled from the current values, so the clerk can still
        // confirm without any list.
        QVERIFY(f->ok()->isEnabled());
        QCOMPARE(f->dialogs.messages, QStringList());

        // Leaving the host only empties the library; a typed one makes host and library current.
        leaveHostField(*f);
        QCOMPARE(f->library()->currentText(), QString());
        QVERIFY(!f->ok()->isEnabled());
        // Typed key by key into the combo box's own text field. After the last key the whole name
        // has to be current, with no pick from a list.
        QTest::keyClicks(f->library()->lineEdit(), m_env.library());
        QCOMPARE(hostState().library(), m_env.library());
        QVERIFY(f->ok()->isEnabled());
    }

    // A new installation: host and library known, no password yet. Nothing signs on until the password is
    // there (a sign-on that can only fail counts towards disabling the profile); then the list fills by itself,
    // and a failed sign-on is tried once, keeping what was typed.
    void noSignOnWithoutAPasswordAndTheListFillsOnceItIsTyped()
    {
        auto f = std::make_unique<Fixture>();
        programfolder::writeSettings(f->dir.path(), programfolder::hostSettings(m_env));
        {
            // The inner block ends the IniFile before the dialog opens the same settings.
            IniFile ini(f->ini());
            writePassword(ini, QString());
        }
        f->dialog = std::make_unique<PrinterSetupDialog>(f->dir.path(), &f->dialogs);
        f->dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(f->dialog.get()));
        // The one entry is the stored library, put there without asking the host.
        QCOMPARE(comboItems(f->library()), QStringList{m_env.library()});
        leaveHostField(*f);
        QCOMPARE(f->dialogs.messages, QStringList());
        // Leaving the host would normally fill the list; without a password it may hold one entry
        // at most, and no message appears, as nothing was tried.
        QVERIFY(f->library()->count() <= 1);

        // A wrong password: one sign-on that says why it failed; leaving the field again does not repeat it.
        f->password()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(f->password()->hasFocus());
        QTest::keyClicks(f->password(), QStringLiteral("wrong"));
        QTest::keyClick(f->password(), Qt::Key_Tab);
        QTRY_VERIFY(!f->dialogs.messages.isEmpty());
        // Taken after the first failure. If this number stays the same later, no further attempt
        // has failed.
        const qsizetype afterWrong = f->dialogs.messages.size();
        f->password()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(f->password()->hasFocus());
        // Leaves the field a second time with the same wrong password, which must not start
        // another sign-on.
        QTest::keyClick(f->password(), Qt::Key_Tab);
        QCOMPARE(f->dialogs.messages.size(), afterWrong);
        QCOMPARE(f->password()->text(), QStringLiteral("wrong"));
        QCOMPARE(f->user()->text(), m_env.user());

        // The right one: the list fills; nothing typed is lost.
        f->password()->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(f->password()->hasFocus());
        f->password()->clear();
        QTest::keyClicks(f->password(), m_env.password());
        QTest::keyClick(f->password(), Qt::Key_Tab);
        // More than one entry can only have come from the host, as the fallback holds just the
        // current library.
        QTRY_VERIFY(f->library()->count() > 1);
        QCOMPARE(f->dialogs.messages.size(), afterWrong);
        QCOMPARE(f->password()->text(), m_env.password());
        QCOMPARE(f->user()->text(), m_env.user());
        QCOMPARE(f->host()->currentText(), m_env.address());
    }

    void aHostThatCannotBeDefinedFallsBackToTheCurrentHost()
    {
        auto f = shown();
        // A semicolon separates the entries of an ODBC connection string, so this text cannot
        // serve as a host name in one.
        f->host()->setEditText(QStringLiteral("bad;host"));
        leaveHostField(*f);
        QCOMPARE(comboItems(f->host()), QStringList{m_env.address()});
        QCOMPARE(f->host()->currentText(), m_env.address());
        // One empty entry, not the former library: the library was emptied on leaving the host,
        // and the fallback shows that empty value. OK stays off for the same reason.
        QCOMPARE(comboItems(f->library()), QStringList{QString()});
        QVERIFY(!f->ok()->isEnabled());
        QCOMPARE(f->dialogs.messages, QStringList());
    }

    // A TLS setting that cannot be used (required, its CA file unreadable) sends the clerk here: the dialog's lists
    // then connect to nothing at all, where TLS off lets them reach the host (through a relay that counts).
    void theListsConnectNowhereUnderAnUnusableTlsSetting_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::addColumn<bool>("connected");
        QTest::addRow("required, the CA file unreadable: no connection") << QStringLiteral("required") << false;
        // The counterpart to the first row: it shows that the relay does count connections, so
        // that a count of zero under the other setting means something.
        QTest::addRow("off: the lists reach the host") << QStringLiteral("off") << true;
    }

    void theListsConnectNowhereUnderAnUnusableTlsSetting()
    {
        QFETCH(QString, tls);
        QFETCH(bool, connected);
        // The dialog gets the relay's address as its host, and the relay passes connections on to
        // the real one, so what the dialog opens on these ports can be counted.
        const QString relayAddress = m_env.value(QStringLiteral("RXHOST_RELAY_ADDRESS"));
        RecordingRelay relay(relayAddress, m_env.address(),
                             {21, static_cast<quint16>(m_env.value(QStringLiteral("RXHOST_DB_PORT")).toUShort())},
                             RecordingRelay::Tls::Pass);
        QString error;
        QVERIFY2(relay.startListening(&error), qPrintable(error));
        auto f = std::make_unique<Fixture>();
        programfolder::writeSettings(f->dir.path(), programfolder::hostSettings(m_env));
        {
            IniFile ini(f->ini());
            ini.writeString(kTransfer, QStringLiteral("Host"), relayAddress);
            ini.writeString(kTransfer, QLatin1String(TransportSecurity::kModeKey), tls);
            // gone.pem is never created, which makes the CA file unreadable. Both rows name it, so
            // the mode is the only difference between them.
            ini.writeString(kTransfer, QLatin1String(TransportSecurity::kCaFileKey),
                            f->dir.filePath(QStringLiteral("gone.pem")));
        }
        hostState().setUserSpaceExists(false);
        f->dialog = std::make_unique<PrinterSetupDialog>(f->dir.path(), &f->dialogs);
        f->dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(f->dialog.get()));
        leaveHostField(*f);
        // Only whether there was a connection matters; how many the dialog opens is left free.
        QCOMPARE(relay.connectionCount() > 0, connected);
        // The dialog goes first, while the relay it may be connected through is still running.
        f->dialog.reset();
    }
};

// As the class with Q_OBJECT is defined in a .cpp, its moc output is included after it, below this
// line.
TM_TEST_MAIN(TestPrinterSetupDialog)
#include "tst_PrinterSetupDialog.moc"
