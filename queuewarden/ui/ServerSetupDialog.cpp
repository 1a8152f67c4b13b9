/*
 * Lets the user edit the sign-on to the host and keeps it in the settings file. Showing the dialog
 * reads that file into the fields and into the host state and sign-on shared with other code, then
 * fills the two lists from there. Edits go straight to that shared state, since the lists connect
 * through it, while the file's sign-on is written only on OK. Cancel therefore does not undo what
 * was typed: the caller must restore the sign-on, as ServerWindow does.
 */
#include "queuewarden/ui/ServerSetupDialog.h"

#include "queuewarden/core/ServerPort.h"
#include "shared/core/Dialogs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/host/HostLists.h"
#include "shared/host/HostObjects.h"
#include "shared/host/HostState.h"
#include "shared/host/HostSystem.h"
#include "shared/widgets/HostListBoxes.h"
#include "shared/widgets/SignOnFields.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int kClientWidth = 288;
constexpr int kClientHeight = 275;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
} // namespace

ServerSetupDialog::ServerSetupDialog(const QString& programDir, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), m_programDir(programDir), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("serverSetupDialog"));
    setWindowTitle(QStringLiteral("Setup"));
    // No buttons in the title bar: the dialog closes through OK or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // The host comes from the list of configured systems only.
    auto* signOn = new SignOnFields(SignOnFields::HostEntry::ChosenFromList, this);
    m_hostBox = signOn->hostBox();
    m_libraryBox = signOn->libraryBox();
    m_userField = signOn->userField();
    m_passwordField = signOn->passwordField();
    // Though hidden and disabled, this field still takes part: readSettings fills it, okAllowed
    // tests it and onOkClicked stores its text.
    m_portField = new QLineEdit(this);
    m_portField->setObjectName(QStringLiteral("portField"));
    m_portField->setToolTip(QStringLiteral("Number between 1 and 65535"));
    m_portField->setEnabled(false);
    m_portField->setFixedWidth(SignOnFields::kFieldWidth);
    m_portLabel = new QLabel(QStringLiteral("Listen on Port"), this);
    m_portLabel->setObjectName(QStringLiteral("portLabel"));
    m_portLabel->setEnabled(false);
    signOn->addRow(m_portLabel, m_portField);
    // The port is allocated per user and only edited in the file.
    m_portLabel->setVisible(false);
    m_portField->setVisible(false);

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

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(signOn);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(statusBar);
    resize(kClientWidth, kClientHeight);

    // The port field is left out of the chain because it is never shown.
    setTabOrder(m_hostBox, m_libraryBox);
    setTabOrder(m_libraryBox, m_userField);
    setTabOrder(m_userField, m_passwordField);
    setTabOrder(m_passwordField, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);

    connect(m_hostBox, &QComboBox::currentIndexChanged, this, &ServerSetupDialog::onHostChanged);
    connect(m_libraryBox, &QComboBox::editTextChanged, this, &ServerSetupDialog::onLibraryChanged);
    connect(m_userField, &QLineEdit::textChanged, this, &ServerSetupDialog::onFieldChanged);
    connect(m_passwordField, &QLineEdit::textChanged, this, &ServerSetupDialog::onFieldChanged);
    connect(m_portField, &QLineEdit::textChanged, this, &ServerSetupDialog::onFieldChanged);
    connect(m_okButton, &QPushButton::clicked, this, &ServerSetupDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Worked out anew at each call, so a path given by setSettingsPath counts if it is set before the
// dialog is shown.
QString ServerSetupDialog::iniPath() const
{
    return m_settingsPath.isEmpty() ? serverSettingsPath(m_programDir) : m_settingsPath;
}

// Works on plain texts and touches no widget. The password is not among the conditions, so an
// empty one does not hold OK back.
bool ServerSetupDialog::canConfirm(const QString& host, const QString& library, const QString& user,
                                   const QString& port)
{
    bool ok = false;
    const int number = port.isEmpty() ? 0 : port.toInt(&ok);
    // Text that is no number becomes 0 and so falls below the lowest port: "80a" gives 0 and is
    // refused, while "70000" converts but exceeds 65535.
    const int value = ok ? number : 0;
    return !host.isEmpty() && !library.isEmpty() && !user.isEmpty() && !port.isEmpty() && value >= kLowestPort &&
           value <= kHighestPort;
}

bool ServerSetupDialog::okAllowed() const
{
    return canConfirm(m_hostBox->currentText(), m_libraryBox->currentText(), m_userField->text(), m_portField->text());
}

// Reading waits until the showing, not the constructor, which leaves the caller time to set the
// settings path.
void ServerSetupDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    onShown();
}

