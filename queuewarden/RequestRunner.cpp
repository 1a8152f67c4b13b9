#include "RequestRunner.h"

#include "ProcessSetup.h"
#include "RequestEntry.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
// Requests always asked for the default show mode; kept for the callers' sake.
constexpr int kShowDefault = 10;

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The file a program name stands for: a name without a folder is looked up on PATH as a shell would,
// anything else counts from the current folder. Empty when there is no such file.
QString resolveProgram(const QString& program)
{
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    return info.exists() ? info.absoluteFilePath() : QString();
}
} // namespace

ProgramAllowList::ProgramAllowList(const QStringList& entries, const QString& baseDir)
{
    const QDir base(baseDir);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry == QLatin1String("*")) {
            m_any = true;
            m_entries << entry;
            continue;
        }
        const QString path = QDir::cleanPath(base.absoluteFilePath(entry));
        m_entries << path;
        const QString resolved = canonical(path);
        if (!resolved.isEmpty())
            m_canonical << resolved;
    }
}

ProgramAllowList ProgramAllowList::fromSetting(const QString& value, const QString& serverDir)
{
    QStringList entries = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    entries.removeIf([](const QString& e) { return e.trimmed().isEmpty(); });
    if (entries.isEmpty())
        entries << QLatin1String(kDefaultProgram);
    return ProgramAllowList(entries, serverDir);
}

bool ProgramAllowList::allows(const QString& program) const
{
    if (m_any)
        return true;
    const QString resolved = canonical(program);
    return !resolved.isEmpty() && m_canonical.contains(resolved);
}

RunOutcome runCommandLine(const QString& commandLine, const ProgramAllowList& allowed)
{
    RunOutcome outcome;
    if (commandLine.size() > kMaxCommandLineLength) {
        outcome.failure = QStringLiteral("the command line has %1 characters, more than the %2 allowed; not started")
                              .arg(commandLine.size())
                              .arg(kMaxCommandLineLength);
        return outcome;
    }
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        outcome.failure = QStringLiteral("the request names no program; nothing started");
        return outcome;
    }
    const QString named = arguments.takeFirst();
    const QString program = resolveProgram(named);
    if (program.isEmpty()) {
        outcome.failure = QStringLiteral("program %1 not found; nothing started").arg(named);
        return outcome;
    }
    if (!allowed.allows(program)) {
        outcome.failure = QStringLiteral("program %1 is not allowed (allowed: %2; setting %3 of section %4)")
                              .arg(program, allowed.entries().join(QLatin1String("; ")),
                                   QLatin1String(ProgramAllowList::kKey), QLatin1String(ProgramAllowList::kSection));
        return outcome;
    }

    // The started program gets no input and writes where the server writes; it runs in the server's
    // folder and environment. No shell: the arguments reach it as they were split.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The server ignores SIGPIPE; the program must not inherit that.
    process.setChildProcessModifier(processsetup::restoreDefaultSignalsInChild);

    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start();
    if (!process.waitForStarted(-1)) {
        outcome.failure = QStringLiteral("program %1 could not be started: %2").arg(program, process.errorString());
        return outcome;
    }
    // Waiting in a local loop keeps the window painting; the caller keeps its own input away meanwhile.
    if (process.state() != QProcess::NotRunning)
        loop.exec();

    if (process.exitStatus() == QProcess::CrashExit) {
        outcome.failure = QStringLiteral("program %1 was ended by a signal").arg(program);
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    return outcome;
}

int RunAndWait(const QString& commandLine, int showMode, const ProgramAllowList& allowed, QString* failure)
{
    Q_UNUSED(showMode);
    const RunOutcome outcome = runCommandLine(commandLine, allowed);
    if (failure)
        *failure = outcome.failure;
    return outcome.exitCode;
}

RunOutcome runRequestEntry(const QString& text, const ProgramAllowList& allowed)
{
    const RequestEntry entry = parseRequestEntry(text);
    if (!entry.hasExec) {
        RunOutcome outcome;
        outcome.failure = QStringLiteral("the entry names no program (no \"EXEC=(\"); nothing started");
        return outcome;
    }
    if (entry.program.trimmed().isEmpty()) {
        RunOutcome outcome;
        outcome.failure = QStringLiteral("the entry names an empty program; nothing started");
        return outcome;
    }
    RunOutcome outcome;
    outcome.exitCode = RunAndWait(entry.commandLine(), kShowDefault, allowed, &outcome.failure);
    return outcome;
}

QString replyFor(int exitCode)
{
    return exitCode == kRunFailed ? QStringLiteral("Process Error") : QStringLiteral("Process Terminated");
}
