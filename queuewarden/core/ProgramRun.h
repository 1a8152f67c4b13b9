#pragma once

#include "queuewarden/core/ProgramAllowList.h"
#include "queuewarden/core/RunOutcome.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTimer>

// One run of a requested program, driven by the caller's event loop (no loop of its own, nothing blocks).
//
// start() checks the request (entry grammar, length, program found, allow-list) and starts the checked file
// in a process group of its own, with standard input from /dev/null, its standard output and error merged and
// read line by line (errorLine), and no other descriptor of the server. finished() comes exactly once, always from the
// event loop, never from within start() or end(): for a refused request right after start(), otherwise when the program
// and every process it left in its group have ended.
//
// A program that runs longer than RunOptions::timeoutSeconds, or is still running when end() is called,
// gets SIGTERM to its whole group and SIGKILL kTermGraceSeconds later; its outcome is kRunFailed. Processes
// the program leaves behind in its group when it ends by itself get the same, and its exit code stands.
//
// Destroying a run that has not finished kills its group at once, waits for the program and emits nothing.
// A receiver of finished() that wants the run gone uses deleteLater(), not delete.
class ProgramRun : public QObject
{
    Q_OBJECT

public:
    // Seconds between SIGTERM and SIGKILL to a group that is being ended.
    static constexpr int kTermGraceSeconds = 5;

    // entryText: a request entry, EXEC=(<program>)PARM=(<parameters>).
    ProgramRun(const QString& entryText, const ProgramAllowList& allowed, const RunOptions& options = {},
               QObject* parent = nullptr);
    ~ProgramRun() override;

    // Checks and starts; once only, later calls do nothing.
    void start();
    // Ends a running program as described above; why goes into the failure ("the server closes"). Before
    // start() nothing will start and finished() follows. Does nothing once the program is being ended or the
    // run has finished.
    void end(const QString& why);

    // The file started (links resolved); empty before start() and for a refused request.
    QString program() const { return m_program; }
    bool isFinished() const { return m_finished; }

    // The longest line errorLine carries; a longer one is cut there (the rest comes as lines of its own).
    static constexpr int kErrorLineMaxLength = 4096;

signals:
    void finished(const RunOutcome& outcome);
    // One line the program wrote to standard error, without its line end; every line before finished().
    void errorLine(const QString& line);

private:
    // The command line of the entry, or empty with m_outcome.failure set when it must not run.
    QString checkedCommandLine();
    // The program and arguments of the command line, with m_program set to the allowed file; false with
    // m_outcome.failure set when it must not run.
    bool checkCommandLine(const QString& commandLine, QStringList* arguments);
    void launch(const QStringList& arguments);
    // The whole group gets SIGTERM now and SIGKILL after the grace; failure is the outcome's reason.
    void beginEnding(const QString& failure);
    // SIGTERM to the group and SIGKILL after the grace, unless that is under way.
    void terminateGroup();
    void onStarted();
    // Emits the complete lines of standard error; with flush, also what is left without a line end.
    void readErrorLines(bool flush);
    void onProcessError(QProcess::ProcessError error);
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onTimeLimit();
    void onGraceOver();
    void onGiveUp();
    // Finishes once the program has ended and its group is empty.
    void finishWhenGroupGone();
    void finishLater();
    void finish();

    const QString m_text;
    const ProgramAllowList m_allowed;
    const RunOptions m_options;

    QString m_program;
    QProcess m_process;
    qint64 m_processGroup = 0; // the program's pid, which names its group; 0 before it runs
    QElapsedTimer m_clock;
    QTimer m_timeLimit;
    QTimer m_graceTimer;
    QTimer m_groupPoll;
    QTimer m_giveUpTimer;
    RunOutcome m_outcome;
    QByteArray m_errorBuffer; // standard error not yet ended by a line end
    QString m_endFailure;     // set once the run is being ended: the outcome's failure
    bool m_startCalled = false;
    bool m_processEnded = false;
    bool m_killed = false;
    bool m_finished = false;
};
