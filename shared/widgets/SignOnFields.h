#pragma once

#include <QWidget>

class QComboBox;
class QGridLayout;
class QLineEdit;

// The host sign-on fields both setup dialogs show, in this order and with these captions: host system
// ("AS/400"), data library, host user and password (masked). Object names hostBox, libraryBox, userField and
// passwordField. The dialog that owns them reads, checks and stores their values.
class SignOnFields : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFieldWidth = 145;

    enum class HostEntry { Typed, ChosenFromList };
    SignOnFields(HostEntry hostEntry, QWidget* parent = nullptr);

    QComboBox* hostBox() const { return m_hostBox; }
    QComboBox* libraryBox() const { return m_libraryBox; }
    QLineEdit* userField() const { return m_userField; }
    QLineEdit* passwordField() const { return m_passwordField; }

    // A row of the dialog's own below the four (label and field).
    void addRow(QWidget* label, QWidget* field);

private:
    QGridLayout* m_grid;
    QComboBox* m_hostBox;
    QComboBox* m_libraryBox;
    QLineEdit* m_userField;
    QLineEdit* m_passwordField;
};
