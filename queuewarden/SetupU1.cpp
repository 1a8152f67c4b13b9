/*
 * Lets the user edit the host connection and stores it in the settings file. Each showing reads
 * the file into the fields, signs the lists on and fills them; from then on the change handlers
 * keep the shared host, library and sign-on in SetupLists in step with the fields and decide
 * whether OK is enabled. These shared values change while the user edits, before OK, whereas the
 * file's connection fields are written by OK. The port travels through a hidden field from the
 * settings to the check and back.
 */
#include "SetupU1.h"

#include "Config.h"
#include "Dialogs.h"
#include "HostError.h"
#include "IniFile.h"
#include "Password.h"
#include "SetupLists.h"

#include <QComboBox>
#include <QFormLayout>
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
constexpr int kFieldWidth = 145;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
// Section names used for both reading and writing; the two sides must agree or stored values would
// not be found again.
const QString kTransfer = QStringLiteral("Transfer");
const QString kConnect = QStringLiteral("Connect");
} // namespace

// Only builds and connects the widgets; the values arrive in FormShow, when the dialog is shown.
TSetupForm::TSetupForm(const QString& programDir, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), m_programDir(programDir), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("Setup"));
    // No buttons in the title bar: the dialog closes through OK or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* form = new QFormLayout;
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setEditable(true);
    // A library typed by hand is used as text but not added to the list when Enter is pressed.
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setEchoMode(QLineEdit::Password);
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setToolTip(QStringLiteral("Number between 1 and 65535"));
    Edit3->setEnabled(false);
    Label5 = new QLabel(QStringLiteral("Listen on Port"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setEnabled(false);
    // The casts give the braced list one common element type, which the loop needs to deduce it.
    for (QWidget* field : {static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(ComboBox2),
                           static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3)})
        field->setFixedWidth(kFieldWidth);
    form->addRow(QStringLiteral("AS/400"), ComboBox1);
    form->addRow(QStringLiteral("Data Library"), ComboBox2);
    form->addRow(QStringLiteral("User ID"), Edit1);
    form->addRow(QStringLiteral("Password"), Edit2);
    form->addRow(Label5, Edit3);
    // The port is allocated per user and only edited in the file.
    Label5->setVisible(false);
    // Hidden, yet still in use: okAllowed checks this field's text and OK writes it back.
    Edit3->setVisible(false);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(statusBar);
    resize(kClientWidth, kClientHeight);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // These signals also fire when code changes a field, not just the user. The handlers that fill
    // the lists therefore block them where a reaction would undo their work.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TSetupForm::ComboBox1Change);
    connect(ComboBox2, &QComboBox::editTextChanged, this, &TSetupForm::ComboBox2Change);
    connect(Edit1, &QLineEdit::textChanged, this, &TSetupForm::EditChange);
    connect(Edit2, &QLineEdit::textChanged, this, &TSetupForm::EditChange);
    connect(Edit3, &QLineEdit::textChanged, this, &TSetupForm::EditChange);
    connect(BitBtn1, &QPushButton::clicked, this, &TSetupForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

QString TSetupForm::iniPath() const
{
    return getininame(m_programDir);
}

// Text that is not a number counts as 0 and so falls below the lowest port: "abc" gives 0 and is
// refused, "70000" converts but exceeds 65535, "8080" passes. An empty port is refused by its own
// test.
bool TSetupForm::bitbtn1enabled(const QString& host, const QString& library, const QString& user, const QString& port)
{
    bool ok = false;
    const int number = port.isEmpty() ? 0 : port.toInt(&ok);
    const int value = ok ? number : 0;
    return !host.isEmpty() && !library.isEmpty() && !user.isEmpty() && !port.isEmpty() && value >= kLowestPort &&
           value <= kHighestPort;
}

bool TSetupForm::okAllowed() const
{
    return bitbtn1enabled(ComboBox1->currentText(), ComboBox2->currentText(), Edit1->text(), Edit3->text());
}

// The values are reloaded each time the dialog receives a show event, so unsaved edits do not
// survive hiding and showing it again.
void TSetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Can throw part of the way through, leaving the later fields as they were; FormShow catches that
// and goes on.
void TSetupForm::GetIniInfo()
{
    IniFile ini(iniPath());
    m_portKey = portKey();
    SetupLists::setCurrentHost(ini.ReadString(kTransfer, QStringLiteral("Host"), QString()));
    Edit1->setText(ini.ReadString(kTransfer, QStringLiteral("User"), QString()));
    Edit2->setText(readPassword(ini));
    // Needed although EditChange signs on too: setText sends no signal when the text stays the
    // same, for example when user and password are both empty, and the first of the two changes
    // signs on with the previous password.
    SetupLists::signOn(Edit1->text(), Edit2->text());
    SetupLists::setCurrentLibrary(ini.ReadString(kTransfer, QStringLiteral("DataLib"), QString()));
    // The key must be set before this call, and OK later stores the port under the same key.
    Edit3->setText(QString::number(allocatePort(ini, m_portKey)));
}

void TSetupForm::FormShow()
{
    try {
        GetIniInfo();
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
    // With a host already known the password is the likely thing to type; without one the user has
    // to begin with the system.
    if (!SetupLists::currentHost().isEmpty())
        Edit2->setFocus();
    else
        ComboBox1->setFocus();
    {
        // Without these blocks, filling the system list would run ComboBox1Change, which empties
        // the library just read from the settings.
        const QSignalBlocker blockHost(ComboBox1);
        const QSignalBlocker blockLibrary(ComboBox2);
        ComboBox2->setEditText(SetupLists::currentLibrary());
        try {
            SetupLists::loadSysNames(ComboBox1, SetupLists::currentHost());
            if (!ComboBox1->currentText().isEmpty())
                SetupLists::loadLibNames(ComboBox2, SetupLists::currentLibrary(), m_dialogs);
        } catch (const std::exception& e) {
            m_dialogs->showError(errorText(e));
            return;
        }
    }
    // Set by hand because the blocked signals did not run the handlers that would have done it.
    BitBtn1->setEnabled(okAllowed());
}

// A library belongs to one host, so another host discards the chosen library and disables OK until
// one is picked or typed.
void TSetupForm::ComboBox1Change()
{
    const QSignalBlocker blockLibrary(ComboBox2);
    ComboBox2->setEditText(QString());
    SetupLists::setCurrentLibrary(QString());
    BitBtn1->setEnabled(false);
    const QString host = ComboBox1->currentText();
    if (host.isEmpty())
        return;
    // The shared system object must point at the new host before the libraries are listed, as the
    // listing asks that object. If it fails, the library stays empty and OK stays disabled.
    try {
        SetupLists::useHost(host);
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    SetupLists::loadLibNames(ComboBox2, SetupLists::currentLibrary(), m_dialogs);
    // Cleared again since adding entries to an empty combo box selects the first one; the user is
    // meant to choose the library deliberately.
    ComboBox2->setEditText(QString());
}

// Runs for each typed character as well as for a pick from the list, so the shared library follows
// partly typed names too.
void TSetupForm::ComboBox2Change()
{
    const QString library = ComboBox2->currentText();
    if (library.isEmpty())
        return;
    SetupLists::setCurrentHost(ComboBox1->currentText());
    SetupLists::setCurrentLibrary(library);
    BitBtn1->setEnabled(okAllowed());
}

void TSetupForm::EditChange()
{
    // The lists of the host sign on as the user typed.
    SetupLists::signOn(Edit1->text(), Edit2->text());
    BitBtn1->setEnabled(okAllowed());
}

// The dialog closes only when every write went through; an error is shown and leaves it open with
// the fields intact for another try.
void TSetupForm::BitBtn1Click()
{
    try {
        SetupLists::setCurrentHost(ComboBox1->currentText());
        SetupLists::setCurrentLibrary(ComboBox2->currentText());
        IniFile ini(iniPath());
        ini.WriteString(kTransfer, QStringLiteral("Host"), SetupLists::currentHost());
        ini.WriteString(kTransfer, QStringLiteral("DataLib"), SetupLists::currentLibrary());
        ini.WriteString(kTransfer, QStringLiteral("User"), Edit1->text());
        // Written together with the marker of the current form, so the printer never takes it for the old one.
        writePassword(ini, Edit2->text());
        // Converts without a check of its own; the range was tested by okAllowed when it enabled
        // the button.
        ini.WriteInteger(kConnect, m_portKey, Edit3->text().toInt());
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        return;
    }
    accept();
}
