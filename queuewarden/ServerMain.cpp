/*
 * Shows the window from which the server is started, stopped and set up, and leaves the queue work
 * to m_server. The constructor builds the widgets, then FormCreate() opens the settings, connects
 * the server's signals and registers with the host; the first show starts the server. From then on
 * stateChanged updates the button and the Setup item through showState(), and log lines reach the
 * window and the log file through appendLog(). While a request runs, start, stop and setup are
 * refused and a close is put off until closeReady. The destructor shuts the server down.
 */
#include "ServerMain.h"

#include "About.h"
#include "Config.h"
#include "Dialogs.h"
#include "GuiDialogs.h"
#include "HostError.h"
#include "HostQueues.h"
#include "IniFile.h"
#include "QueueServer.h"
#include "Registration.h"
#include "ServerLogFile.h"
#include "SetupU1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QMenuBar>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kClientWidth = 368;
constexpr int kClientHeight = 241;
// The server runs for weeks: the log keeps the latest lines only.
constexpr int kLogMaxLines = 10000;

const QString kConnect = QStringLiteral("Connect");
const QString kTrayTip = QStringLiteral("Data Queue Server - Double-click to restore the application");
const QString kStartCaption = QStringLiteral("Start Server");
const QString kEndCaption = QStringLiteral("End Server");
} // namespace

TfrmServer::TfrmServer(QWidget* parent) : TfrmServer(ServerOptions(), parent) {}

TfrmServer::TfrmServer(const ServerOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_programDir(options.programDir), m_dialogs(options.dialogs)
{
    if (m_programDir.isEmpty())
        m_programDir = QCoreApplication::applicationDirPath();
    // m_dialogs is a plain pointer: it refers either to the caller's object, which must outlive
    // the window, or to m_ownDialogs, which the window owns.
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<GuiDialogs>(this);
        m_dialogs = m_ownDialogs.get();
    }
    setObjectName(QStringLiteral("frmServer"));
    // Only the system menu: no minimise and maximise boxes; "Minimize" hides to the notification area.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    Setup1 = file->addAction(QStringLiteral("&Setup"));
    Setup1->setObjectName(QStringLiteral("Setup1"));
    connect(Setup1, &QAction::triggered, this, &TfrmServer::Setup1Click);
    QAction* clear = file->addAction(QStringLiteral("&Clear"));
    clear->setObjectName(QStringLiteral("Clear1"));
    connect(clear, &QAction::triggered, this, &TfrmServer::Clear1Click);
    Exit1 = file->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    connect(Exit1, &QAction::triggered, this, &TfrmServer::Exit1Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    QAction* serverHelp = help->addAction(QStringLiteral("Server Help"));
    serverHelp->setObjectName(QStringLiteral("ServerHelp1"));
    connect(serverHelp, &QAction::triggered, this, &TfrmServer::ServerHelp1Click);
    help->addSeparator();
    QAction* about = help->addAction(QStringLiteral("About..."));
    about->setObjectName(QStringLiteral("About1"));
    connect(about, &QAction::triggered, this, &TfrmServer::About1Click);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(kLogMaxLines);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Memo1);
    auto* buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), kStartCaption, central);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmServer::BitBtn1Click);
    BtnMin = new QPushButton(style()->standardIcon(QStyle::SP_TitleBarMinButton), QStringLiteral("&Minimize"), central);
    BtnMin->setObjectName(QStringLiteral("BtnMin"));
    BtnMin->setDefault(true);
    connect(BtnMin, &QPushButton::clicked, this, &TfrmServer::BtnMinClick);
    buttons->addWidget(BitBtn1);
    buttons->addStretch();
    buttons->addWidget(BtnMin);
    layout->addLayout(buttons);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    // The client height leaves out the menu and status bars, so their size hints are added;
    // nothing has been laid out yet to measure.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());

    // Comes last because the server's signals, connected in there, reach Memo1, BitBtn1 and
    // Setup1, which must exist by then.
    FormCreate();
}

