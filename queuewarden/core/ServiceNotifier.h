#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// What the server tells a service manager (systemd's notify protocol, through NOTIFY_SOCKET): that it is ready,
// that its event loop is alive (while the manager asks for it: WATCHDOG_USEC), its state in a line, and that
// it is stopping. Without NOTIFY_SOCKET every call does nothing.
class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject* parent = nullptr);
    ~ServiceNotifier() override;

    // READY=1, once; status goes with it.
    void ready(const QString& status);
    // STATUS=<text>, shown by `systemctl status`; only when it differs from the last one told.
    void status(const QString& text);
    // STOPPING=1, once; the keep-alive messages end.
    void stopping();

private:
    // Whether the manager's socket took the message (never waits for it).
    bool send(const QString& message);
    static QString oneLine(const QString& text);

    QTimer m_keepAlive;
    bool m_listening = false;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_beats = false;
    int m_socket = -1;
    QString m_lastStatus;
};
