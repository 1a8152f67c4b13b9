#pragma once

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
// option, written to VIZADOZ.INI on OK. The host and the library become the program's current ones
// (hostState().systemName(), hostState().library()) while the user edits, also when the dialog is then cancelled. The
// host list holds the systems configured on the workstation, the library list the data libraries of the chosen host;
// when they cannot be loaded each holds the current value alone. One instance lives as long as the main window.
class PrinterSetupDialog : public QDialog
{
    Q_OBJECT

public:
    // programDir: the folder of VIZADOZ.INI; dialogs: where problems of the library listing go (may be null).
    PrinterSetupDialog(const QString& programDir, Dialogs* dialogs, QWidget* parent = nullptr);

    // OK may be pressed when host, library and user are given; the password may be empty.
    static bool canConfirm(const QString& host, const QString& library, const QString& user);

    // The handlers; public so that tests drive them.
    void onShown();
    void readSettings();
    void onHostChanged();
    void onLibraryChanged();
    void onUserChanged();
    void onPasswordChanged();
    void onAccessTypeClicked();
    void onOkClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool okAllowed() const;
    void fallBackToCurrent();

    QString m_programDir;
    Dialogs* m_dialogs;
    // Set while onShown moves the focus and fills the lists, so that the host field's focus-out handler
    // does not undo what is being loaded.
    bool m_loading = false;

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
