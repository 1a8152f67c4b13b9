#pragma once

#include "queuewarden/ProcessSignals.h"

#include <QObject>
#include <QString>
#include <QTimer>

class ServerWindow;

// Ends the windowed server on SIGTERM, SIGINT or SIGHUP as if "Exit" had been chosen. The signals are taken
// from construction on, before the window exists: creating the window registers with the host and may already
// wait in a dialog (the setup dialog when nothing is set up). A signal starts the end's deadline (the process
// ends by itself kEndSeconds later, whatever hangs), tells the server to begin its end, closes every dialog or box
// as if cancelled, and closes the window once every nested wait has returned, a running request's included (its
// reply is written first).
class SignalCloser : public QObject
{
    Q_OBJECT

public:
    // logPath: the server's log file, where the deadline's last line goes.
    explicit SignalCloser(QString logPath, QObject* parent = nullptr);

    // The window to close, once it exists; its "Exit" starts the same deadline.
    void watch(ServerWindow* window);
    // Whether a signal came (before the window existed, it is still to be closed).
    bool closeRequested() const { return m_closeRequested; }

private:
    void onSignal(int signo);
    void closeWhenIdle();

    ProcessSignals m_signals;
    QTimer m_closer;
    QString m_logPath;
    ServerWindow* m_window = nullptr;
    bool m_closeRequested = false;
};
