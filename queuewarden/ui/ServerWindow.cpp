#include "queuewarden/ui/ServerWindow.h"

#include "queuewarden/core/HostQueues.h"
#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/ServerActivity.h"
#include "queuewarden/core/ServerLogFile.h"
#include "queuewarden/core/ServerPort.h"
#include "queuewarden/ui/ServerSetupDialog.h"
#include "shared/core/Dialogs.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/UserError.h"
#include "shared/widgets/AboutBox.h"
#include "shared/widgets/MessageBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Wide enough for the caption (queue and library) and for the log's lines as they come; longer ones wrap.
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 360;
// The settings file's part of the status bar, in pixels.
constexpr int kSettingsLabelWidth = 200;
// A help page's opener that has not failed within this time counts as having opened it.
constexpr int kHelpOpenerSeconds = 10;
// The server runs for weeks: the log keeps the latest lines only.
constexpr int kLogMaxLines = 10000;

const QString kTrayTip = QStringLiteral("Data Queue Server - Double-click to restore the application");
const QString kStartCaption = QStringLiteral("Start Server");
const QString kEndCaption = QStringLiteral("End Server");
} // namespace

ServerWindow::ServerWindow(QWidget* parent) : ServerWindow(ServerOptions(), parent) {}

ServerWindow::ServerWindow(const ServerOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_programDir(options.programDir), m_dialogs(this, options.dialogs)
{
    if (m_programDir.isEmpty())
        m_programDir = QCoreApplication::applicationDirPath();
    setObjectName(QStringLiteral("serverWindow"));
    // Only the system menu: no minimise and maximise boxes; "Minimize" hides to the notification area.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    m_setupAction = file->addAction(QStringLiteral("&Setup"));
    m_setupAction->setObjectName(QStringLiteral("setupAction"));
    connect(m_setupAction, &QAction::triggered, this, &ServerWindow::onSetupChosen);
    QAction* clear = file->addAction(QStringLiteral("&Clear"));
    clear->setObjectName(QStringLiteral("clearAction"));
    connect(clear, &QAction::triggered, this, &ServerWindow::onClearChosen);
    m_exitAction = file->addAction(QStringLiteral("E&xit"));
    m_exitAction->setObjectName(QStringLiteral("exitAction"));
    connect(m_exitAction, &QAction::triggered, this, &ServerWindow::onExitChosen);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* serverHelp = help->addAction(QStringLiteral("Server Help"));
    serverHelp->setObjectName(QStringLiteral("serverHelpAction"));
    connect(serverHelp, &QAction::triggered, this, &ServerWindow::onServerHelpChosen);
    help->addSeparator();
    QAction* about = help->addAction(QStringLiteral("About..."));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &ServerWindow::onAboutChosen);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_logView = new QPlainTextEdit(central);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setReadOnly(true);
    m_logView->setMaximumBlockCount(kLogMaxLines);
    // A line longer than the window wraps instead of running off its right edge.
    m_logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_logView);
    auto* buttons = new QHBoxLayout;
    m_startButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), kStartCaption, central);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_startButton->setAutoDefault(false);
    connect(m_startButton, &QPushButton::clicked, this, &ServerWindow::onStartClicked);
    m_minimizeButton =
        new QPushButton(style()->standardIcon(QStyle::SP_TitleBarMinButton), QStringLiteral("&Minimize"), central);
    m_minimizeButton->setObjectName(QStringLiteral("minimizeButton"));
    m_minimizeButton->setDefault(true);
    connect(m_minimizeButton, &QPushButton::clicked, this, &ServerWindow::onMinimizeClicked);
    buttons->addWidget(m_startButton);
    buttons->addStretch();
    buttons->addWidget(m_minimizeButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    // A label of its own: a menu's status tips would clear the bar's message as soon as the menu opens.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusBar()->addWidget(m_statusLabel, 1);
    // Which settings file is in force, and (its tooltip) why.
    m_settingsLabel = new QLabel(this);
    m_settingsLabel->setObjectName(QStringLiteral("settingsLabel"));
    statusBar()->addPermanentWidget(m_settingsLabel);
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());

    setUp();
}

// Covers a window destroyed without an explicit tearDown; after one, the call returns at once. The
// server is shut down here while the window's members still exist, as Qt deletes child objects
// only later.
ServerWindow::~ServerWindow()
{
    tearDown();
}

