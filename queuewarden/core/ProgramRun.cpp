#include "queuewarden/core/ProgramRun.h"

#include "queuewarden/core/ProcessGroup.h"
#include "queuewarden/core/RequestEntry.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <limits>

namespace {

// How often an ending group is looked at: its members are not our children, so no signal tells when they end.
constexpr std::chrono::milliseconds kGroupPollInterval{100};
// How long processes may take to go after SIGKILL; only one stuck in the kernel takes longer.
constexpr int kKilledWaitSeconds = 5;
// QTimer counts milliseconds in an int.
constexpr int kLongestTimeLimitSeconds = std::numeric_limits<int>::max() / 1000;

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

ProgramRun::ProgramRun(const QString& entryText, const ProgramAllowList& allowed, const RunOptions& options,
                       QObject* parent)
    : QObject(parent), m_text(entryText), m_allowed(allowed), m_options(options)
{
    m_timeLimit.setSingleShot(true);
    m_graceTimer.setSingleShot(true);
    m_giveUpTimer.setSingleShot(true);
    m_groupPoll.setInterval(kGroupPollInterval);
    connect(&m_timeLimit, &QTimer::timeout, this, &ProgramRun::onTimeLimit);
    connect(&m_graceTimer, &QTimer::timeout, this, &ProgramRun::onGraceOver);
    connect(&m_giveUpTimer, &QTimer::timeout, this, &ProgramRun::onGiveUp);
    connect(&m_groupPoll, &QTimer::timeout, this, &ProgramRun::finishWhenGroupGone);
    connect(&m_process, &QProcess::errorOccurred, this, &ProgramRun::onProcessError);
    connect(&m_process, &QProcess::finished, this, &ProgramRun::onProcessFinished);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { readErrorLines(false); });
}

void ProgramRun::readErrorLines(bool flush)
{
    m_errorBuffer += m_process.readAllStandardOutput(); // standard error merged into it
    for (;;) {
        const qsizetype newline = m_errorBuffer.indexOf('\n');
        qsizetype take = 0;
        qsizetype drop = 0;
        if (newline >= 0 && newline <= kErrorLineMaxLength) {
            take = newline;
            drop = newline + 1;
        } else if (m_errorBuffer.size() >= kErrorLineMaxLength) {
            take = drop = kErrorLineMaxLength;
        } else {
            break;
        }
        QByteArray line = m_errorBuffer.left(take);
        m_errorBuffer.remove(0, drop);
        if (line.endsWith('\r'))
            line.chop(1);
        emit errorLine(QString::fromLocal8Bit(line));
    }
    if (flush && !m_errorBuffer.isEmpty())
        emit errorLine(QString::fromLocal8Bit(std::exchange(m_errorBuffer, QByteArray())));
}

ProgramRun::~ProgramRun()
{
    // Nothing may be reported from here; a program still running would otherwise outlive the server's
    // interest in it.
    disconnect(&m_process, nullptr, this, nullptr);
    if (m_processGroup == 0 || m_finished)
        return;
    processgroup::signalGroup(m_processGroup, SIGKILL);
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(kKilledWaitSeconds * 1000);
}

void ProgramRun::start()
{
    if (m_startCalled)
        return;
    m_startCalled = true;
    const QString commandLine = checkedCommandLine();
    QStringList arguments;
    if (commandLine.isEmpty() || !checkCommandLine(commandLine, &arguments)) {
        finishLater();
        return;
    }
    launch(arguments);
}

void ProgramRun::end(const QString& why)
{
    if (m_finished || !m_endFailure.isEmpty())
        return;
    if (!m_startCalled) {
        m_startCalled = true;
        m_endFailure = QStringLiteral("the run was ended before it started: %1; nothing started").arg(why);
        m_outcome.failure = m_endFailure;
        finishLater();
        return;
    }
    // Refused or not startable: finished() is on its way. Already ended: only its leftovers are going.
    if (m_processGroup == 0 || m_processEnded)
        return;
    beginEnding(QStringLiteral("program %1 was ended: %2").arg(m_program, why));
}

QString ProgramRun::checkedCommandLine()
{
    const RequestEntry entry = parseRequestEntry(m_text);
    if (!entry.hasExec) {
        m_outcome.failure = QStringLiteral("the entry names no program (no \"EXEC=(\"); nothing started");
        return {};
    }
    if (entry.program.trimmed().isEmpty()) {
        m_outcome.failure = QStringLiteral("the entry names an empty program; nothing started");
        return {};
    }
    return entry.commandLine();
}

