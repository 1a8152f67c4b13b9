#pragma once

#include <QString>
#include <QStringList>

// The programs a request may start. A request comes from whoever can write to the request queue, so the
// server starts only what the site allows: by default the workbook printer installed beside the server.
// A "*" entry allows any program (the old behaviour, for sites that want it).
class ProgramAllowList
{
public:
    // Section and key of the setting in the server's settings file; entries are separated by ";".
    static constexpr const char* kSection = "Server";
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
};

// Starts the program of the command line (split like a shell would, but run without one), waits for it
// in a local event loop, so the caller's window keeps painting, and returns its exit code. kRunFailed when
// the line is too long, names no program or a program that is not allowed, cannot be started, or the
// program was ended by a signal (a crash is no success).
RunOutcome runCommandLine(const QString& commandLine, const ProgramAllowList& allowed);

// The same, with the interface the dispatcher has always had. The show mode has no meaning here.
int RunAndWait(const QString& commandLine, int showMode, const ProgramAllowList& allowed, QString* failure = nullptr);

// A request entry: the program and parameters of the entry, run as above. kRunFailed when the entry
// names no program ("EXEC=(" missing).
RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed);

// The reply to a request: "Process Error" for kRunFailed, "Process Terminated" for any other exit code.
QString replyFor(int exitCode);
