/*
 * Lets the user edit the host, library, user and password in the settings file. Each show event
 * runs FormShow(), which reads the file, sets the host sign-on and then fills the host and library
 * lists, in that order because the lists need the sign-on. Leaving the host field drops the
 * library and asks the new host for its own. SysName and LibName hold the current pair that the
 * lists start from and that fallBackToCurrent() restores when the host cannot be asked. OK writes
 * all the settings back and closes the dialog only if no write threw.
 */
#include "SetupU1.h"

#include "Config.h"
#include "Dialogs.h"
#include "HostError.h"
#include "HostLists.h"
#include "IniFile.h"
#include "common.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 300;
constexpr int kClientHeight = 339;
constexpr int kFieldWidth = 145;
// Both the button's id in m_accessType and its index in accessTypes, so the order of that list
// must not change.
constexpr int kFtpAccess = 1; // "FTP", the second access type
const QString kTransfer = QStringLiteral("Transfer");
const QString kDefaultPrinter = QStringLiteral("*ALL");

// The list holds `value` alone, selected, and shows it.
void onlyItem(QComboBox* box, const QString& value)
{
    // Emptying and refilling the box changes its current index; the blocker keeps those changes
    // from looking like a choice to listeners.
    const QSignalBlocker block(box);
    box->clear();
    box->addItem(value);
    box->setCurrentIndex(0);
    box->setEditText(value);
}

QComboBox* editableList(QWidget* parent, const QString& name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // Typed names are values, not new list items.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setFixedWidth(kFieldWidth);
    return box;
}

} // namespace

