/*
 * Decides which program files a request may start and runs one request to its end. A
 * ProgramAllowList resolves its configured paths once, when built, and is handed with the options
 * to a ProgramRun. Both run functions pass that object to runAndWait, which blocks its caller in a
 * nested event loop until the outcome arrives. The outcome is then turned into a reply for the
 * host and a text for the log.
 */
#include "queuewarden/core/RequestRunner.h"

#include "queuewarden/core/ProgramRun.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

namespace {
QString canonical(const QString& path)
{
    // Gives an empty string for a path that does not exist; the callers rely on that to tell a
    // missing file.
    return QFileInfo(path).canonicalFilePath();
}
} // namespace

ProgramAllowList::ProgramAllowList(const QStringList& entries, const QString& baseDir)
{
    const QDir base(baseDir);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        // Must come before the path handling, which would turn "*" into a file name below baseDir.
        if (entry == QLatin1String("*")) {
            m_any = true;
            m_entries << entry;
            continue;
        }
        const QString path = QDir::cleanPath(base.absoluteFilePath(entry));
        m_entries << path;
        // An entry whose file is missing now stays out of m_canonical, so a program installed
        // later matches only once the list is built again.
        const QString resolved = canonical(path);
        if (!resolved.isEmpty())
            m_canonical << resolved;
    }
}

ProgramAllowList ProgramAllowList::fromSetting(const QString& value, const QString& serverDir)
{
    QStringList entries = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // SkipEmptyParts keeps pieces made of blanks; left in, a value of " ; " would miss the default
    // and allow nothing.
    entries.removeIf([](const QString& e) { return e.trimmed().isEmpty(); });
    if (entries.isEmpty())
        entries << QLatin1String(kDefaultProgram);
    return ProgramAllowList(entries, serverDir);
}

bool ProgramAllowList::allows(const QString& program) const
{
    // With "*" this is true even for a missing file, whereas allowedFile still returns empty for
    // it.
    return m_any || !allowedFile(program).isEmpty();
}

QString ProgramAllowList::allowedFile(const QString& program) const
{
    const QString resolved = canonical(program);
    if (resolved.isEmpty() || !(m_any || m_canonical.contains(resolved)))
        return {};
    return resolved;
}

namespace {
// Runs to the end in a local loop, so the caller's window keeps painting; the caller keeps its own input
// away meanwhile.
RunOutcome runAndWait(ProgramRun& run)
{
    RunOutcome outcome;
    QEventLoop loop;
    QObject::connect(&run, &ProgramRun::finished, &loop, [&](const RunOutcome& result) {
        outcome = result;
        loop.quit();
    });
    run.start();
    // The run may already be over when start() returns; a quit() sent before exec() has no effect,
    // so entering the loop then would wait forever.
    if (!run.isFinished())
        loop.exec();
    return outcome;
}
} // namespace

RunOutcome runCommandLine(const QString& commandLine, const ProgramAllowList& allowed, const RunOptions& options)
{
    const std::unique_ptr<ProgramRun> run = ProgramRun::forCommandLine(commandLine, allowed, options);
    return runAndWait(*run);
}

RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed, const RunOptions& options)
{
    ProgramRun run(text, allowed, options);
    return runAndWait(run);
}

QString replyFor(int exitCode, bool nonZeroExitIsError)
{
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