TfrmServer::~TfrmServer()
{
    // Done in the destructor's body, while the members the shutdown may still reach through
    // signals and dialogs are alive.
    FormDestroy();
}

QString TfrmServer::iniPath() const
{
    return ServerIni->path();
}

QString TfrmServer::logText() const
{
    return Memo1->toPlainText();
}

void TfrmServer::appendLog(const QString& line)
{
    Memo1->appendPlainText(line);
    if (!m_options.logFile)
        return;
    // The notice goes straight to the window; sending it through appendLog() would write to the
    // log file again and could go round endlessly.
    if (const QString notice = m_options.logFile->append(line); !notice.isEmpty())
        Memo1->appendPlainText(notice);
}

// Takes the first IPv4 address that is not loopback, in the order the system lists them; with
// several network adapters that need not be the one that reaches the host. With none it returns
// 0.0.0.0.
QString TfrmServer::GetLocalIPText()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("0.0.0.0");
}

void TfrmServer::FormCreate()
{
    m_firstShowPending = true;
    m_portKey = portKey();
    ServerIni = std::make_unique<IniFile>(getininame(m_programDir));
    try {
        m_listenPort = allocatePort(*ServerIni, m_portKey);
    } catch (const std::exception& e) {
        // A settings file that cannot be written leaves the user without a port; the window still opens.
        m_dialogs->showError(errorText(e));
    }
    m_workstationIP = GetLocalIPText();

    std::shared_ptr<ServerQueues> queues = m_options.queues ? m_options.queues : makeHostQueues();
    m_server = new QueueServer(queues, ServerIni->path(), m_programDir, *m_dialogs, this);
    // Connected before Hostlogin() at the end, so that what the registration logs or changes
    // already shows in the window.
    connect(m_server, &QueueServer::logLine, this, &TfrmServer::appendLog);
    connect(m_server, &QueueServer::logCleared, Memo1, &QPlainTextEdit::clear);
    connect(m_server, &QueueServer::captionChanged, this, &QWidget::setWindowTitle);
    connect(m_server, &QueueServer::stateChanged, this, &TfrmServer::showState);
    // The flag is set before close(), because closeEvent() would otherwise put the close off again
    // if a request still counted as running.
    connect(m_server, &QueueServer::closeReady, this, [this] {
        m_closeReady = true;
        close();
    });
    m_server->setSetupCommand([this] { Setup1Click(); });
    Hostlogin();
}

void TfrmServer::Hostlogin()
{
    m_server->registerWithHost();
}

bool TfrmServer::ServerStarted() const
{
    return m_server->started();
}

bool TfrmServer::readerRunning() const
{
    return m_server->reading();
}

bool TfrmServer::requestRunning() const
{
    return m_server->requestRunning();
}

QString TfrmServer::MyHost() const
{
    return m_server->host();
}

QString TfrmServer::DataLib() const
{
    return m_server->library();
}

QString TfrmServer::UsrID() const
{
    return m_server->user();
}

// Derives everything from the server's present state and keeps none of its own, so it may be
// called at any time and any number of times.
void TfrmServer::showState()
{
    const bool started = m_server->started();
    BitBtn1->setIcon(style()->standardIcon(started ? QStyle::SP_BrowserStop : QStyle::SP_DialogOkButton));
    BitBtn1->setText(started ? kEndCaption : kStartCaption);
    // The window keeps painting while a request runs, but takes no command that would start, stop or
    // re-register the server under the running request's feet; nor a second registration during one.
    BitBtn1->setEnabled(!m_server->requestRunning());
    Setup1->setEnabled(!m_server->requestRunning() && !m_server->registering());
}

// Qt sends this at every show, also when the window comes back from the notification area;
// FormShow() sees to it that only the first one starts the server.
void TfrmServer::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmServer::FormShow()
{
    // BitBtn1Click() toggles, so calling it on a started server would stop it. The flag is cleared
    // only afterwards, since BitBtn1Click() reads it to decide whether to keep the log.
    if (!m_server->started() && m_firstShowPending)
        BitBtn1Click();
    m_firstShowPending = false;
}

