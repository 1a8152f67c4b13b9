#include "rxbook/ui/PrinterSetupDialog.h"

#include "rxbook/core/PrinterPassword.h"
#include "rxbook/core/PrinterSettings.h"
#include "shared/core/Dialogs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/host/HostLists.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "shared/widgets/HostListBoxes.h"
#include "shared/widgets/SignOnFields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 300;
constexpr int kClientHeight = 339;
constexpr int kFtpAccess = 1; // "FTP", the second access type

// The list holds `value` alone, selected, and shows it.
void onlyItem(QComboBox* box, const QString& value)
{
    const QSignalBlocker block(box);
    box->clear();
    box->addItem(value);
    box->setCurrentIndex(0);
    box->setEditText(value);
}

} // namespace

PrinterSetupDialog::PrinterSetupDialog(const QString& programDir, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), m_programDir(programDir), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("printerSetupDialog"));
    setWindowTitle(QStringLiteral("Setup"));
    // No buttons in the title bar: the dialog closes through OK or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kClientWidth, kClientHeight);

    // The host may be typed: a new installation has no list of systems yet.
    auto* signOn = new SignOnFields(SignOnFields::HostEntry::Typed, this);
    m_hostBox = signOn->hostBox();
    m_libraryBox = signOn->libraryBox();
    m_userField = signOn->userField();
    m_passwordField = signOn->passwordField();
    m_printerLabel = new QLabel(QStringLiteral("Printer"), this);
    m_printerLabel->setObjectName(QStringLiteral("printerLabel"));
    m_printerLabel->setVisible(false);
    m_printerField = new QLineEdit(this);
    m_printerField->setObjectName(QStringLiteral("printerField"));
    m_printerField->setVisible(false);

    signOn->addRow(m_printerLabel, m_printerField);

    // The access type is always FTP; the group only carries the stored value through.
    m_accessTypeGroup = new QGroupBox(QStringLiteral("Access type"), this);
    m_accessTypeGroup->setObjectName(QStringLiteral("accessTypeGroup"));
    m_accessType = new QButtonGroup(this);
    auto* groupLayout = new QVBoxLayout(m_accessTypeGroup);
    const QStringList accessTypes{QStringLiteral("Mapped drive"), QStringLiteral("FTP")};
    for (int i = 0; i < accessTypes.size(); ++i) {
        auto* button = new QRadioButton(accessTypes.at(i), m_accessTypeGroup);
        m_accessType->addButton(button, i);
        groupLayout->addWidget(button);
    }
    m_accessTypeGroup->setEnabled(false);

    m_ftpLogBox = new QCheckBox(QStringLiteral("View FTP log"), this);
    m_ftpLogBox->setObjectName(QStringLiteral("ftpLogBox"));

    m_okButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    m_cancelButton =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 12, 12, 4);
    body->addWidget(signOn);
    body->addWidget(m_accessTypeGroup);
    body->addWidget(m_ftpLogBox);
    body->addStretch();
    body->addLayout(buttons);
    layout->addLayout(body);
    layout->addWidget(statusBar);

    setTabOrder(m_hostBox, m_libraryBox);
    setTabOrder(m_libraryBox, m_userField);
    setTabOrder(m_userField, m_passwordField);
    setTabOrder(m_passwordField, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_accessType->button(0));
    setTabOrder(m_accessType->button(0), m_accessType->button(1));
    setTabOrder(m_accessType->button(1), m_ftpLogBox);

    m_hostBox->installEventFilter(this);
    // Only the user's edits and choices of the library run its handler; the lists filled here do not.
    connect(m_libraryBox->lineEdit(), &QLineEdit::textEdited, this, &PrinterSetupDialog::onLibraryChanged);
    connect(m_libraryBox, &QComboBox::textActivated, this, &PrinterSetupDialog::onLibraryChanged);
    connect(m_userField, &QLineEdit::textChanged, this, &PrinterSetupDialog::onUserChanged);
    connect(m_passwordField, &QLineEdit::textChanged, this, &PrinterSetupDialog::onPasswordChanged);
    connect(m_userField, &QLineEdit::editingFinished, this, &PrinterSetupDialog::onSignOnFieldsLeft);
    connect(m_passwordField, &QLineEdit::editingFinished, this, &PrinterSetupDialog::onSignOnFieldsLeft);
    connect(m_accessType, &QButtonGroup::idClicked, this, &PrinterSetupDialog::onAccessTypeClicked);
    connect(m_okButton, &QPushButton::clicked, this, &PrinterSetupDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

PrinterSetupDialog::~PrinterSetupDialog()
{
    // The fields lose their focus while the base classes destroy them: no handler may run on this half-destroyed
    // dialog then (and sign on).
    disconnect(m_userField, nullptr, this, nullptr);
    disconnect(m_passwordField, nullptr, this, nullptr);
    m_hostBox->removeEventFilter(this);
}

bool PrinterSetupDialog::canConfirm(const QString& host, const QString& library, const QString& user)
{
    return !host.isEmpty() && !library.isEmpty() && !user.isEmpty();
}

bool PrinterSetupDialog::okAllowed() const
{
    return canConfirm(m_hostBox->currentText(), m_libraryBox->currentText(), m_userField->text());
}

void PrinterSetupDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only when the program shows it: a window system that shows it again (after minimising) must not read the
    // settings over what the user typed.
    if (!event->spontaneous())
        onShown();
}