// Valid until tearDown, which releases m_settings.
QString ServerWindow::iniPath() const
{
    return m_settings->path();
}

QString ServerWindow::logText() const
{
    return m_logView->toPlainText();
}

void ServerWindow::appendLog(const QString& line)
{
    m_logView->appendPlainText(line);
    if (!m_options.logFile)
        return;
    // A notice from the log file goes straight to the view. Sent through appendLog, it would be
    // written to the very file that reported it and could bring up the next notice.
    if (const QString notice = m_options.logFile->append(line); !notice.isEmpty())
        m_logView->appendPlainText(notice);
}

// Takes the first match in the order Qt lists the addresses. From a loopback address, an IPv6
// address and two IPv4 addresses of network cards, it returns the first of the last two.
QString ServerWindow::localAddressText()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("0.0.0.0");
}

void ServerWindow::setUp()
{
    m_startAtFirstShow = true;
    m_portKey = portKey();
    const SettingsFileChoice settingsFile =
        m_options.settingsFile.path.isEmpty() ? serverSettingsChoice(m_programDir) : m_options.settingsFile;
    m_settings = std::make_unique<IniFile>(settingsFile.path);
    // The state comes first on the bar: the path gives way in its middle, the tooltip has it whole.
    m_settingsLabel->setText(m_settingsLabel->fontMetrics().elidedText(
        QStringLiteral("Settings: %1").arg(QDir::toNativeSeparators(settingsFile.path)), Qt::ElideMiddle,
        kSettingsLabelWidth));
    m_settingsLabel->setToolTip(settingsFileLine(settingsFile));
    try {
        m_userPort = allocatePort(*m_settings, m_portKey);
    } catch (const std::exception& e) {
        // A settings file that cannot be written leaves the user without a port; the window still opens.
        m_dialogs->showError(errorText(e));
    }
    m_workstationAddress = localAddressText();

    std::shared_ptr<ServerQueues> queues = m_options.queues ? m_options.queues : makeHostQueues();
    m_server = new QueueServer(queues, m_settings->path(), m_programDir, *m_dialogs, this);
    connect(m_server, &QueueServer::logLine, this, &ServerWindow::appendLog);
    connect(m_server, &QueueServer::logCleared, m_logView, &QPlainTextEdit::clear);
    connect(m_server, &QueueServer::captionChanged, this, &QWidget::setWindowTitle);
    connect(m_server, &QueueServer::stateChanged, this, &ServerWindow::showState);
    connect(m_server, &QueueServer::statusChanged, this, &ServerWindow::showActivity);
    // Told once per refusal; a window hidden in the notification area says it there too.
    connect(m_server, &QueueServer::signonRefused, this, [this](const QString& text) {
        if (m_trayIcon && m_trayIcon->isVisible())
            m_trayIcon->showMessage(QStringLiteral("Queuewarden: sign-on refused"), text, QSystemTrayIcon::Warning);
    });
    connect(m_server, &QueueServer::closeReady, this, [this] {
        m_closeReady = true;
        close();
    });
    m_server->setSetupCommand([this] { onSetupChosen(); });
    m_server->setRequestRecordPath(m_options.requestRecordPath);
    registerWithHost();
    showActivity();
}

void ServerWindow::registerWithHost()
{
    m_server->registerWithHost();
}

// This and the following queries ask the server each time. The window keeps no copies that could
// go stale after a new setup.
bool ServerWindow::serverStarted() const
{
    return m_server->started();
}

bool ServerWindow::readerRunning() const
{
    return m_server->reading();
}

bool ServerWindow::requestRunning() const
{
    return m_server->requestRunning();
}

QString ServerWindow::hostName() const
{
    return m_server->host();
}

QString ServerWindow::dataLibrary() const
{
    return m_server->library();
}

QString ServerWindow::userId() const
{
    return m_server->user();
}