// One button for both directions: a started server is stopped, a stopped one started. The check
// for a running request is repeated here because FormShow() calls this directly, past the disabled
// button.
void TfrmServer::BitBtn1Click()
{
    if (m_server->requestRunning())
        return;
    if (m_server->started()) {
        m_server->stop();
        return;
    }
    // The automatic first start keeps the registration's log.
    if (!m_firstShowPending)
        Memo1->clear();
    m_server->start();
}

// True means the settings were accepted. A setupDialog function in the options takes the place of
// the real dialog.
bool TfrmServer::runSetupDialog()
{
    if (m_options.setupDialog)
        return m_options.setupDialog();
    TSetupForm dialog(m_programDir, m_dialogs, this);
    return dialog.exec() == QDialog::Accepted;
}

// Stops a started server before the dialog opens, and does not call start() afterwards, whether
// the dialog was accepted or cancelled. An accepted dialog leads to a new registration with the
// host.
void TfrmServer::Setup1Click()
{
    if (m_server->requestRunning())
        return;
    if (m_server->started())
        m_server->stop();
    if (!runSetupDialog()) {
        // What was typed in the dialog and not saved is never used.
        m_server->restoreSignOn();
        return;
    }
    m_listenPort = ServerIni->ReadInteger(kConnect, m_portKey, 0);
    setWindowTitle(QStringLiteral("Queuewarden -") + m_workstationIP + QStringLiteral(" Port ") +
                   QString::number(m_listenPort));
    Hostlogin();
}

void TfrmServer::Clear1Click()
{
    Memo1->clear();
}

void TfrmServer::Exit1Click()
{
    close();
}

// A close during a request takes two passes: the first asks the server to close and is ignored,
// the second comes from the closeReady handler with m_closeReady set and is accepted.
void TfrmServer::closeEvent(QCloseEvent* event)
{
    if (m_server->requestRunning() && !m_closeReady) {
        // Ends as soon as the running request is answered, or ended at the close's bound.
        m_server->close();
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

void TfrmServer::About1Click()
{
    TAboutBox box(this, QStringLiteral("Queuewarden"), QStringLiteral("Data queue server for the IBM i host"));
    box.setDialogs(m_dialogs);
    box.exec();
}

void TfrmServer::ServerHelp1Click()
{
    const QString page = ServerIni->ReadString(QLatin1String(kServerSection), QLatin1String(kHelpPageKey),
                                               QLatin1String(kDefaultHelpPage));
    // Whether a browser could be started is not reported.
    QDesktopServices::openUrl(QUrl::fromUserInput(page));
}

void TfrmServer::BtnMinClick()
{
    // A desktop without a notification area could never give a hidden window back: minimise it there.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // Created at the first use and kept, so that repeated minimising adds no second icon or
    // connection.
    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(this);
        m_trayIcon->setObjectName(QStringLiteral("TrayIcon"));
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick)
                TrayIconDoubleClick();
        });
    }
    // A tray icon without a picture would not be visible, and the hidden window could not be
    // brought back; hence the stock icon when the application has none.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(kTrayTip);
    m_trayIcon->show();
    hide();
}

void TfrmServer::TrayIconDoubleClick()
{
    if (m_trayIcon)
        m_trayIcon->hide();
    // This triggers showEvent() again, but m_firstShowPending is false by now, so a server the
    // user stopped stays stopped.
    showNormal();
    activateWindow();
}

// Runs once; m_destroyed turns further calls into no-ops. The server is shut down before the
// settings are released, and iniPath() must not be called after that, since it uses ServerIni
// unchecked.
void TfrmServer::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    // Stops reading (bounded) and deletes the queue pair on the host.
    if (m_server)
        m_server->shutDown();
    ServerIni.reset();
}
