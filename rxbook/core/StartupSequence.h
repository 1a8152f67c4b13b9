#pragma once

#include "rxbook/core/InvoiceData.h"
#include "rxbook/core/PrinterSettings.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Dialogs;
class HostTransfers;
class IniFile;
class PrintRun;

// What the printer does from the window's first showing until it is ready or the unattended run ended:
// read the settings (converting an old password once), connect to the host database, remove old
// workbooks once a day, then either log in to the host and list the customers (no parameter) or read
// and print the invoice whose key is the first parameter. The window owns one and forwards to it.
class StartupSequence
{
public:
    enum class Outcome {
        Interactive,      // connected; the customer list is loaded
        NotConnected,     // connection failed and the setup dialog was cancelled: empty lists
        RestartedBySetup, // the confirmed setup dialog ran the start-up again; this run ends here
        Finished,         // unattended run done, every workbook printed: end the program with exit code 0
        Incomplete,       // unattended run done, but a workbook was not printed (already shown): exit code 2
        Failed,           // an error escaped the unattended print, or its settings must be corrected (already
                          // shown): exit code 1
        InvoiceNotFound,  // the host has no invoice of the unattended key (already shown): kExitInvoiceNotFound
        KeptOpen,         // unattended run done with "Debug" set: the window stays open
    };

    static constexpr int kMaskedPasswordLength = 6;
    // The exit code of an unattended run whose invoice the host does not have: the host asked for a print
    // that did not happen, which is neither a run that could not start (1) nor a workbook that failed (2).
    static constexpr int kExitInvoiceNotFound = 3;

    // What an unattended run says after its print run found settings to correct (PrintRun::Result::setupNeeded).
    static QString setupNeededText();
    // The message for an invoice key the host has no invoice for.
    static QString invoiceNotFoundText(const QString& key, const QString& library);

    // `parameters`: the command line without the program name. `connectionName` names this object's
    // QSqlDatabase connection (QODBC), created here and removed by the destructor. A connection that fails
    // offers the setup dialog through `dialogs` (confirmed: the start-up has then run again).
    StartupSequence(const QString& programDir, const QStringList& parameters, Dialogs& dialogs,
                    const QString& connectionName = QStringLiteral("hostDatabase"));
    ~StartupSequence();
    StartupSequence(const StartupSequence&) = delete;
    StartupSequence& operator=(const StartupSequence&) = delete;

    // "Now" for the daily clean-up; the clock by default.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    Outcome onShown();
    // Releases the settings file, closes the invoice tables and the connection; errors are ignored.
    void onClosing();

    bool unattended() const { return !m_parameters.isEmpty(); }
    const QString& programDir() const { return m_programDir; }
    const QString& printerSettingsPath() const { return m_settingsPath; }
    IniFile* settings() const { return m_ini.get(); }
    // The printer's own settings, read when this object was made and again at every start-up (onShown).
    const PrinterSettings& printerSettings() const { return m_printerSettings; }
    const QString& connectionName() const { return m_connectionName; }
    bool isConnected() const;
    InvoiceData& data() { return m_data; }
    // The customers of the interactive start, as "number-name", in the host's order.
    const QStringList& customers() const { return m_customers; }
    // Where the workbooks go: the program folder followed by "Documents", or the user's (workbookFolder).
    const QString& workbookFolder() const { return m_workbookFolder; }
    // The host sign-on and the template fetch, and the print road that the unattended run and "Print" take.
    HostTransfers& transfers() { return *m_transfers; }
    PrintRun& printRun() { return *m_printRun; }

    // The message of a failed connection: "Connecting", every setting as NAME=value (a set password's value
    // as "******", an empty one empty), an empty line, the driver's text with any occurrence of the password
    // masked; when the host, user or password is not set, a last line that says to enter them in Setup.
    static QString connectionFailureText(const QList<QPair<QString, QString>>& settings, const QString& password,
                                         const QString& errorText);

private:
    void connectToHost();
    void usePrinterSettings(PrinterSettings settings);
    void loadCustomers();
    void closeAll();

    QString m_programDir;
    QStringList m_parameters;
    Dialogs& m_dialogs;
    QString m_connectionName;
    std::function<QDateTime()> m_clock;
    QString m_settingsPath;
    QString m_workbookFolder;
    QStringList m_customers;
    std::unique_ptr<IniFile> m_ini;
    PrinterSettings m_printerSettings;
    InvoiceData m_data;
    std::unique_ptr<HostTransfers> m_transfers;
    std::unique_ptr<PrintRun> m_printRun;
    QList<QPair<QString, QString>> m_settings;
    QString m_password;
};
