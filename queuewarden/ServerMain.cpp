#include "ServerMain.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {
constexpr int kClientWidth = 368;
constexpr int kClientHeight = 241;
} // namespace

TfrmServer::TfrmServer(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmServer"));
    setWindowTitle(QStringLiteral("Queuewarden"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Setup"))->setObjectName(QStringLiteral("Setup1"));
    file->addAction(QStringLiteral("&Clear"))->setObjectName(QStringLiteral("Clear1"));
    QAction* exitAction = file->addAction(QStringLiteral("E&xit"));
    exitAction->setObjectName(QStringLiteral("Exit1"));
    connect(exitAction, &QAction::triggered, qApp, &QApplication::quit);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Server Help"))->setObjectName(QStringLiteral("ServerHelp1"));
    help->addSeparator();
    help->addAction(QStringLiteral("About..."))->setObjectName(QStringLiteral("About1"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_memo1 = new QPlainTextEdit(central);
    m_memo1->setObjectName(QStringLiteral("Memo1"));
    m_memo1->setReadOnly(true);
    layout->addWidget(m_memo1);
    auto* buttons = new QHBoxLayout;
    m_bitBtn1 = new QPushButton(QStringLiteral("Start Server"), central);
    m_bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    m_btnMin = new QPushButton(QStringLiteral("&Minimize"), central);
    m_btnMin->setObjectName(QStringLiteral("BtnMin"));
    m_btnMin->setDefault(true);
    buttons->addWidget(m_bitBtn1);
    buttons->addStretch();
    buttons->addWidget(m_btnMin);
    layout->addLayout(buttons);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    resize(kClientWidth, kClientHeight);
}