void ServerWindow::showState()
{
    const bool started = m_server->started();
    m_startButton->setIcon(style()->standardIcon(started ? QStyle::SP_BrowserStop : QStyle::SP_DialogOkButton));
    m_startButton->setText(started ? kEndCaption : kStartCaption);
    // The window keeps painting while a request runs, but takes no command that would start, stop or
    // re-register the server under the running request's feet; nor a second registration during one.
    m_startButton->setEnabled(!m_server->requestRunning());
    m_setupAction->setEnabled(!m_server->requestRunning() && !m_server->registering());
    if (m_trayStartAction) {
        m_trayStartAction->setText(m_startButton->text());
        m_trayStartAction->setEnabled(m_startButton->isEnabled());
        m_traySetupAction->setEnabled(m_setupAction->isEnabled());
    }
    showActivity();
}

QString ServerWindow::statusText() const
{
    return m_status;
}

QString ServerWindow::trayToolTip() const
{
    return kTrayTip + QLatin1Char('\n') + m_status;
}

void ServerWindow::showActivity()
{
    // Called from the constructor's registration before the server is kept.
    if (!m_server)
        return;
    m_status = serveractivity::text(*m_server, serveractivity::Audience::Window, m_settings->path());
    m_statusLabel->setText(m_status);
    if (m_trayIcon)
        m_trayIcon->setToolTip(trayToolTip());
}

void ServerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    onShown();
}

// Runs at every showing, also when the window returns from the notification area. Only the first
// one starts the server, so one that the user has ended stays ended.
void ServerWindow::onShown()
{
    // The check for a started server matters because onStartClicked toggles: called for a running
    // server, it would stop it.
    if (!m_server->started() && m_startAtFirstShow)
        onStartClicked();
    // Cleared only after onStartClicked, which reads the flag to decide whether the log is kept.
    m_startAtFirstShow = false;
}

void ServerWindow::onStartClicked()
{
    // The button is disabled during a request, but this handler is public and is also called from
    // onShown, so it checks for itself.
    if (m_server->requestRunning())
        return;
    if (m_server->started()) {
        m_server->stop();
        return;
    }
    // The automatic first start keeps the registration's log.
    if (!m_startAtFirstShow)
        m_logView->clear();
    m_server->start();
}

bool ServerWindow::runSetupDialog()
{
    if (m_options.setupDialog)
        return m_options.setupDialog();
    ServerSetupDialog dialog(m_programDir, m_dialogs.get(), this);
    dialog.setSettingsPath(m_settings->path());
    return dialog.exec() == QDialog::Accepted;
}

// The server is stopped before the dialog opens, so it does not run on while its host and sign-on
// are being changed. This method does not call start() afterwards, whether the dialog ends with OK
// or Cancel.
void ServerWindow::onSetupChosen()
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
    // The dialog stored the port through its own IniFile and returns only OK or Cancel, so the
    // port is fetched from the settings again.
    m_userPort = storedPort(*m_settings, m_portKey);
    // For a workstation address A and port 5001 the title reads "Queuewarden -A Port 5001", until
    // the server sends a caption of its own.
    setWindowTitle(QStringLiteral("Queuewarden -") + m_workstationAddress + QStringLiteral(" Port ") +
                   QString::number(m_userPort));
    registerWithHost();
}

void ServerWindow::onClearChosen()
{
    // Empties the view only; the lines already in the log file remain.
    m_logView->clear();
}

void ServerWindow::onExitChosen()
{
    close();
}

// With a request running, this runs twice: the first pass asks the server to close and ignores the
// event, and the server's closeReady signal brings the second, which accepts it. beginEnd and
// endRequested therefore happen in both passes, and whatever is connected must bear the
// repetition.
void ServerWindow::closeEvent(QCloseEvent* event)
{
    m_server->beginEnd();
    // Emitted before the decision to wait, so that a deadline started by a listener also covers
    // the wait for the request.
    emit endRequested();
    if (m_server->requestRunning() && !m_closeReady) {
        // Ends as soon as the running request is answered, or ended at the close's bound.
        m_server->close();
        event->ignore();
        return;
    }
    event->accept();
    // Needed because main switches off quitting with the last window. Without a running event loop
    // the call has no effect, which is why main goes on to tearDown by itself when the end was
    // requested early.
    QCoreApplication::quit();
}

void ServerWindow::onAboutChosen()
{
    AboutBox box(this, QStringLiteral("Queuewarden"), QStringLiteral("Data queue server for the IBM i host"));
    box.setDialogs(m_dialogs.get());
    box.exec();
}