bool PrinterSetupDialog::maySignOn() const
{
    return !m_hostBox->currentText().isEmpty() && !m_userField->text().isEmpty() && !m_passwordField->text().isEmpty();
}

void PrinterSetupDialog::loadLibrariesOnce()
{
    const QString host = m_hostBox->currentText();
    const QString signOn = host + QLatin1Char('\n') + m_userField->text() + QLatin1Char('\n') + m_passwordField->text();
    if (!maySignOn() || signOn == m_listedFor || !hostState().driverAnswered())
        return;
    m_listedFor = signOn;
    const QString typedLibrary = m_libraryBox->currentText();
    try {
        // Another sign-on is another host job: a system object of its own, with nothing of the last one's
        // (a user space a failed sign-on never made).
        ibmi::HostSystem::setSignon(m_userField->text(), m_passwordField->text());
        defineHostSystem(host, m_security);
        loadLibraryNames(m_libraryBox, typedLibrary, m_dialogs);
    } catch (const std::exception&) {
        // The host cannot be asked: the typed host and library stay.
        onlyItem(m_libraryBox, typedLibrary);
    }
    if (m_libraryBox->currentText().isEmpty() && !typedLibrary.isEmpty()) {
        const QSignalBlocker block(m_libraryBox);
        m_libraryBox->setEditText(typedLibrary);
    }
    m_okButton->setEnabled(okAllowed());
}

void PrinterSetupDialog::onSignOnFieldsLeft()
{
    if (!m_loading)
        loadLibrariesOnce();
}

bool PrinterSetupDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_hostBox && event->type() == QEvent::FocusOut && !m_loading) {
        // The field's own drop-down and a switch to another window do not leave the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            onHostChanged();
    }
    return QDialog::eventFilter(watched, event);
}

void PrinterSetupDialog::readSettings()
{
    const QString path = printerSettingsPath(m_programDir);
    IniFile ini(path);
    const HostConnection stored = HostConnection::read(ini, path);
    // The lists connect under the TLS the settings file says now; one that cannot be used connects nowhere.
    m_security = stored.security;
    const PrinterSettings own = PrinterSettings::read(ini, path);
    hostState().setSystemName(stored.host);
    m_userField->setText(stored.user);
    m_passwordField->setText(readPrinterPassword(ini));
    m_printerField->setText(own.printer);
    hostState().setLibrary(stored.library);
    m_accessType->button(kFtpAccess)->setChecked(true);
    m_ftpLogBox->setChecked(own.debug);
    onAccessTypeClicked();
}

