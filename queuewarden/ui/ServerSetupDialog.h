#pragma once

#include "shared/core/TransportSecurity.h"

#include <QDialog>

class Dialogs;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The server's setup dialog: host system, data library, host user and password, stored with the user's
// port in the server's settings file on OK. Created for each showing.
class ServerSetupDialog : public QDialog
{
    Q_OBJECT

public:
    ServerSetupDialog(const QString& programDir, Dialogs* dialogs, QWidget* parent = nullptr);
    // The settings file to read and write, when the server was told one (--settings); by default the one the
    // folder rules pick for programDir.
    void setSettingsPath(const QString& path) { m_settingsPath = path; }

    // Whether OK may be enabled: host, library, user and port given, the port between 1 and 65535.
    static bool canConfirm(const QString& host, const QString& library, const QString& user, const QString& port);

    // The handlers; public so that tests drive them.
    void onShown();
    void readSettings();
    void onHostChanged();
    void onLibraryChanged();
    void onFieldChanged();
    void onOkClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The TLS of the settings file as the dialog read it: the lists of the host connect under it.
    TransportSecurity m_security;
    bool okAllowed() const;
    QString iniPath() const;

    QString m_programDir;
    QString m_settingsPath;
    Dialogs* m_dialogs;
    QString m_portKey;

    QComboBox* m_hostBox;
    QComboBox* m_libraryBox;
    QLineEdit* m_userField;
    QLineEdit* m_passwordField;
    QLineEdit* m_portField;
    QLabel* m_portLabel;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