void ServerWindow::onServerHelpChosen()
{
    const QString page = m_settings->readString(QLatin1String(kServerSection), QLatin1String(kHelpPageKey),
                                                QLatin1String(kDefaultHelpPage));
    const QUrl url = QUrl::fromUserInput(page);
    const auto cannotOpen = [this, url](const QString& why) {
        const QString text =
            QStringLiteral("The server's help page %1 could not be opened: %2 Open it in a web browser "
                           "by hand, or name another address as %3 in section %4 of %5.")
                .arg(url.toString(), why, QLatin1String(kHelpPageKey), QLatin1String(kServerSection),
                     m_settings->path());
        appendLog(text);
        m_dialogs->showMessage(text);
    };
    // The desktop's opener says whether it found a program for the page (it ends with an error when none);
    // Qt's own call only says whether it could start the opener.
    auto* opener = new QProcess(this);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({url.toString()});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [opener, url, cannotOpen](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        if (!QDesktopServices::openUrl(url))
            cannotOpen(QStringLiteral("no program to open web pages could be started."));
    });
    // An opener that is still running after a while handed the page to a browser that keeps it: no word then.
    auto settled = std::make_shared<bool>(false);
    connect(opener, &QProcess::finished, this,
            [opener, cannotOpen, settled](int exitCode, QProcess::ExitStatus status) {
                opener->deleteLater();
                if (*settled)
                    return;
                if (status != QProcess::NormalExit || exitCode != 0) {
                    const QString why = QString::fromLocal8Bit(opener->readAllStandardError()).simplified();
                    cannotOpen(why.isEmpty() ? QStringLiteral("no web browser could be started.")
                                             : QStringLiteral("no web browser could be started (%1).").arg(why));
                }
            });
    QTimer::singleShot(std::chrono::seconds{kHelpOpenerSeconds}, opener, [settled] { *settled = true; });
    opener->start();
}

void ServerWindow::onMinimizeClicked()
{
    // A desktop without a notification area could never give a hidden window back: minimise it there.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    makeTrayIcon();
    m_trayIcon->setToolTip(trayToolTip());
    m_trayIcon->show();
    hide();
}

void ServerWindow::makeTrayIcon()
{
    if (m_trayIcon)
        return;
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setObjectName(QStringLiteral("trayIcon"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            onTrayIconDoubleClicked();
    });
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_trayIcon->setIcon(icon);

    // The window's main commands, from the notification area's menu.
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    QAction* restore = m_trayMenu->addAction(QStringLiteral("&Restore"));
    restore->setObjectName(QStringLiteral("trayRestoreAction"));
    connect(restore, &QAction::triggered, this, &ServerWindow::onTrayIconDoubleClicked);
    m_trayStartAction = m_trayMenu->addAction(m_startButton->text());
    m_trayStartAction->setObjectName(QStringLiteral("trayStartAction"));
    connect(m_trayStartAction, &QAction::triggered, this, &ServerWindow::onStartClicked);
    m_traySetupAction = m_trayMenu->addAction(QStringLiteral("&Setup"));
    m_traySetupAction->setObjectName(QStringLiteral("traySetupAction"));
    connect(m_traySetupAction, &QAction::triggered, this, [this] {
        onTrayIconDoubleClicked();
        onSetupChosen();
    });
    m_trayMenu->addSeparator();
    QAction* exit = m_trayMenu->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("trayExitAction"));
    connect(exit, &QAction::triggered, this, &ServerWindow::onExitChosen);
    m_trayIcon->setContextMenu(m_trayMenu);
    showState();
}

void ServerWindow::onTrayIconDoubleClicked()
{
    if (m_trayIcon)
        m_trayIcon->hide();
    // Leads through showEvent to onShown again, where the cleared first-show flag prevents another
    // automatic start.
    showNormal();
    activateWindow();
}

// May be called repeatedly: main calls it after the event loop, and the destructor calls it again.
void ServerWindow::tearDown()
{
    if (m_destroyed)
        return;
    // Set before the shutdown, so that a call arriving while the server is still shutting down
    // returns at once.
    m_destroyed = true;
    // Stops reading (bounded) and deletes the queue pair on the host.
    if (m_server)
        m_server->shutDown();
    // The server object itself stays until the window is destroyed, so queries such as
    // serverStarted still have an object to ask, while iniPath and the help page do not work from
    // here on.
    m_settings.reset();
}
