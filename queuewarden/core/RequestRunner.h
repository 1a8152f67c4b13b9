#pragma once

#include "shared/core/Settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>

// The programs a request may start. A request comes from whoever can write to the request queue, so the
// server starts only what the site allows: by default the workbook printer installed beside the server.
// A "*" entry allows any program (the old behaviour, for sites that want it).
class ProgramAllowList
{
public:
    // Section and key of the setting in the server's settings file; entries are separated by ";".
    static constexpr const char* kSection = kServerSection;
    static constexpr const char* kKey = "AllowedPrograms";
    // The default entry: the printer's program file in the server's own folder.
    static constexpr const char* kDefaultProgram = "rxbook";

    ProgramAllowList() = default;
    // entries: program paths, relative ones counting from baseDir; "*" allows any program.
    ProgramAllowList(const QStringList& entries, const QString& baseDir);

    // From the setting's value; an empty value gives the default.
    static ProgramAllowList fromSetting(const QString& value, const QString& serverDir);

    bool allowsAny() const { return m_any; }
    // program: an absolute path of an existing file. Compared after links are resolved.
    bool allows(const QString& program) const;
    // The file to start for program: its path with every link resolved, the very file the check compared,
    // so that a link changed after the check cannot start another one. Empty when program is not allowed.
    QString allowedFile(const QString& program) const;
    QStringList entries() const { return m_entries; }

private:
    QStringList m_entries;   // absolute paths as configured
    QStringList m_canonical; // the same, links resolved, for the existing ones
    bool m_any = false;
};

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

// Starts the program of the command line (split like a shell would, but run without one), waits for it
// in a local event loop, so the caller's window keeps painting, and returns its exit code. kRunFailed when
// the line is too long, names no program or a program that is not allowed, cannot be started, was ended
// at its time limit, or was ended by a signal (a crash is no success). A ProgramRun does the work.
RunOutcome runCommandLine(const QString& commandLine, const ProgramAllowList& allowed, const RunOptions& options = {});

// A request entry: the program and parameters of the entry, run as above. kRunFailed when the entry
// names no program ("EXEC=(" missing).
RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed, const RunOptions& options = {});

// The replies the host job understands.
constexpr const char* kReplyTerminated = "Process Terminated";
constexpr const char* kReplyError = "Process Error";

// The reply to a request: "Process Error" for kRunFailed, and with nonZeroExitIsError (the setting
// ServerSettings::kNonZeroExitIsErrorKey) for every exit code other than 0; "Process Terminated" otherwise.
QString replyFor(int exitCode, bool nonZeroExitIsError = false);
QString replyFor(const RunOutcome& outcome, bool nonZeroExitIsError = false);

// How the program ended, in the log's words: "ended with exit code 2 after 1.4 s", or the failure text.
QString outcomeForLog(const RunOutcome& outcome);