void PrinterSetupDialog::onAccessTypeClicked()
{
    m_ftpLogBox->setEnabled(m_accessType->checkedId() == kFtpAccess);
}

void PrinterSetupDialog::fallBackToCurrent()
{
    onlyItem(m_hostBox, hostState().systemName());
    onlyItem(m_libraryBox, hostState().library());
}

void PrinterSetupDialog::onShown()
{
    m_loading = true;
    try {
        readSettings();
    } catch (const std::exception& e) {
        // The password conversion could not be written back; the fields hold what was read.
        if (m_dialogs)
            m_dialogs->showError(errorText(e));
    }
    // The lists sign on as the configured host user.
    ibmi::HostSystem::setSignon(m_userField->text(), m_passwordField->text());

    if (hostState().systemName().isEmpty())
        m_hostBox->setFocus(Qt::OtherFocusReason);
    else
        m_passwordField->setFocus(Qt::OtherFocusReason);
    {
        const QSignalBlocker block(m_libraryBox);
        m_libraryBox->setEditText(hostState().library());
    }
    m_listedFor.clear();
    try {
        loadSystemNames(m_hostBox, hostState().systemName(), m_security);
        if (maySignOn()) {
            m_listedFor = m_hostBox->currentText() + QLatin1Char('\n') + m_userField->text() + QLatin1Char('\n') +
                          m_passwordField->text();
            loadLibraryNames(m_libraryBox, hostState().library(), m_dialogs);
        } else {
            // No sign-on without user and password: the stored library stays the only choice until they are typed.
            onlyItem(m_libraryBox, hostState().library());
        }
    } catch (const std::exception&) {
        // The host cannot be asked: the current host and library stay the only choices.
        fallBackToCurrent();
    }
    m_okButton->setEnabled(okAllowed());
    m_loading = false;
}

void PrinterSetupDialog::onHostChanged()
{
    {
        const QSignalBlocker block(m_libraryBox);
        m_libraryBox->setEditText(QString());
    }
    hostState().setLibrary(QString());
    m_okButton->setEnabled(false);

    const QString host = m_hostBox->currentText();
    if (host.isEmpty() || !hostState().driverAnswered())
        return;
    try {
        chooseHostSystem(host, m_security);
    } catch (const std::exception&) {
        fallBackToCurrent();
        return;
    }
    // Without user and password the list waits until they are typed.
    m_listedFor.clear();
    loadLibrariesOnce();
}

void PrinterSetupDialog::onLibraryChanged()
{
    if (m_libraryBox->currentText().isEmpty())
        return;
    hostState().setSystemName(m_hostBox->currentText());
    hostState().setLibrary(m_libraryBox->currentText());
    m_okButton->setEnabled(okAllowed());
}

void PrinterSetupDialog::onUserChanged()
{
    m_okButton->setEnabled(okAllowed());
}

void PrinterSetupDialog::onPasswordChanged()
{
    m_okButton->setEnabled(okAllowed());
}

void PrinterSetupDialog::onOkClicked()
{
    hostState().setSystemName(m_hostBox->currentText());
    hostState().setLibrary(m_libraryBox->currentText());
    try {
        IniFile ini(printerSettingsPath(m_programDir));
        // The password with the marker of the current form, so the printer never takes it for the old one.
        HostConnection{.host = hostState().systemName(),
                       .library = hostState().library(),
                       .user = m_userField->text(),
                       .password = m_passwordField->text()}
            .writeSignon(ini);
        PrinterSettings::writeSetup(ini, m_printerField->text(), m_accessType->checkedId(), m_ftpLogBox->isChecked());
    } catch (const std::exception& e) {
        // Nothing is confirmed that was not stored.
        if (m_dialogs)
            m_dialogs->showError(errorText(e));
        return;
    }
    hostState().setSystemName(m_hostBox->currentText());
    hostState().setLibrary(m_libraryBox->currentText());
    accept();
}
