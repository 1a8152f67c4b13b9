#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>

#include <chrono>

// The deadline that every step of the server's end shares (Exit, a signal), from the first request to end to
// the last step, and the share of it that each step gets so that the steps after it still fit.
class EndDeadline
{
public:
    // Starts the deadline, seconds from now, unless it runs.
    void begin(int seconds)
    {
        if (m_by.isForever())
            m_by = QDeadlineTimer(std::chrono::seconds{seconds});
    }
    bool began() const { return !m_by.isForever(); }
    // The time left for a step: at most seconds, keeping reserveSeconds for later steps; all of seconds before
    // the end began.
    std::chrono::milliseconds share(int seconds, int reserveSeconds) const;

    // "Ending: <what> after <n> s." for a step that took as long as step; one not done "gave up after" instead.
    static QString stepText(const QString& what, const QElapsedTimer& step, bool done);

private:
    QDeadlineTimer m_by{QDeadlineTimer::Forever};
};
