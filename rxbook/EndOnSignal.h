#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// rxbook ended from outside (SIGTERM from kill or a service manager, Ctrl+C, the terminal's hang-up): the
// handler only writes the signal's number into a socket pair; from the event loop the program then runs
// `end` (which ends the office it started, with its profile and sockets) and exits with 128 + the signal's
// number. A last bound ends the process kEndSeconds later whatever `end` does.
class EndOnSignal : public QObject
{
    Q_OBJECT

public:
    static constexpr int kEndSeconds = 10;

    explicit EndOnSignal(std::function<void()> end, QObject* parent = nullptr);

private:
    std::function<void()> m_end;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
