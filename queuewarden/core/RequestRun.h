#pragma once

#include "queuewarden/core/ServerSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

class ProgramRun;
class WarmOffice;
struct RunOutcome;

// The program of one request, run with the settings read when the request was taken: its time limit, its
// environment (the warm office lent to it, none of the service manager's), and in service mode message boxes
// that close themselves. An office that is being checked or started again is waited for (kOfficeWaitSeconds):
// a moment's wait is shorter than the start of an office of the program's own. Its standard error reaches the log
// escaped, cut and bounded per run. Once the program and its whole group have ended, the office is given back and
// finished() follows (from the event loop, exactly once). Destroying a run that has not finished ends its program at
// once (see ProgramRun).
class RequestRun : public QObject
{
    Q_OBJECT

public:
    // Of the program's standard error, lines longer than this are cut, and after this many lines of one run
    // the rest is left out of the log.
    static constexpr int kProgramLineMaxLength = 1000;
    static constexpr int kProgramLinesPerRun = 200;
    // How long a request waits for the office that is being checked or started again before its program
    // starts without it (and starts its own).
    static constexpr int kOfficeWaitSeconds = 15;

    // entry: the request as read. programDir: the default allowed program's folder. unattended: nobody is at the
    // screen (service mode).
    RequestRun(const QString& entry, const ServerSettings& settings, const QString& programDir, WarmOffice& office,
               bool unattended, QObject* parent = nullptr);

    // Why the request cannot run without a person at the screen ("Process Error" for it); empty when it can.
    static QString unattendedRefusal(const QString& entry);

    // Lends the office, if one is ready (waiting for one that settles), and starts the program.
    void start();
    // Ends a running program; why goes into its outcome (see ProgramRun::end). Before the program started,
    // none starts and finished() follows with why as the failure.
    void end(const QString& why);
    // Whether the run still waits for the office (its program has not started).
    bool waitingForOffice() const { return m_officeWait.isActive(); }
    const QString& entry() const { return m_entry; }

signals:
    void finished(const RunOutcome& outcome);
    void logLine(const QString& line);

private:
    void startProgram();
    void onProgramSaid(const QString& line);
    void onFinished(const RunOutcome& outcome);

    const QString m_entry;
    const ServerSettings m_settings;
    const QString m_programDir;
    WarmOffice& m_office;
    const bool m_unattended;
    ProgramRun* m_run = nullptr;
    bool m_officeLent = false;
    int m_programLines = 0;
    QTimer m_officeWait;
};
