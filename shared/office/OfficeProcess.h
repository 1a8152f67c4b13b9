#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class QProcess;
class QTemporaryDir;

// A headless office process of this program: its own process group, a private profile in a temporary folder
// (owner-only), and a pipe that only this user can reach. launch() returns at once; the office accepts
// connections on pipeName() a moment later. The office ends with the thread that launched it (parent-death
// signal), so a program that crashes leaves none behind: launch from a thread that lives as long as the office.
//
// Not thread-safe, except pid() and kill(), which a watchdog may call from its own thread.
class OfficeProcess
{
public:
    // The office's own program folder: the client side of UNO (types, the URL resolver) comes from there too.
    static constexpr const char* kProgramFolder = "/usr/lib/libreoffice/program";
    // The office itself rather than its start script (soffice, which runs it as a child of its own), so that
    // it ends with this program.
    static constexpr const char* kInstalledProgram = "/usr/lib/libreoffice/program/soffice.bin";
    // The environment variable that points both programs at another office program (tests, odd installs).
    static constexpr const char* kProgramVariable = "RXBOOK_SOFFICE";
    // The office program to start: the one kProgramVariable names, else kInstalledProgram.
    static QString program();
    // The exit code with which the office asks to be started again (after it set up a new profile).
    static constexpr int kRestartExitCode = 81;

    explicit OfficeProcess(QString sofficePath);
    ~OfficeProcess(); // end()
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Starts the office, first removing what offices of killed programs left behind. Throws UserError with the
    // reason (no profile folder, the program did not run). Does nothing while one runs.
    void launch();
    bool launched() const;
    // Whether it still runs (looks afresh).
    bool running();
    // The same from any thread, by its process id.
    bool alive() const { return isAlive(m_pid.load()); }
    // Whether the process pid exists and has not ended (an ended one waiting to be reaped has).
    static bool isAlive(qint64 pid);
    // After it ended by itself: whether it asked to be started again.
    bool askedForRestart();
    int exitCode() const;
    // After it ended: how, in words ("it ended with exit code 1", "it was ended by signal 6 (SIGABRT)"), followed
    // by its last lines on standard error when it wrote any. Empty while it runs or before it was launched.
    QString howItEnded();
    // The last lines (at most count, the last 4 KiB at most) the office wrote to standard error; it writes
    // there into its profile, so they are gone once it was ended.
    QStringList lastErrorLines(int count) const;

    qint64 pid() const { return m_pid.load(); }
    QString pipeName() const { return m_pipeName; }
    QString profileFolder() const;
    // Resident memory of the office, in KiB; 0 when none runs.
    qint64 residentKiB() const;

    // A folder in which the office saves workbooks: an office that dies while saving leaves its temporary
    // file there, which end() removes.
    void noteDocumentFolder(const QString& folder) { m_documentFolders.insert(folder); }

    // Looks up the office's second socket (the single-instance one the office makes beside its pipe) and notes it
    // in the profile, so that it goes with the office however the office ends: call once the office accepted a
    // connection.
    void noteIpcSocket();

    // SIGKILL to the whole group. Safe from any thread.
    void kill();
    // Waits up to waitMs for the office to end by itself (after it was asked to), then kills its group; removes
    // the profile, both socket files and temporary files left beside workbooks. Harmless when none runs.
    void end(int waitMs = 0);

private:
    void startProcess();

    QString m_sofficePath;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_profile;
    QString m_pipeName;
    QString m_ipcSocket;
    QSet<QString> m_documentFolders;
    std::atomic<qint64> m_pid{0}; // kept: QProcess forgets the id once it has seen the office end
};