TSetupForm::TSetupForm(const QString& programDir, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), m_programDir(programDir), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("Setup"));
    // No buttons in the title bar: the dialog closes through OK or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kClientWidth, kClientHeight);

    ComboBox1 = editableList(this, QStringLiteral("ComboBox1"));
    ComboBox2 = editableList(this, QStringLiteral("ComboBox2"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFixedWidth(kFieldWidth);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setFixedWidth(kFieldWidth);
    Label5 = new QLabel(QStringLiteral("Printer"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setVisible(false);
    Edit4 = new QLineEdit(this);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    // Though hidden, this field carries the Printer setting from GetIniInfo() to BitBtn1Click(),
    // so OK writes back the value that was read, or "*ALL" if none was stored.
    Edit4->setVisible(false);

    auto* fields = new QGridLayout;
    const auto addRow = [&](int row, const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addWidget(label, row, 0);
        fields->addWidget(field, row, 1, Qt::AlignLeft);
    };
    addRow(0, QStringLiteral("AS/400"), ComboBox1);
    addRow(1, QStringLiteral("Data Library"), ComboBox2);
    addRow(2, QStringLiteral("User ID"), Edit1);
    addRow(3, QStringLiteral("Password"), Edit2);
    fields->addWidget(Label5, 4, 0);
    fields->addWidget(Edit4, 4, 1);
    fields->setColumnStretch(0, 1);

    // The access type is always FTP; the group only carries the stored value through.
    RadioGroup1 = new QGroupBox(QStringLiteral("Access type"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    m_accessType = new QButtonGroup(this);
    auto* groupLayout = new QVBoxLayout(RadioGroup1);
    const QStringList accessTypes{QStringLiteral("Mapped drive"), QStringLiteral("FTP")};
    for (int i = 0; i < accessTypes.size(); ++i) {
        auto* button = new QRadioButton(accessTypes.at(i), RadioGroup1);
        // The index becomes the id: 0 for "Mapped drive", 1 for "FTP". checkedId() returns it, and
        // OK stores it as TransMode.
        m_accessType->addButton(button, i);
        groupLayout->addWidget(button);
    }
    // Disabling the box disables its buttons too, so the user cannot click them and
    // RadioGroup1Click() runs only through GetIniInfo().
    RadioGroup1->setEnabled(false);

    CheckBox1 = new QCheckBox(QStringLiteral("View FTP log"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch();

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 12, 12, 4);
    body->addLayout(fields);
    body->addWidget(RadioGroup1);
    body->addWidget(CheckBox1);
    body->addStretch();
    body->addLayout(buttons);
    layout->addLayout(body);
    layout->addWidget(statusBar);

    // Each call places its second widget right after its first, so the chain is built from the
    // front. OK and Cancel come before the access type, unlike their places on screen.
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, m_accessType->button(0));
    setTabOrder(m_accessType->button(0), m_accessType->button(1));
    setTabOrder(m_accessType->button(1), CheckBox1);

    // The host is queried when the field is left, not at each typed character, and that moment
    // shows only as a focus event.
    ComboBox1->installEventFilter(this);
    // Only the user's edits and choices of the library run its handler; the lists filled here do not.
    connect(ComboBox2->lineEdit(), &QLineEdit::textEdited, this, &TSetupForm::ComboBox2Change);
    connect(ComboBox2, &QComboBox::textActivated, this, &TSetupForm::ComboBox2Change);
    // textChanged also fires for setText(), so this handler and the next already run while
    // GetIniInfo() fills the fields; FormShow() sets the button again at its end.
    connect(Edit1, &QLineEdit::textChanged, this, &TSetupForm::Edit1Change);
    connect(Edit2, &QLineEdit::textChanged, this, &TSetupForm::Edit2Change);
    connect(m_accessType, &QButtonGroup::idClicked, this, &TSetupForm::RadioGroup1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TSetupForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

// The password is not asked for here, so an empty one still allows OK. A host and a library with
// an empty user give false.
bool TSetupForm::bitbtn1enabled(const QString& host, const QString& library, const QString& user)
{
    return !host.isEmpty() && !library.isEmpty() && !user.isEmpty();
}

bool TSetupForm::okAllowed() const
{
    return bitbtn1enabled(ComboBox1->currentText(), ComboBox2->currentText(), Edit1->text());
}

// Showing the dialog again reloads the file, so edits that were not confirmed are lost.
void TSetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

bool TSetupForm::eventFilter(QObject* watched, QEvent* event)
{
    // Tab or a click elsewhere counts as leaving the field and reloads the libraries. The event is
    // only observed: it still goes on to the base class and the box.
    if (watched == ComboBox1 && event->type() == QEvent::FocusOut && !m_loading) {
        // The field's own drop-down and a switch to another window do not leave the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            ComboBox1Change();
    }
    return QDialog::eventFilter(watched, event);
}

void TSetupForm::GetIniInfo()
{
    IniFile ini(iniName(m_programDir));
    SysName = ini.ReadString(kTransfer, QStringLiteral("Host"), QString());
    Edit1->setText(ini.ReadString(kTransfer, QStringLiteral("User"), QString()));
    Edit2->setText(readPrinterPassword(ini));
    Edit4->setText(ini.ReadString(kTransfer, QStringLiteral("Printer"), kDefaultPrinter));
    LibName = ini.ReadString(kTransfer, QStringLiteral("DataLib"), QString());
    // Checked without reading TransMode, so whatever was stored, OK writes 1.
    m_accessType->button(kFtpAccess)->setChecked(true);
    CheckBox1->setChecked(ini.ReadBool(kTransfer, QStringLiteral("Debug"), false));
    // Checking a button in code emits no idClicked, so the handler is called directly to bring
    // CheckBox1 in line.
    RadioGroup1Click();
}

void TSetupForm::RadioGroup1Click()
{
    CheckBox1->setEnabled(m_accessType->checkedId() == kFtpAccess);
}

void TSetupForm::fallBackToCurrent()
{
    onlyItem(ComboBox1, SysName);
    onlyItem(ComboBox2, LibName);
}

void TSetupForm::FormShow()
{
    // FormShow() moves the focus itself and may open a message box. Without this flag, ComboBox1
    // losing the focus would run ComboBox1Change() and clear the library while it is being loaded.
    m_loading = true;
    try {
        GetIniInfo();
    } catch (const std::exception& e) {
        // The password conversion could not be written back; the fields hold what was read.
        if (m_dialogs)
            m_dialogs->showError(errorText(e));
    }
    // The lists sign on as the configured host user.
    cwbx::AS400System::setSignon(Edit1->text(), Edit2->text());

    // The first field likely to need input gets the focus: the host if none is stored, otherwise
    // the password.
    if (SysName.isEmpty())
        ComboBox1->setFocus(Qt::OtherFocusReason);
    else
        Edit2->setFocus(Qt::OtherFocusReason);
    {
        const QSignalBlocker block(ComboBox2);
        ComboBox2->setEditText(LibName);
    }
    try {
        LoadSysNames(ComboBox1, SysName);
        // Libraries are listed from a host, so without one their list is left alone.
        if (!ComboBox1->currentText().isEmpty())
            LoadLibNames(ComboBox2, LibName, m_dialogs);
    } catch (const std::exception&) {
        // The host cannot be asked: the current host and library stay the only choices.
        fallBackToCurrent();
    }
    // Decided last, from what the fields finally show, since filling the lists does not run
    // ComboBox2Change().
    BitBtn1->setEnabled(okAllowed());
    m_loading = false;
}

// Runs whenever the host field is left, even with its text unchanged. The old library is dropped
// first because it belongs to the previous host, and OK stays off until a library is there again.
void TSetupForm::ComboBox1Change()
{
    {
        const QSignalBlocker block(ComboBox2);
        ComboBox2->setEditText(QString());
    }
    LibName.clear();
    BitBtn1->setEnabled(false);

    const QString host = ComboBox1->currentText();
    // The library can then still be typed by hand, which enables OK through ComboBox2Change().
    if (host.isEmpty() || !ClientAccess)
        return;
    try {
        bool sameHost = false;
        {
            // The lock covers only the look at the shared host object and is released before
            // DefineHostSystem() runs. The pointer is tested before it is used.
            const std::lock_guard<std::recursive_mutex> lock(hostObjectsMutex());
            sameHost = as400created && as400 && as400->SystemName() == host;
        }
        // With the object already on host A, re-entering A keeps it; entering B defines a new one.
        if (!sameHost)
            DefineHostSystem(host);
        // User and password may have been edited since FormShow(), so the sign-on is renewed
        // before the libraries are asked for.
        cwbx::AS400System::setSignon(Edit1->text(), Edit2->text());
        LoadLibNames(ComboBox2, LibName, m_dialogs);
    } catch (const std::exception&) {
        // This handler has not assigned SysName, so the box returns to the last accepted host, not
        // the one just typed.
        fallBackToCurrent();
    }
}

void TSetupForm::ComboBox2Change()
{
    if (ComboBox2->currentText().isEmpty())
        return;
    // A newly entered host becomes SysName here, once a library is given for it, and not when the
    // host field is left.
    SysName = ComboBox1->currentText();
    LibName = ComboBox2->currentText();
    BitBtn1->setEnabled(okAllowed());
}

void TSetupForm::Edit1Change()
{
    BitBtn1->setEnabled(okAllowed());
}

void TSetupForm::Edit2Change()
{
    BitBtn1->setEnabled(okAllowed());
}

void TSetupForm::BitBtn1Click()
{
    SysName = ComboBox1->currentText();
    LibName = ComboBox2->currentText();
    try {
        IniFile ini(iniName(m_programDir));
        ini.WriteString(kTransfer, QStringLiteral("Host"), SysName);
        ini.WriteString(kTransfer, QStringLiteral("DataLib"), LibName);
        ini.WriteString(kTransfer, QStringLiteral("User"), Edit1->text());
        writePassword(ini, Edit2->text());
        ini.WriteString(kTransfer, QStringLiteral("Printer"), Edit4->text());
        // This is the button's id, not its caption.
        ini.WriteInteger(kTransfer, QStringLiteral("TransMode"), m_accessType->checkedId());
        ini.WriteBool(kTransfer, QStringLiteral("Debug"), CheckBox1->isChecked());
    } catch (const std::exception& e) {
        // Nothing is confirmed that was not stored.
        if (m_dialogs)
            m_dialogs->showError(errorText(e));
        // The dialog stays open with the fields as typed, so the user can try again or cancel.
        return;
    }
    SysName = ComboBox1->currentText();
    LibName = ComboBox2->currentText();
    accept();
}
