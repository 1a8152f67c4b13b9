#pragma once

#include "shared/widgets/MessageBoxes.h"

#include <QDialog>
#include <QIcon>
#include <memory>

class Dialogs;
class QFrame;
class QLabel;
class QPushButton;

// The About box: the logo, the program's file description and version, read from its own executable.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    // productName and comments are the design-time texts; ProductName keeps its text when the program
    // file carries no description.
    explicit AboutBox(QWidget* parent = nullptr, const QString& productName = QStringLiteral("Product Name"),
                      const QString& comments = QStringLiteral("Medicated-feed workbooks for the IBM i host"));
    ~AboutBox() override;

    // Runs each time the box is about to be shown: reads the program file's version block, sets the
    // labels and centres them in the panel. Throws UserError when the block is damaged.
    void onShown();

    // The file whose version block is shown; the running program's own file unless set.
    void setProgramFile(const QString& path) { m_programFile = path; }
    // Where an error of onShown is reported; a message box over this dialog unless set.
    void setDialogs(Dialogs* dialogs) { m_dialogs.setGiven(dialogs); }

    // The programs' icon (the logo this box shows), for their windows.
    static QIcon programIcon();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QFrame* m_panel;
    QLabel* m_logo;
    QLabel* m_productName;
    QLabel* m_version;
    QLabel* m_comments;
    QPushButton* m_ok;
    QString m_programFile;
    WindowDialogs m_dialogs{this};
};
