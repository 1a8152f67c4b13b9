#pragma once

#include <QDialog>

class Dialogs;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The server's setup dialog: host system, data library, host user and password, stored with the user's
// port in the server's settings file on OK. Created for each showing.
class TSetupForm : public QDialog
{
    Q_OBJECT

public:
    TSetupForm(const QString& programDir, Dialogs* dialogs, QWidget* parent = nullptr);

    // Whether OK may be enabled: host, library, user and port given, the port between 1 and 65535.
    static bool bitbtn1enabled(const QString& host, const QString& library, const QString& user, const QString& port);

    // The handlers; public so that tests drive them.
    void FormShow();
    void GetIniInfo();
    void ComboBox1Change();
    void ComboBox2Change();
    void EditChange();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool okAllowed() const;
    QString iniPath() const;

    QString m_programDir;
    Dialogs* m_dialogs;
    QString m_portKey;

    QComboBox* ComboBox1;
    QComboBox* ComboBox2;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLabel* Label5;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
};
