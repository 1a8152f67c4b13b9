#pragma once

#include "shared/core/Dialogs.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QueueServer;
class ServerQueues;
class ServiceNotifier;

// The data queue server with nobody at the screen (Queuewarden --service): no window, no tray, no dialog.
// What would show a box is logged; the log goes to the given sink (standard error and the log file).
//
// A host that cannot be reached is tried again by the server itself. A refused sign-on is never tried again
// on its own (the host disables a user profile after a few failed sign-ons): it is logged with what to do,
// and the server tries once more when its settings file changes or on reload() (SIGHUP). Missing settings
// end the service: start() returns false and the exit code is 1.
class ServerService : public QObject
{
    Q_OBJECT

public:
    using LogSink = std::function<void(const QString& line)>;

    ServerService(std::shared_ptr<ServerQueues> queues, QString settingsPath, QString programDir, LogSink log,
                  QObject* parent = nullptr);
    ~ServerService() override;

    // Registers and starts reading; false (logged) when the settings are missing or unusable.
    bool start();
    // Reads the settings again and registers once more (SIGHUP).
    void reload();
    // Ends the server within its deadline (SIGTERM): STOPPING=1, the reader, the running request, the office
    // and the queue pair; finished() follows once the steps before the program's end are done.
    void end();
    QueueServer& server() { return *m_server; }

signals:
    // The server has ended what may end inside the event loop; the program's end follows.
    void finished();

private:
    // Logs instead of showing; answers every question with No.
    class LogDialogs : public Dialogs
    {
    public:
        explicit LogDialogs(LogSink& log) : m_log(log) {}
        void showMessage(const QString& text) override { m_log(text); }
        void showError(const QString& text) override { m_log(text); }
        bool askYesNo(const QString& text) override
        {
            m_log(text + QStringLiteral(" (No: nobody is at the screen)"));
            return false;
        }

    private:
        LogSink& m_log;
    };

    void registerAndRead();
    void onSettingsTouched();
    void tellState();
    QByteArray settingsContent() const;

    const QString m_settingsPath;
    LogSink m_log;
    LogDialogs m_dialogs;
    QueueServer* m_server;
    ServiceNotifier* m_notifier;
    QFileSystemWatcher m_settingsWatch;
    QByteArray m_refusedSettings; // the settings file's content when the host refused them
    bool m_waitingForChange = false;
    bool m_ending = false;
    // A reload asked for while a request ran: done once the request is answered.
    bool m_reloadAfterRequest = false;
};
