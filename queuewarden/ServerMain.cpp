#include "ServerMain.h"

#include "About.h"
#include "Config.h"
#include "DQreadU1.h"
#include "Dialogs.h"
#include "GuiDialogs.h"
#include "HostError.h"
#include "HostQueues.h"
#include "IniFile.h"
#include "Registration.h"
#include "RequestEntry.h"
#include "RequestRunner.h"
#include "SetupU1.h"
#include "ftp/FtpSession.h"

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

const QString kTransfer = QStringLiteral("Transfer");
const QString kConnect = QStringLiteral("Connect");
const QString kQuit = QStringLiteral("QUIT");
const QString kTrayTip = QStringLiteral("Data Queue Server - Double-click to restore the application");
const QString kStartCaption = QStringLiteral("Start Server");
const QString kEndCaption = QStringLiteral("End Server");
} // namespace

TfrmServer::TfrmServer(QWidget* parent) : TfrmServer(ServerOptions(), parent) {}

TfrmServer::TfrmServer(const ServerOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_programDir(options.programDir), m_dialogs(options.dialogs),
      m_queues(options.queues)
{
    if (m_programDir.isEmpty())
        m_programDir = QCoreApplication::applicationDirPath();
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<GuiDialogs>(this);
        m_dialogs = m_ownDialogs.get();
    }
    if (!m_queues)
        m_queues = makeHostQueues();
    m_ftp = new FtpSession(this);
    connect(m_ftp, &FtpSession::logEntry, this, [this](const QString& chunk) {
        // A chunk keeps its line end; the log shows each chunk as its own line.
        QString text = chunk;
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        appendLog(text);
    });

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
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());

    FormCreate();
}

TfrmServer::~TfrmServer()
{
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
}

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
    m_serverStarted = false;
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
    Hostlogin();
}

void TfrmServer::Hostlogin()
{
    const int registration = ++m_registrations;
    Memo1->clear();
    m_myHost = ServerIni->ReadString(kTransfer, QStringLiteral("Host"), QString());
    const QString password = readPassword(*ServerIni);
    m_dataLib = ServerIni->ReadString(kTransfer, QStringLiteral("DataLib"), QString());
    const QString user = ServerIni->ReadString(kTransfer, QStringLiteral("User"), QString());

    // A setup dialog confirmed in the middle runs a whole registration of its own with the new settings;
    // the interrupted one then neither goes on with the old settings nor paints over the caption.
    const auto superseded = [this, registration] { return registration != m_registrations; };
    const auto setCaption = [this, superseded](const QString& queue) {
        if (!superseded())
            setWindowTitle(registrationCaption(queue, m_dataLib));
    };

    if (m_myHost.isEmpty() || m_dataLib.isEmpty() || user.isEmpty() || password.isEmpty()) {
        Setup1Click();
        setCaption(QString());
        return;
    }
    // The user goes into host command lines and the queue's name: nothing else than a host user name passes.
    if (!isValidHostUserName(user)) {
        m_dialogs->showError(invalidHostUserMessage(user));
        Setup1Click();
        setCaption(QString());
        return;
    }
    m_usrID = user;
    const QString queue = queueNameFor(user);

    try {
        m_queues->signOn(user, password);
        m_queues->create({m_myHost, m_dataLib, queue});
        m_staleQuits = 0;
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
        Setup1Click();
        if (superseded())
            return;
    }

    FtpJob job;
    job.host = m_myHost;
    job.user = user;
    job.password = password;
    job.directory = QStringLiteral("/QSYS.LIB/") + m_dataLib + QStringLiteral(".LIB");
    job.commands = {libraryListLine(m_dataLib), serverRegistrationLine(user, m_dataLib, queue)};
    const FtpResult result = m_ftp->run(job);
    // The host command lines' own failures are not the user's business.
    if (!result.ok && result.failedStage != FtpResult::Stage::Command) {
        m_dialogs->showError(result.errorText.isEmpty()
                                 ? QStringLiteral("The FTP login to host %1 failed.").arg(m_myHost)
                                 : result.errorText);
        if (result.errorText.contains(QLatin1String("rejected"))) {
            Setup1Click();
            if (superseded())
                return;
        }
    }

    setCaption(queue);
    m_myHost = ServerIni->ReadString(kTransfer, QStringLiteral("Host"), QString());
    if (m_myHost.isEmpty()) {
        Setup1Click();
        return;
    }
    m_dataLib = ServerIni->ReadString(kTransfer, QStringLiteral("DataLib"), QStringLiteral("COUDATA"));
}

