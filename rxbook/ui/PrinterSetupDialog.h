#pragma once

#include "shared/core/TransportSecurity.h"

#include <QDialog>

class Dialogs;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The printer's setup dialog: host system, data library, host user and password, and the "View FTP log"
// option, written to VIZADOZ.INI on OK. It signs on to the host (for the library list) only with a host, a user and
// a password: a sign-on without them can only fail, and on an IBM i each failed one counts towards disabling the
// user profile; it fills the library list once they are all there (when the user leaves the user or password
// field), once per combination. What the user typed stays: a list that cannot be loaded keeps the typed text. The host
// and the library become the program's current ones (hostState().systemName(), hostState().library()) while the user
// edits, also when the dialog is then cancelled. The host list holds the systems configured on the workstation, the
// library list the data libraries of the chosen host; when they cannot be loaded each holds the current value alone.
// One instance lives as long as the main window.
class PrinterSetupDialog : public QDialog
{
    Q_OBJECT

public:
    // programDir: the folder of VIZADOZ.INI; dialogs: where problems of the library listing go (may be null).
    PrinterSetupDialog(const QString& programDir, Dialogs* dialogs, QWidget* parent = nullptr);
    ~PrinterSetupDialog() override;

    // OK may be pressed when host, library and user are given; the password may be empty.
    static bool canConfirm(const QString& host, const QString& library, const QString& user);

    // The handlers; public so that tests drive them.
    void onShown();
    void readSettings();
    void onHostChanged();
    void onLibraryChanged();
    void onUserChanged();
    void onPasswordChanged();
    // The user left the user or the password field: the library list is loaded when it may be.
    void onSignOnFieldsLeft();
    void onAccessTypeClicked();
    void onOkClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The TLS of the settings file as the dialog read it: the lists of the host connect under it.
    TransportSecurity m_security;
    bool okAllowed() const;
    void fallBackToCurrent();
    // Whether host, user and password are all given, so that a sign-on may succeed.
    bool maySignOn() const;
    // Loads the library list of the host in the field, signing on as the user of the fields, unless that was
    // tried with the same values already. Keeps the typed library.
    void loadLibrariesOnce();

    QString m_programDir;
    Dialogs* m_dialogs;
    // Set while onShown moves the focus and fills the lists, so that the host field's focus-out handler
    // does not undo what is being loaded.
    bool m_loading = false;
    // Host, user and password of the last library list loaded or tried, so that the same sign-on is not repeated.
    QString m_listedFor;

    QComboBox* m_hostBox;
    QComboBox* m_libraryBox;
    QLineEdit* m_userField;
    QLineEdit* m_passwordField;
    QLabel* m_printerLabel;
    QLineEdit* m_printerField;
    QGroupBox* m_accessTypeGroup;
    QButtonGroup* m_accessType;
    QCheckBox* m_ftpLogBox;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
