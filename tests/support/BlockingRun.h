#pragma once

#include "queuewarden/core/ProgramAllowList.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/RunOutcome.h"

#include <QEventLoop>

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

// Runs the program of a request entry to its end in a local event loop and returns its outcome. The server never
// blocks on a program; tests use this to run one to its end. kRunFailed when the entry names no program
// ("EXEC=(" missing), the line is too long, the program is not allowed, cannot be started, was ended at its time
// limit, or was ended by a signal (a crash is no success).
inline RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed, const RunOptions& options = {})
{
    ProgramRun run(text, allowed, options);
    return blockingrun::runAndWait(run);
}