bool ProgramRun::checkCommandLine(const QString& commandLine, QStringList* arguments)
{
    if (commandLine.size() > kMaxCommandLineLength) {
        m_outcome.failure = QStringLiteral("the command line has %1 characters, more than the %2 allowed; not started")
                                .arg(commandLine.size())
                                .arg(kMaxCommandLineLength);
        return false;
    }
    *arguments = QProcess::splitCommand(commandLine);
    if (arguments->isEmpty() || arguments->first().isEmpty()) {
        m_outcome.failure = QStringLiteral("the request names no program; nothing started");
        return false;
    }
    const QString named = arguments->takeFirst();
    const QString program = resolveProgram(named);
    if (program.isEmpty()) {
        m_outcome.failure = QStringLiteral("program %1 not found; nothing started").arg(named);
        return false;
    }
    m_program = m_allowed.allowedFile(program);
    if (m_program.isEmpty()) {
        m_outcome.failure = QStringLiteral("program %1 is not allowed (allowed: %2; setting %3 of section %4)")
                                .arg(program, m_allowed.entries().join(QLatin1String("; ")),
                                     QLatin1String(ProgramAllowList::kKey), QLatin1String(ProgramAllowList::kSection));
        return false;
    }
    return true;
}

void ProgramRun::launch(const QStringList& arguments)
{
    // The started program gets no input and writes where the server writes; it runs in the server's
    // folder and environment. No shell: the arguments reach it as they were split.
    if (!m_options.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : m_options.environment) {
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        m_process.setProcessEnvironment(environment);
    }
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Both outputs are read, so that what the program says (why a print failed) reaches the server's log, escaped:
    // nothing a program writes reaches the log or the journal as lines of its own.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier(processgroup::prepareChild);
    m_clock.start();
    m_process.start();
    // Known from the fork on, so that end() reaches a program that is still being started.
    m_processGroup = m_process.processId();
    if (m_options.timeoutSeconds > 0)
        m_timeLimit.start(std::chrono::seconds(std::min(m_options.timeoutSeconds, kLongestTimeLimitSeconds)));
}

void ProgramRun::beginEnding(const QString& failure)
{
    if (m_endFailure.isEmpty())
        m_endFailure = failure;
    m_timeLimit.stop();
    terminateGroup();
}

void ProgramRun::terminateGroup()
{
    if (m_graceTimer.isActive() || m_killed)
        return;
    processgroup::signalGroup(m_processGroup, SIGTERM);
    m_graceTimer.start(std::chrono::seconds(kTermGraceSeconds));
}

void ProgramRun::onProcessError(QProcess::ProcessError error)
{
    // Every other error comes with finished().
    if (error != QProcess::FailedToStart || m_processEnded)
        return;
    m_processEnded = true;
    m_outcome.failure =
        m_endFailure.isEmpty()
            ? QStringLiteral("program %1 could not be started: %2").arg(m_program, m_process.errorString())
            : m_endFailure;
    finishLater();
}

void ProgramRun::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_processEnded)
        return;
    m_processEnded = true;
    readErrorLines(true);
    m_timeLimit.stop();
    m_outcome.runTime = std::chrono::milliseconds(m_clock.elapsed());
    if (!m_endFailure.isEmpty())
        m_outcome.failure = m_endFailure;
    else if (status == QProcess::CrashExit)
        m_outcome.failure = QStringLiteral("program %1 was ended by a signal").arg(m_program);
    else
        m_outcome.exitCode = exitCode;
    finishWhenGroupGone();
}

void ProgramRun::onTimeLimit()
{
    beginEnding(QStringLiteral("program %1 ran longer than its limit of %2 s and was ended")
                    .arg(m_program)
                    .arg(m_options.timeoutSeconds));
}

void ProgramRun::onGraceOver()
{
    processgroup::signalGroup(m_processGroup, SIGKILL);
    m_killed = true;
    m_giveUpTimer.start(std::chrono::seconds(kKilledWaitSeconds));
}

void ProgramRun::onGiveUp()
{
    if (!m_processEnded) {
        m_processEnded = true;
        m_outcome.failure = m_endFailure + QStringLiteral("; it did not end even when killed");
    } else {
        qWarning("processes of program %s did not end even when killed", qPrintable(m_program));
    }
    finish();
}

void ProgramRun::finishWhenGroupGone()
{
    if (m_finished || !m_processEnded)
        return;
    if (!processgroup::hasLiveMembers(m_processGroup)) {
        finish();
        return;
    }
    // The program left processes behind: they go the way a program at its limit goes, its result stands.
    terminateGroup();
    if (!m_groupPoll.isActive())
        m_groupPoll.start();
}

void ProgramRun::finishLater()
{
    QMetaObject::invokeMethod(
        this, [this] { finish(); }, Qt::QueuedConnection);
}

void ProgramRun::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timeLimit.stop();
    m_graceTimer.stop();
    m_giveUpTimer.stop();
    m_groupPoll.stop();
    if (m_killed && !m_endFailure.isEmpty() && m_outcome.failure == m_endFailure)
        m_outcome.failure += QStringLiteral("; it was killed %1 s after SIGTERM").arg(kTermGraceSeconds);
    emit finished(m_outcome);
}
