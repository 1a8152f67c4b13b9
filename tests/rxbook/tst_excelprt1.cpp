/*
 * Drives the start-up of TForm1 against a simulated host and checks the state it leaves in the
 * window, the data and the recorded dialogs. The start-up tests write an INI file to a fresh
 * temporary directory, build the form on it, install the end-program callback and then call
 * FormShow, whose results can be checked as soon as it returns. An empty parameter list gives the
 * interactive session, and an invoice parameter gives the unattended run. The print step is
 * replaced by a recorder that can be told to fail.
 */
#include "HostEnv.h"
#include "HostError.h"
#include "IniFile.h"
#include "InvoiceKey.h"
#include "Password.h"
#include "RecordingDialogs.h"
#include "excelprt1.h"
#include "TestMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The window with its print step recorded instead of run.
class RecordingForm : public TForm1
{
public:
    using TForm1::TForm1;

    void Getxlsdoc() override
    {
        // Counted before the throw below, so a failing print still shows up as one attempt.
        ++prints;
        // The row count is taken here because a run that ends with 0 has closed DtlData by the
        // time FormShow returns. -1 records that the table was not open when printing started.
        linesAtPrint = data().DtlData.isOpen() ? data().DtlData.rowCount() : -1;
        if (!failure.isEmpty())
            throw HostError(failure);
    }

    int prints = 0;
    // -2 means the print step never ran, which keeps that case apart from -1 (table closed) and 0
    // (table open but empty).
    int linesAtPrint = -2;
    // Text of the HostError to throw while printing; empty lets the print succeed. It has to be
    // set before FormShow.
    QString failure;
};

} // namespace

// The start-up of the printer's window against the simulated host, in both modes.
class tst_excelprt1 : public QObject
{
    Q_OBJECT

private:
    HostEnv m_env;

