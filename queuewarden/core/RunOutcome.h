#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>

// The longest command line a request may carry; a longer one is refused, never cut into another command.
constexpr qsizetype kMaxCommandLineLength = 512;

// The exit code that means "nothing ran" or "the program did not end normally".
constexpr int kRunFailed = -1;

struct RunOutcome
{
    int exitCode = kRunFailed;
    QString failure; // why the result is kRunFailed, for the log; empty when the program ended by itself
    std::chrono::milliseconds runTime{0}; // from its start to its end; 0 when nothing ran
};

struct RunOptions
{
    // Seconds the program may run before it is ended (see ProgramRun); 0 or less: no limit.
    int timeoutSeconds = 0;
    // Variables set for the program on top of the server's environment; an empty value removes the variable.
    QList<QPair<QString, QString>> environment;
};

// The replies the host job understands.
constexpr const char* kReplyTerminated = "Process Terminated";
constexpr const char* kReplyError = "Process Error";

// The reply to a request: "Process Error" for kRunFailed, and with nonZeroExitIsError (the setting
// ServerSettings::kNonZeroExitIsErrorKey) for every exit code other than 0; "Process Terminated" otherwise.
QString replyFor(int exitCode, bool nonZeroExitIsError = false);
QString replyFor(const RunOutcome& outcome, bool nonZeroExitIsError = false);

// How the program ended, in the log's words: "ended with exit code 2 after 1.4 s", or the failure text.
QString outcomeForLog(const RunOutcome& outcome);
