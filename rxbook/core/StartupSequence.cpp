#include "rxbook/core/StartupSequence.h"
#include "shared/core/HostText.h"

#include "rxbook/core/HostDatabase.h"
#include "rxbook/core/HostTransfers.h"
#include "rxbook/core/InvoiceKey.h"
#include "rxbook/core/PrintRun.h"
#include "rxbook/core/PrinterPassword.h"
#include "rxbook/core/PrinterSettings.h"
#include "rxbook/core/WorkbookCleanup.h"
#include "rxbook/core/WorkbookFolder.h"
#include "shared/core/Dialogs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/SecretText.h"
#include "shared/core/Settings.h"
#include "shared/core/StepTimes.h"
#include "shared/core/UserError.h"
#include "shared/host/HostLibrary.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"

#include <QCoreApplication>
#include <QDir>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

StartupSequence::StartupSequence(const QString& programDir, const QStringList& parameters, Dialogs& dialogs,
                                 const QString& connectionName)
    : m_programDir(programDir), m_parameters(parameters), m_dialogs(dialogs), m_connectionName(connectionName),
      m_clock([] { return QDateTime::currentDateTime(); }), m_data(connectionName, dialogs),
      m_transfers(std::make_unique<HostTransfers>(::printerSettingsPath(programDir),
                                                  QCoreApplication::applicationFilePath(), dialogs)),
      m_printRun(std::make_unique<PrintRun>(m_data, *m_transfers, dialogs, connectionName))
{
    QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connectionName);
    // What the window shows before its start-up (the update check's conversation) follows the settings too.
    usePrinterSettings(PrinterSettings::readFor(programDir));
}