    // An empty password selects the host's real one, so only a test that wants a refused login
    // passes its own. A second call on the same directory replaces the values, which the setup
    // test uses to correct its password.
    void writeSettings(const QString& dir, bool debug, const QString& password = QString())
    {
        IniFile ini(dir + QStringLiteral("/VIZADOZ.INI"));
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("Host"), m_env.address());
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("DataLib"), m_env.library());
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("User"), m_env.user());
        // The password is stored as encryptstrV2 returns it, and the Version2 flag is written
        // along with it. Keep the two in step when changing either.
        ini.WriteString(QStringLiteral("Transfer"), QStringLiteral("PWD"),
                        encryptstrV2(password.isEmpty() ? m_env.password() : password));
        ini.WriteBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
        ini.WriteBool(QStringLiteral("Transfer"), QStringLiteral("Debug"), debug);
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void theWindowHasItsControlsAndMenus()
    {
        QTemporaryDir dir;
        RecordingDialogs dialogs;
        const QStringList none;
        // Neither settings nor FormShow are involved here, so the checks below cover what the
        // constructor alone sets up.
        TForm1 form(dir.path(), &none, &dialogs);
        QCOMPARE(form.windowTitle(), QStringLiteral("rxbook"));
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Customer ID"));
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label2"))->text(), QStringLiteral("Invoice Number"));
        QVERIFY(!form.findChild<QLabel*>(QStringLiteral("Label2"))->isEnabled());
        QVERIFY(form.findChild<QComboBox*>(QStringLiteral("ComboBox1"))->isEditable());
        QVERIFY(!form.findChild<QComboBox*>(QStringLiteral("ComboBox2"))->isEnabled());
        QVERIFY(!form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->isEnabled());
        QVERIFY(form.findChild<QListWidget*>(QStringLiteral("ListBox1")));
        QVERIFY(form.findChild<QTableView*>(QStringLiteral("DBGrid1")));
        auto* print = form.findChild<QPushButton*>(QStringLiteral("btPrint"));
        QCOMPARE(print->text(), QStringLiteral("Print"));
        QVERIFY(!print->isEnabled());
        // The name doubles as the failure message, so a failing pass of the loop tells which
        // action is missing.
        for (const char* name : {"Setup1", "Exit1", "About1", "Checkforupdates1"})
            QVERIFY2(form.findChild<QAction*>(QLatin1String(name)), name);
    }

    void interactiveStartLogsInAndListsTheCustomers()
    {
        QTemporaryDir dir;
        writeSettings(dir.path(), false);
        RecordingDialogs dialogs;
        const QStringList none;
        RecordingForm form(dir.path(), &none, &dialogs);
        // -1 means the callback was not called; the exit codes tested in this class are 0 and 1.
        int ended = -1;
        form.setEndProgram([&](int code) { ended = code; });
        form.FormShow();

        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        QCOMPARE(form.lastOutcome(), StartupSequence::Outcome::Interactive);
        QCOMPARE(ended, -1);
        QCOMPARE(form.prints, 0);
        auto* customers = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        QVERIFY(customers->count() >= 5);
        // The item is the customer number, a dash and the name, and the trailing blank is part of
        // the compared text.
        QCOMPARE(customers->itemText(0), QStringLiteral("1001-HILLCREST "));
        // The drug master is read for the interactive session.
        QVERIFY(form.data().DrugData.rowCount() > 0);
        auto* log = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
        QStringList entries;
        for (int i = 0; i < log->count(); ++i)
            entries << log->item(i)->text();
        // This entry is matched with its line end, while the PASS entry below has none and shows
        // the password masked.
        QVERIFY2(entries.contains(QStringLiteral("RCMD UASETLIBL COMPANY(U)\r\n")),
                 qPrintable(entries.join(QString())));
        QVERIFY(entries.contains(QStringLiteral("PASS ******")));
        // 221 is the FTP reply for closing the session, so the conversation had ended by the time
        // the log was read.
        QVERIFY(entries.last().startsWith(QLatin1String("221")));
    }

    void unattendedRunPrintsTheInvoiceAndEnds_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("exitCode"); // -1: the window stays open
        QTest::addRow("ends with 0") << false << QString() << 0;
        QTest::addRow("debug keeps the window") << true << QString() << -1;
        QTest::addRow("an escaping error ends with 1") << false << QStringLiteral("no spreadsheet application") << 1;
    }

    void unattendedRunPrintsTheInvoiceAndEnds()
    {
        QFETCH(bool, debug);
        QFETCH(QString, failure);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        writeSettings(dir.path(), debug);
        RecordingDialogs dialogs;
        // The suffix after the configured value must survive in myparm, while the three detail
        // lines show that the invoice is found in spite of it.
        const QString parameter = m_env.value(QStringLiteral("RXHOST_INVOICE_COMBO")) + QStringLiteral("-X");
        const QStringList params{parameter};
        RecordingForm form(dir.path(), &params, &dialogs);
        form.failure = failure;
        int ended = -1;
        form.setEndProgram([&](int code) { ended = code; });
        // The HostError thrown by the print step does not leave FormShow. It comes out as one
        // recorded message and exit code 1.
        form.FormShow();

        QCOMPARE(ended, exitCode);
        QCOMPARE(form.prints, 1);
        QCOMPARE(form.linesAtPrint, 3);
        QCOMPARE(form.startup().myparm, parameter);
        QCOMPARE(form.data().sspth, QStringLiteral("AUREO_TYLAN.xlsx"));
        QCOMPARE(dialogs.messages, failure.isEmpty() ? QStringList() : QStringList{failure});
        // No host login and no customer list in unattended mode.
        QCOMPARE(form.findChild<QListWidget*>(QStringLiteral("ListBox1"))->count(), 0);
        QCOMPARE(form.findChild<QComboBox*>(QStringLiteral("ComboBox1"))->count(), 0);
        auto* grid = form.findChild<QTableView*>(QStringLiteral("DBGrid1"));
        // The failing row, with debug off and exit code 1, enters neither branch, so its
        // connection and grid are left unchecked.
        if (debug) {
            QCOMPARE(grid->model()->rowCount(), 3);
            QVERIFY(form.startup().isConnected());
        } else if (exitCode == 0) {
            QVERIFY(!form.startup().isConnected());
            QVERIFY(!form.data().DtlData.isOpen());
            QCOMPARE(grid->model()->rowCount(), 0);
        }
    }

    void aConnectionFailureOffersSetupAndAConfirmedSetupRunsAgain()
    {
        QTemporaryDir dir;
        writeSettings(dir.path(), false, QStringLiteral("wrong-pw"));
        RecordingDialogs dialogs;
        const QStringList params{m_env.value(QStringLiteral("RXHOST_INVOICE_SINGLE"))};
        RecordingForm form(dir.path(), &params, &dialogs);
        int ended = -1;
        form.setEndProgram([&](int code) { ended = code; });
        int setups = 0;
        // The first dialog "fixes" the password and is confirmed; the start-up then prints and ends.
        form.setSetupDialog([&] {
            // Returning true counts as confirming the dialog and makes the start-up run again. A
            // count of one at the end shows that the second attempt did not ask again.
            ++setups;
            writeSettings(dir.path(), false);
            return true;
        });
        auto* log = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
        // Seeded so that the count of 0 further down proves the log was cleared; an unattended run
        // adds no entries of its own.
        log->addItem(QStringLiteral("old entry"));
        form.FormShow();

        QCOMPARE(setups, 1);
        // The single message belongs to the first attempt, as the second one connects and prints
        // without a dialog.
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages.first().startsWith(QLatin1String("Connecting\n")));
        QVERIFY(dialogs.messages.first().contains(QLatin1String("PASSWORD=******\n")));
        QVERIFY(!dialogs.messages.first().contains(QLatin1String("wrong-pw")));
        QCOMPARE(log->count(), 0);
        QCOMPARE(form.prints, 1);
        QCOMPARE(form.linesAtPrint, 1);
        QCOMPARE(ended, 0);
    }
};

TM_TEST_MAIN(tst_excelprt1)
#include "tst_excelprt1.moc"
