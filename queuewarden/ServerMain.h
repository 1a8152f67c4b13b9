#pragma once

#include "ServerQueues.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class DQreadclass;
class Dialogs;
class FtpSession;
class IniFile;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
struct RunOutcome;

// What the window is built with; tests replace the parts that would need a user or a host.
struct ServerOptions
{
    // The folder the program runs from: where the settings file is looked for and the default allowed
    // program lies. The running program's folder when empty.
    QString programDir;
    // Message boxes; message boxes over the window when null.
    Dialogs* dialogs = nullptr;
    // The queue pair on the host; the host-access layer's when null.
    std::shared_ptr<ServerQueues> queues;
    // Shows the setup dialog modally and tells whether it closed with OK; the real dialog when empty.
    std::function<bool()> setupDialog;
};

// The data queue server's main window. It owns the log, the start/stop button, the registration with the
// host, the reader thread and the dispatch of entries to started programs; the logic it forwards to lives
// in plain functions (Registration.h, RequestRunner.h) and in ServerQueues.
class TfrmServer : public QMainWindow
{
    Q_OBJECT

public:
    // Runs FormCreate: reads the settings, allocates the user's port and registers with the host.
    explicit TfrmServer(QWidget* parent = nullptr);
    explicit TfrmServer(const ServerOptions& options, QWidget* parent = nullptr);
    ~TfrmServer() override;

    // Section and key of the help page's address in the settings file, and its default.
    static constexpr const char* kServerSection = "Server";
    static constexpr const char* kHelpPageKey = "HelpPage";
    static constexpr const char* kDefaultHelpPage = "https://www.tillmark.com/voza/queuewarden-help.html";

    // A reply that cannot be written is tried again every kReplyRetrySeconds for up to kReplyRetryLimitSeconds.
    static constexpr int kReplyRetrySeconds = 5;
    static constexpr int kReplyRetryLimitSeconds = 120;

    // The handlers; public so that tests drive them as the user would.
    void FormShow();
    void BitBtn1Click();
    void Setup1Click();
    void Clear1Click();
    void Exit1Click();
    void About1Click();
    void ServerHelp1Click();
    void BtnMinClick();
    void TrayIconDoubleClick();
    void FormDestroy();

    // The registration: queue pair, FTP login with the two host command lines, caption.
    void Hostlogin();
    // Starts a reader on the request queue.
    void StartDQThread();
    // Runs the request of an entry and says how it ended.
    RunOutcome RunRequest(const QString& text);

    // State, for tests and the help texts.
    bool ServerStarted() const { return m_serverStarted; }
    bool readerRunning() const { return DQThread != nullptr; }
    bool requestRunning() const { return m_requestRunning; }
    int ListenPort() const { return m_listenPort; }
    QString PortKey() const { return m_portKey; }
    QString WorkstationIP() const { return m_workstationIP; }
    QString MyHost() const { return m_myHost; }
    QString DataLib() const { return m_dataLib; }
    QString UsrID() const { return m_usrID; }
    QString iniPath() const;
    QString logText() const;
    void appendLog(const QString& line);

    // The host's local IPv4 address as text; "0.0.0.0" when none can be found.
    static QString GetLocalIPText();

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void QueueEntryMessage(quint64 reader);
    void startServer();
    bool stopServer();
    void refuseTakenRequest(bool quitLeftBehind);
    // Writes the reply, trying again for a while when the host does not take it; false when it gave up.
    bool writeReply(const QString& reply);
    void setRequestRunning(bool running);
    bool runSetupDialog();
    void releaseReader();

    ServerOptions m_options;
    QString m_programDir;
    std::unique_ptr<Dialogs> m_ownDialogs;
    Dialogs* m_dialogs;
    std::shared_ptr<ServerQueues> m_queues;
    FtpSession* m_ftp;

    QPlainTextEdit* Memo1;
    QPushButton* BitBtn1;
    QPushButton* BtnMin;
    QAction* Setup1;
    QAction* Exit1;
    QSystemTrayIcon* m_trayIcon = nullptr;

    // Fields of the window, in the order the server has always kept them.
    DQreadclass* DQThread = nullptr;
    bool m_serverStarted = false;
    QString ReceiveData;
    QString m_usrID;
    QString m_myHost;
    QString m_dataLib;

    std::unique_ptr<IniFile> ServerIni;
    QString m_portKey;
    // The user's port. The server never listens on it; it is kept, shown and stored for the host's sake.
    int m_listenPort = 0;
    QString m_workstationIP;
    bool m_firstShowPending = true;

    bool m_requestRunning = false;
    bool m_closePending = false;
    bool m_destroyed = false;
    int m_registrations = 0;
    int m_staleQuits = 0;
};
