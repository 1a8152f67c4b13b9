/*
 * Builds the sign-on rows in one two-column grid: small helpers make the combo boxes and line
 * edits at a common width, and addRow places each with its caption. The constructor uses the same
 * addRow as the owning dialog does later, so the dialog's own rows follow on below.
 */
#include "shared/widgets/SignOnFields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

QComboBox* listBox(QWidget* parent, const QString& name, bool editable)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(editable);
    // Typed names are values, not new list items.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setFixedWidth(SignOnFields::kFieldWidth);
    return box;
}

QLineEdit* textField(QWidget* parent, const QString& name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFixedWidth(SignOnFields::kFieldWidth);
    return field;
}

} // namespace

SignOnFields::SignOnFields(HostEntry hostEntry, QWidget* parent) : QWidget(parent), m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("signOnFields"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    // Only the host box depends on hostEntry; the library can be typed in either case.
    m_hostBox = listBox(this, QStringLiteral("hostBox"), hostEntry == HostEntry::Typed);
    m_libraryBox = listBox(this, QStringLiteral("libraryBox"), true);
    m_userField = textField(this, QStringLiteral("userField"));
    m_passwordField = textField(this, QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);

    const auto captioned = [this](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        addRow(label, field);
    };
    captioned(QStringLiteral("AS/400"), m_hostBox);
    captioned(QStringLiteral("Data Library"), m_libraryBox);
    captioned(QStringLiteral("User ID"), m_userField);
    captioned(QStringLiteral("Password"), m_passwordField);
    // The caption column takes all spare width, so the fixed-width fields stay together at the
    // right.
    m_grid->setColumnStretch(0, 1);
}

void SignOnFields::addRow(QWidget* label, QWidget* field)
{
    // An empty QGridLayout already reports one row, so row 0 counts as free only while its first
    // cell is empty. The four captions take rows 0 to 3, and the dialog's first own row gets 4.
    const int row = m_grid->rowCount() == 1 && !m_grid->itemAtPosition(0, 0) ? 0 : m_grid->rowCount();
    m_grid->addWidget(label, row, 0);
    m_grid->addWidget(field, row, 1, Qt::AlignLeft);
}
