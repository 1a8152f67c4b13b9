#include "excelprt1.h"

#include <QApplication>
#include <QMenuBar>

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("rxbook"));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* setup = file->addAction(QStringLiteral("&Setup"));
    setup->setObjectName(QStringLiteral("Setup1"));
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setObjectName(QStringLiteral("Exit1"));
    connect(exitAction, &QAction::triggered, qApp, &QApplication::quit);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("About"))->setObjectName(QStringLiteral("About1"));
    help->addAction(QStringLiteral("Check for updates"))->setObjectName(QStringLiteral("Checkforupdates1"));
}
