#pragma once

#include "queuewarden/core/ProgramAllowList.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/RunOutcome.h"

#include <QEventLoop>

#include <memory>

namespace blockingrun {
// Runs to the end in a local loop.
inline RunOutcome runAndWait(ProgramRun& run)
{
    RunOutcome outcome;
    QEventLoop loop;
    QObject::connect(&run, &ProgramRun::finished, &loop, [&](const RunOutcome& result) {
        outcome = result;
        loop.quit();
    });
    run.start();
    if (!run.isFinished())
        loop.exec();
    return outcome;
}
} // namespace blockingrun

// Starts the program of the command line (split like a shell would, but run without one), waits for it in a
// local event loop and returns its exit code. The server never blocks on a program; tests use these to run one
// to its end. kRunFailed when the line is too long, names no program or a program that is not allowed, cannot
// be started, was ended at its time limit, or was ended by a signal (a crash is no success).
inline RunOutcome runCommandLine(const QString& commandLine, const ProgramAllowList& allowed,
                                 const RunOptions& options = {})
{
    const std::unique_ptr<ProgramRun> run = ProgramRun::forCommandLine(commandLine, allowed, options);
    return blockingrun::runAndWait(*run);
}

// A request entry: the program and parameters of the entry, run as above. kRunFailed when the entry
// names no program ("EXEC=(" missing).
inline RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed, const RunOptions& options = {})
{
    ProgramRun run(text, allowed, options);
    return blockingrun::runAndWait(run);
}
