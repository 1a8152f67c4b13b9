#pragma once

#include "queuewarden/core/ServerQueues.h"
#include "shared/core/Settings.h"
#include "shared/widgets/MessageBoxes.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QueueServer;
class ServerLogFile;
class Dialogs;
class IniFile;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;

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
    // Where every log line also goes, stamped, to outlive the window; none when null.
    ServerLogFile* logFile = nullptr;
    // Where the request taken and not yet answered is recorded (RequestRecord); none when empty.
    QString requestRecordPath;
    // The settings file and why it is the one; without a path, the one the folder rules pick for programDir.
    SettingsFileChoice settingsFile;
};

// The data queue server's main window: it shows the server's log and state and commands it. The server's
// logic (registration, reader, dispatch, replies) lives in QueueServer, which runs without a window.
class ServerWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Runs setUp: reads the settings, allocates the user's port and registers with the host.
    explicit ServerWindow(QWidget* parent = nullptr);
    explicit ServerWindow(const ServerOptions& options, QWidget* parent = nullptr);
    ~ServerWindow() override;

    // The key of the help page's address in section kServerSection of the settings file, and its default.
    static constexpr const char* kHelpPageKey = "HelpPage";
    static constexpr const char* kDefaultHelpPage = "https://www.tillmark.com/voza/queuewarden-help.html";

    // The handlers; public so that tests drive them as the user would.
    void onShown();
    void onStartClicked();
    void onSetupChosen();
    void onClearChosen();
    void onExitChosen();
    void onAboutChosen();
    void onServerHelpChosen();
    void onMinimizeClicked();
    void onTrayIconDoubleClicked();
    void tearDown();

    // The registration: queue pair, FTP login with the two host command lines, caption.
    void registerWithHost();

    QueueServer& server() { return *m_server; }

    // State, for tests and the help texts.
    bool serverStarted() const;
    bool readerRunning() const;
    bool requestRunning() const;
    int userPort() const { return m_userPort; }
    QString userPortKey() const { return m_portKey; }
    QString workstationAddress() const { return m_workstationAddress; }
    QString hostName() const;
    QString dataLibrary() const;
    QString userId() const;
    QString iniPath() const;
    QString logText() const;
    // What the server does now (status line), and the tray icon's tooltip with it.
    QString statusText() const;
    QString trayToolTip() const;
    // The notification area's menu (Restore, Start/End Server, Setup, Exit); made with the tray icon.
    QMenu* trayMenu() const { return m_trayMenu; }
    void makeTrayIcon();
    void appendLog(const QString& line);

    // The host's local IPv4 address as text; "0.0.0.0" when none can be found.
    static QString localAddressText();

signals:
    // The window is being closed for good (Exit, a signal): the end's deadline runs.
    void endRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setUp();
    void showState();
    void showActivity();
    bool runSetupDialog();

    ServerOptions m_options;
    QString m_programDir;
    WindowDialogs m_dialogs;

    QPlainTextEdit* m_logView;
    QPushButton* m_startButton;
    QPushButton* m_minimizeButton;
    QAction* m_setupAction;
    QAction* m_exitAction;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_trayStartAction = nullptr;
    QAction* m_traySetupAction = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_settingsLabel = nullptr;
    QString m_status; // the server's state in a few words, in the status line and the tray's tooltip

    std::unique_ptr<IniFile> m_settings;
    QueueServer* m_server = nullptr;
    QString m_portKey;
    // The user's port. The server never listens on it; it is kept, shown and stored for the host's sake.
    int m_userPort = 0;
    QString m_workstationAddress;
    bool m_startAtFirstShow = true;
    bool m_closeReady = false;
    bool m_destroyed = false;
};