void TfrmServer::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmServer::FormShow()
{
    if (!m_serverStarted && m_firstShowPending)
        BitBtn1Click();
    m_firstShowPending = false;
}

void TfrmServer::BitBtn1Click()
{
    if (m_serverStarted)
        stopServer();
    else
        startServer();
}

void TfrmServer::startServer()
{
    // The automatic first start keeps the registration's log.
    if (!m_firstShowPending)
        Memo1->clear();
    appendLog(QStringLiteral("Starting data queue server thread"));
    StartDQThread();
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    BitBtn1->setText(kEndCaption);
    m_serverStarted = true;
}

bool TfrmServer::stopServer()
{
    appendLog(QStringLiteral("Ending data queue server thread"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setText(kStartCaption);
    if (DQThread) {
        // The reader waits in its read; the "QUIT" entry makes the read return at once.
        bool quitWritten = false;
        if (!DQThread->isFinished()) {
            try {
                m_queues->writeRequest(kQuit);
                quitWritten = true;
            } catch (const std::exception& e) {
                if (!DQThread->waitingForHost()) {
                    // The reader goes on waiting, and the server counts as started until a stop succeeds.
                    m_dialogs->showError(errorText(e));
                    return false;
                }
                // The host is away, so no "QUIT" can reach the reader; it waits for the host between tries
                // and ends at once when asked.
                appendLog(QStringLiteral("\"QUIT\" could not be written (%1); the reader was ended without it.")
                              .arg(errorText(e)));
                DQThread->requestInterruption();
            }
        }
        // A reader waiting for the host would read the "QUIT" only once the host answers again.
        if (quitWritten && DQThread->waitingForHost())
            DQThread->requestInterruption();
        DQThread->wait();
        const bool requestTaken = DQThread->handedOver() && !isQuitEntry(ReceiveData);
        const bool quitUnread = quitWritten && !DQThread->handedOver();
        releaseReader();
        if (requestTaken)
            refuseTakenRequest(quitWritten);
        else if (quitUnread)
            ++m_staleQuits; // the next reader passes over it
    }
    m_serverStarted = false;
    return true;
}

void TfrmServer::refuseTakenRequest(bool quitLeftBehind)
{
    // The reader had taken a request off the queue just before the stop: it is not run, but answered, so
    // that the host job does not wait in vain. Our own "QUIT" then still waits in the queue; the next
    // reader passes over it.
    if (quitLeftBehind)
        ++m_staleQuits;
    appendLog(ReceiveData);
    appendLog(QStringLiteral("Process Error: the server was stopped before the request ran"));
    try {
        m_queues->writeReply(replyFor(kRunFailed));
    } catch (const std::exception& e) {
        m_dialogs->showError(errorText(e));
    }
}

void TfrmServer::releaseReader()
{
    DQThread->requestInterruption();
    DQThread->wait();
    delete DQThread;
    DQThread = nullptr;
}

void TfrmServer::StartDQThread()
{
    try {
        DQThread = new DQreadclass(*m_queues, {m_myHost, m_dataLib, queueNameFor(m_usrID)}, this, &ReceiveData);
        DQThread->start();
    } catch (const std::exception&) {
        // A reader that cannot start leaves the server waiting for nothing, as it always has.
    }
}

void TfrmServer::customEvent(QEvent* event)
{
    if (event->type() == kQueueEntryEvent)
        QueueEntryMessage(static_cast<QueueEntryEvent*>(event)->reader());
    else if (event->type() == kReaderNoticeEvent)
        appendLog(static_cast<ReaderNoticeEvent*>(event)->text());
    else
        QMainWindow::customEvent(event);
}

void TfrmServer::QueueEntryMessage(quint64 reader)
{
    // The server was stopped after the reader posted (and perhaps started again with a new reader).
    if (!DQThread || DQThread->serial() != reader)
        return;
    DQThread->wait();
    appendLog(ReceiveData);
    // No reader exists while the request runs; entries that arrive meanwhile wait in the host's queue.
    releaseReader();
    if (isQuitEntry(ReceiveData)) {
        if (m_staleQuits > 0) {
            // The "QUIT" of a stop that came too late for its reader: not meant for this one.
            --m_staleQuits;
            StartDQThread();
        }
        return;
    }

    setRequestRunning(true);
    const RunOutcome outcome = RunRequest(ReceiveData);
    if (!outcome.failure.isEmpty())
        appendLog(QStringLiteral("Process Error: ") + outcome.failure);
    const bool answered = writeReply(replyFor(outcome.exitCode));
    setRequestRunning(false);
    if (m_closePending)
        close();
    else if (answered)
        StartDQThread();
}

bool TfrmServer::writeReply(const QString& reply)
{
    // The host job waits for this answer: a host that is away for a moment still gets it. The window keeps
    // painting meanwhile and takes no commands (the request counts as running).
    const QDeadlineTimer deadline(std::chrono::seconds{kReplyRetryLimitSeconds});
    QString lastError;
    for (;;) {
        try {
            m_queues->writeReply(reply);
            if (!lastError.isEmpty())
                appendLog(QStringLiteral("The reply \"%1\" was written.").arg(reply));
            return true;
        } catch (const std::exception& e) {
            const QString error = errorText(e);
            if (deadline.hasExpired()) {
                // Reading stops until the user stops and starts the server again.
                m_dialogs->showError(error);
                return false;
            }
            if (error != lastError)
                appendLog(QStringLiteral("Writing the reply \"%1\" failed: %2 Trying again every %3 seconds for up "
                                         "to %4 minutes.")
                              .arg(reply, error)
                              .arg(kReplyRetrySeconds)
                              .arg(kReplyRetryLimitSeconds / 60));
            lastError = error;
        }
        QEventLoop wait;
        QTimer::singleShot(std::chrono::seconds{kReplyRetrySeconds}, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

RunOutcome TfrmServer::RunRequest(const QString& text)
{
    const QString setting =
        ServerIni->ReadString(QLatin1String(ProgramAllowList::kSection), QLatin1String(ProgramAllowList::kKey), {});
    return runRequestEntry(text, ProgramAllowList::fromSetting(setting, m_programDir));
}

void TfrmServer::setRequestRunning(bool running)
{
    // The window keeps painting while a request runs, but takes no command that would start, stop or
    // re-register the server under the running request's feet.
    m_requestRunning = running;
    BitBtn1->setEnabled(!running);
    Setup1->setEnabled(!running);
}

bool TfrmServer::runSetupDialog()
{
    if (m_options.setupDialog)
        return m_options.setupDialog();
    TSetupForm dialog(m_programDir, m_dialogs, this);
    return dialog.exec() == QDialog::Accepted;
}

void TfrmServer::Setup1Click()
{
    if (m_requestRunning)
        return;
    if (m_serverStarted && !stopServer())
        return;
    if (!runSetupDialog())
        return;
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

void TfrmServer::closeEvent(QCloseEvent* event)
{
    if (m_requestRunning) {
        // Ends as soon as the running request is answered.
        m_closePending = true;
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
    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(this);
        m_trayIcon->setObjectName(QStringLiteral("TrayIcon"));
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick)
                TrayIconDoubleClick();
        });
    }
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
    showNormal();
    activateWindow();
}

void TfrmServer::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    if (DQThread) {
        try {
            if (!DQThread->isFinished())
                m_queues->writeRequest(kQuit);
        } catch (const std::exception& e) {
            // Without the "QUIT" the reader ends after its current read.
            m_dialogs->showError(errorText(e));
        }
        releaseReader();
    }
    const QString user = ServerIni->ReadString(kTransfer, QStringLiteral("User"), QString());
    // Without a host or a valid user no queue pair was ever made, and none may be named.
    if (!m_myHost.isEmpty() && isValidHostUserName(user)) {
        try {
            m_queues->remove({m_myHost, m_dataLib, queueNameFor(user)});
        } catch (const std::exception& e) {
            m_dialogs->showError(errorText(e));
        }
    }
    ServerIni.reset();
}
