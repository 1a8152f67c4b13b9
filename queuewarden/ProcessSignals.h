#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

// The signals that reach the server from outside: a service manager or `kill` (SIGTERM), Ctrl+C (SIGINT) and
// the end of the session or a reload (SIGHUP). The handler only writes the signal's number into a socket pair;
// received() comes from the event loop.
class ProcessSignals : public QObject
{
    Q_OBJECT

public:
    explicit ProcessSignals(QObject* parent = nullptr);
    // Whether the handlers are in place (the socket pair could be made).
    bool installed() const { return m_notifier != nullptr; }

    // The last resort of an end that hangs where no bound reaches (a library call that never returns): from
    // now on, the process ends by itself `seconds` later, after a line on standard error and in the log file
    // at logPath. Once only; later calls do nothing.
    static void endAtTheLatestIn(int seconds, const QString& logPath);

signals:
    void received(int signo);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