// Must run before the lists are loaded, as it sets the TLS and the shared host state they use. It
// catches nothing itself; onShown reports what it throws.
void ServerSetupDialog::readSettings()
{
    IniFile ini(iniPath());
    const HostConnection stored = HostConnection::read(ini, iniPath());
    // The lists connect under the TLS the settings file says now; one that cannot be used connects nowhere.
    m_security = stored.security;
    m_portKey = portKey();
    hostState().setSystemName(stored.host);
    m_userField->setText(stored.user);
    m_passwordField->setText(stored.password);
    // Setting a field to the text it already has sends no signal, so onFieldChanged may not have
    // run; this call passes the sign-on along in that case too.
    ibmi::HostSystem::setSignon(m_userField->text(), m_passwordField->text());
    hostState().setLibrary(stored.library);
    // Comes last, so that if no port can be allocated the stored sign-on is already in the fields.
    m_portField->setText(QString::number(allocatePort(ini, m_portKey)));
}

void ServerSetupDialog::onShown()
{
    try {
        readSettings();
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
    if (!hostState().systemName().isEmpty())
        m_passwordField->setFocus();
    else
        m_hostBox->setFocus();
    {
        // Filling the boxes changes their current entry. Unblocked, that would run onHostChanged,
        // which blanks the stored library in both the box and the shared state.
        const QSignalBlocker blockHost(m_hostBox);
        const QSignalBlocker blockLibrary(m_libraryBox);
        // Set before anything is loaded, so the stored library shows even when the system names
        // cannot be.
        m_libraryBox->setEditText(hostState().library());
        try {
            loadSystemNames(m_hostBox, hostState().systemName(), m_security);
            if (!m_hostBox->currentText().isEmpty())
                loadLibraryNames(m_libraryBox, hostState().library(), m_dialogs);
        } catch (const std::exception& e) {
            m_dialogs->showError(errorText(e));
            return;
        }
    }
    // The blocked signals kept the handlers from judging the host and library, so OK is decided
    // here.
    m_okButton->setEnabled(okAllowed());
}

// A library belongs to its host, so choosing another host drops the old library first, and it
// stays dropped if the new host cannot be used.
void ServerSetupDialog::onHostChanged()
{
    const QSignalBlocker blockLibrary(m_libraryBox);
    m_libraryBox->setEditText(QString());
    hostState().setLibrary(QString());
    m_okButton->setEnabled(false);
    const QString host = m_hostBox->currentText();
    if (host.isEmpty())
        return;
    try {
        // Has to precede loading the libraries, which are those of the chosen host.
        chooseHostSystem(host, m_security);
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    loadLibraryNames(m_libraryBox, hostState().library(), m_dialogs);
    // A combo box makes the first item added to it current. Blanking the text again makes the user
    // pick a library, and that choice, through onLibraryChanged, can enable OK.
    m_libraryBox->setEditText(QString());
}

void ServerSetupDialog::onLibraryChanged()
{
    const QString library = m_libraryBox->currentText();
    if (library.isEmpty())
        return;
    // Runs at each keystroke, so typing "AB" stores "A" and then "AB". Host and library are set
    // together to keep the pair matched.
    hostState().setSystemName(m_hostBox->currentText());
    hostState().setLibrary(library);
    m_okButton->setEnabled(okAllowed());
}

void ServerSetupDialog::onFieldChanged()
{
    // The lists of the host sign on as the user typed.
    ibmi::HostSystem::setSignon(m_userField->text(), m_passwordField->text());
    m_okButton->setEnabled(okAllowed());
}

void ServerSetupDialog::onOkClicked()
{
    try {
        hostState().setSystemName(m_hostBox->currentText());
        hostState().setLibrary(m_libraryBox->currentText());
        IniFile ini(iniPath());
        // The password with the marker of the current form, so the printer never takes it for the old one.
        HostConnection{.host = hostState().systemName(),
                       .library = hostState().library(),
                       .user = m_userField->text(),
                       .password = m_passwordField->text()}
            .writeSignon(ini);
        // Uses the key under which readSettings allocated the port, so the user's own entry is
        // replaced.
        storePort(ini, m_portKey, m_portField->text().toInt());
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        // Leaves the dialog open with its input, so the user can try again; an accepted result
        // means both writes returned without an error.
        return;
    }
    accept();
}