StartupSequence::~StartupSequence()
{
    m_data.closeTables();
    m_data.combinations.close();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool StartupSequence::isConnected() const
{
    return QSqlDatabase::database(m_connectionName, false).isOpen();
}

QString StartupSequence::connectionFailureText(const QList<QPair<QString, QString>>& settings, const QString& password,
                                               const QString& errorText)
{
    QString text = QStringLiteral("Connecting\n");
    QStringList missing;
    for (const auto& [name, value] : settings) {
        const bool isPassword = name == QLatin1String("PASSWORD");
        // An empty password shows as empty: asterisks would claim one is set.
        text += name + QLatin1Char('=') + (isPassword && !password.isEmpty() ? kSecretMask : value) + QLatin1Char('\n');
        if (isPassword ? password.isEmpty() : value.isEmpty())
            missing << name;
    }
    // Drivers may echo the connection string; the password never reaches the screen.
    text += QLatin1Char('\n') + withSecretMasked(errorText, password);
    // A first start: say what to do rather than leave the driver's text to explain it.
    const QStringList needed{QStringLiteral("DATABASE"), QStringLiteral("USER_NAME"), QStringLiteral("PASSWORD")};
    QStringList notSet;
    for (const QString& name : needed)
        if (missing.contains(name))
            notSet << (name == QLatin1String("DATABASE")    ? QStringLiteral("host")
                       : name == QLatin1String("USER_NAME") ? QStringLiteral("user")
                                                            : QStringLiteral("password"));
    if (!notSet.isEmpty())
        text += QStringLiteral("\n\nNo %1 is set yet: enter the host, user and password under File, Setup.")
                    .arg(notSet.join(QStringLiteral(", ")));
    return text;
}

QString StartupSequence::invoiceNotFoundText(const QString& key, const QString& library)
{
    const InvoiceKey parsed = InvoiceKey::parse(key);
    return QStringLiteral("Invoice %1 of customer %2 (location %3, dated %4) is not in library %5 on the host: "
                          "nothing was printed for key %6. Check the key the host sent.")
        .arg(parsed.invoice, parsed.customer, parsed.location, parsed.date.toString(Qt::ISODate), library, key);
}

QString StartupSequence::setupNeededText()
{
    return QStringLiteral("The host did not accept the settings for the template transfer, so workbooks of this "
                          "invoice were not printed. Correct the settings as this user with rxbook started without "
                          "an invoice key (File, Setup); \"rxbook --check-host\" shows what is wrong.");
}

void StartupSequence::connectToHost()
{
    m_settingsPath = ::printerSettingsPath(m_programDir);
    m_ini = std::make_unique<IniFile>(m_settingsPath);
    usePrinterSettings(PrinterSettings::read(*m_ini, m_settingsPath));
    // Standard error is where an unattended run's lines reach the server's log.
    for (const PrinterSettings::Problem& problem : std::as_const(m_printerSettings.problems))
        qWarning("%s", qPrintable(problem.text));
    HostConnection connection = readPrinterConnection(*m_ini);
    hostState().setSystemName(connection.host);
    hostState().setLibrary(connection.library);
    m_settings = {{QStringLiteral("DATABASE"), hostState().systemName()},
                  {QStringLiteral("USER_NAME"), connection.user},
                  {QStringLiteral("PASSWORD"), QString()},
                  {QStringLiteral("ROLE"), hostState().library()}};
    m_password = connection.password;
    // Both reach connection strings, SQL text and host command lines: a value that is no IBM i name is
    // refused here, before anything is sent.
    hostState().setSystemName(hostdatabase::checkedHost(hostState().systemName()));
    hostState().setLibrary(hostdatabase::checkedLibrary(hostState().library()));
    m_data.setLibrary(hostState().library());

    connection.host = hostState().systemName();
    connection.library = hostState().library();
    connection.security.throwIfUnusable();
    const hostdatabase::Settings settings =
        hostdatabase::settingsFor(connection, m_printerSettings.databaseTimeoutSeconds);
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    hostdatabase::open(db, settings);
    // The converted old-form password signed on: its old form need not be kept any longer.
    confirmPasswordConversion(*m_ini);
}

StartupSequence::Outcome StartupSequence::onShown()
{
    m_workbookFolder = ::workbookFolder(m_programDir);
    m_customers.clear();

    try {
        m_settings.clear();
        m_password.clear();
        connectToHost();
        steptimes::mark(QStringLiteral("connected"));
    } catch (const std::exception& e) {
        m_dialogs.showError(connectionFailureText(m_settings, m_password, errorText(e)));
        // The setup dialog has no TLS settings: an unattended run that a TLS setting or the host's TLS stopped
        // ends (exit 1) instead of waiting for a person at a dialog that cannot help.
        if (unattended() && dynamic_cast<const TransportSecurityError*>(&e)) {
            m_password.clear();
            return Outcome::Failed;
        }
        // A password the host refused before is not sent (the record of refusals): an unattended run ends
        // (exit 1) with the reason instead of waiting at a setup dialog.
        if (unattended() && dynamic_cast<const SignonRefusedBefore*>(&e)) {
            m_password.clear();
            return Outcome::Failed;
        }
        if (m_dialogs.openSetup())
            return Outcome::RestartedBySetup;
    }
    m_password.clear();

    try {
        const QDateTime now = m_clock();
        if (m_ini) {
            const QDate stored = m_printerSettings.cleanupDate;
            const QDate last = stored.isValid() ? stored : QDate(now.date().year(), 1, 1);
            if (cleanupDue(last, now)) {
                removeOldWorkbooks(m_workbookFolder, now);
                PrinterSettings::writeCleanupDate(*m_ini, now.date());
            }
        }
    } catch (const std::exception& e) {
        m_dialogs.showError(errorText(e));
    }

    if (!isConnected())
        return Outcome::NotConnected;

    // A DataLib the host does not have is said as such, before the FTP folder or a table's error would say it
    // in other words; nothing of that library is read or fetched.
    if (const std::optional<bool> library =
            ibmi::libraryExists(QSqlDatabase::database(m_connectionName, false), hostState().library());
        library == false) {
        m_dialogs.showError(ibmi::libraryMissingText(hostState().library(), hostState().systemName(), m_settingsPath,
                                                     unattended() ? QStringLiteral("nothing was printed; correct it "
                                                                                   "under File, Setup.")
                                                                  : QStringLiteral("correct it under File, Setup.")));
        if (unattended()) {
            closeAll();
            return Outcome::Failed;
        }
        return Outcome::Interactive;
    }

    if (!unattended()) {
        // Shows its own failures; the lists are read from the database all the same.
        m_transfers->signOn();
        try {
            m_data.readDrugMaster();
            loadCustomers();
        } catch (const std::exception& e) {
            // The customer list stays as far as it got, and the clerk is told why it is short.
            m_dialogs.showError(QStringLiteral("The customer list could not be read from library %1 on host %2: %3\n\n"
                                               "The host user %4 needs *USE authority to the library and *READ to "
                                               "its files (U4CSTMR, UFHFTRN, UFPDRUGS among them).")
                                    .arg(hostState().library(), hostState().systemName(), errorText(e),
                                         m_ini ? HostConnection::read(*m_ini, m_settingsPath).user : QString()));
        }
        return Outcome::Interactive;
    }

    const QString invoiceKey = m_parameters.first();
    const InvoiceKey key = InvoiceKey::parse(invoiceKey);
    m_data.readInvoice(key.customer, key.invoice, key.date, key.location);
    steptimes::mark(QStringLiteral("invoice read"));
    // The query ran and found no header: the host does not have this invoice, and nothing is printed.
    if (m_data.header.isOpen() && m_data.header.rowCount() == 0) {
        m_dialogs.showError(invoiceNotFoundText(invoiceKey, hostState().library()));
        closeAll();
        return Outcome::InvoiceNotFound;
    }
    PrintRun::Result result;
    try {
        // The invoice key names the workbooks, so that the host can find them.
        result = m_printRun->run(m_workbookFolder, invoiceKey);
    } catch (const std::exception& e) {
        m_dialogs.showError(errorText(e));
        return Outcome::Failed;
    }
    // No setup dialog and no second start-up here: it would print the workbooks already printed again.
    if (result.setupNeeded)
        m_dialogs.showError(setupNeededText());

    if (m_printerSettings.debug)
        return Outcome::KeptOpen;
    closeAll();
    steptimes::mark(QStringLiteral("closed"));
    if (result.setupNeeded)
        return Outcome::Failed;
    return result.everyWorkbookPrinted() ? Outcome::Finished : Outcome::Incomplete;
}

void StartupSequence::usePrinterSettings(PrinterSettings settings)
{
    m_printerSettings = std::move(settings);
    m_transfers->setMaxTemplateMegabytes(m_printerSettings.maxTemplateMegabytes);
}

void StartupSequence::loadCustomers()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    const QString sql = QStringLiteral("Select Distinct HFCNO,CSLKNM from %1.UFHFTRN, %1.U4CSTMR Where CSCNO = HFCNO "
                                       "Order By HFCNO")
                            .arg(hostState().library());
    if (!ibmi::prepareStatement(query, sql) || !query.exec())
        throw UserError(query.lastError().text());
    while (query.next()) {
        m_customers << hosttext::numberText(query.value(0)) + QLatin1Char('-') + query.value(1).toString();
    }
}

void StartupSequence::closeAll()
{
    try {
        m_ini.reset();
        m_data.closeTables();
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    } catch (const std::exception&) {
        // Closing at the end: nothing is left to do about a table or connection that does not close.
    }
}

void StartupSequence::onClosing()
{
    closeAll();
}
