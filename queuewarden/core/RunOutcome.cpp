/*
 * Translates a finished run's outcome into the reply for the host and the wording for the log,
 * both treating kRunFailed as the failure case.
 */
#include "queuewarden/core/RunOutcome.h"

QString replyFor(int exitCode, bool nonZeroExitIsError)
{
    // Exit code 2 is an error only with nonZeroExitIsError set; -1 is one either way.
    const bool error = exitCode == kRunFailed || (nonZeroExitIsError && exitCode != 0);
    return QLatin1String(error ? kReplyError : kReplyTerminated);
}

QString replyFor(const RunOutcome& outcome, bool nonZeroExitIsError)
{
    return replyFor(outcome.exitCode, nonZeroExitIsError);
}

QString outcomeForLog(const RunOutcome& outcome)
{
    if (outcome.exitCode == kRunFailed)
        return outcome.failure;
    constexpr double kMsPerSecond = 1000.0;
    return QStringLiteral("ended with exit code %1 after %2 s")
        .arg(outcome.exitCode)
        .arg(double(outcome.runTime.count()) / kMsPerSecond, 0, 'f', 1);
}
