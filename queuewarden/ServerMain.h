#pragma once

#include <QMainWindow>

class QPlainTextEdit;
class QPushButton;

// The data queue server's main window.
class TfrmServer : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmServer(QWidget* parent = nullptr);

private:
    QPlainTextEdit* m_memo1;
    QPushButton* m_bitBtn1;
    QPushButton* m_btnMin;
};
