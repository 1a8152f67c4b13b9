#include "queuewarden/core/RequestRun.h"

#include "queuewarden/core/ProgramAllowList.h"
#include "queuewarden/core/ProgramRun.h"
#include "queuewarden/core/RequestEntry.h"
#include "queuewarden/core/RunOutcome.h"
#include "queuewarden/core/ToolkitChatter.h"
#include "queuewarden/core/WarmOffice.h"
#include "shared/core/UnattendedMessages.h"
#include "shared/office/KeptOffice.h"

#include <QFileInfo>

RequestRun::RequestRun(const QString& entry, const ServerSettings& settings, const QString& programDir,
                       WarmOffice& office, bool unattended, QObject* parent)
    : QObject(parent), m_entry(entry), m_settings(settings), m_programDir(programDir), m_office(office),
      m_unattended(unattended)
{
    m_officeWait.setSingleShot(true);
    connect(&m_officeWait, &QTimer::timeout, this, [this] {
        emit logLine(QStringLiteral("The office was not ready within %1 s; the request starts without it.")
                         .arg(kOfficeWaitSeconds));
        startProgram();
    });
    connect(&m_office, &WarmOffice::settled, this, [this] {
        if (!m_officeWait.isActive() || m_office.settling())
            return;
        m_officeWait.stop();
        startProgram();
    });
}

QString RequestRun::unattendedRefusal(const QString& entry)
{
    // Without a key the printer opens its window and waits for a person the service never has.
    const RequestEntry request = parseRequestEntry(entry);
    if (request.hasExec && QFileInfo(request.program).fileName() == QLatin1String("rxbook") &&
        request.parameters.trimmed().isEmpty())
        return QStringLiteral("the request starts rxbook without an invoice key, which would open its window; in "
                              "service mode nobody is there to use it, so it was not run. The host job must pass the "
                              "invoice key (PARM=(key)).");
    return {};
}

void RequestRun::start()
{
    if (m_run || m_officeWait.isActive())
        return;
    if (m_office.settling())
        m_officeWait.start(std::chrono::seconds{kOfficeWaitSeconds});
    else
        startProgram();
}

void RequestRun::startProgram()
{
    RunOptions options;
    options.timeoutSeconds = m_settings.requestTimeoutSeconds;
    // The program gets the warm office, or none (then it starts its own); never one inherited by the server.
    const QString pipe = m_office.lend();
    m_officeLent = !pipe.isEmpty();
    // The service manager's socket and watchdog are the server's: a program that found them could tell systemd
    // that the service is ready or alive.
    options.environment = {{QLatin1String(KeptOffice::kLentPipeVariable), pipe},
                           {QStringLiteral("NOTIFY_SOCKET"), QString()},
                           {QStringLiteral("WATCHDOG_USEC"), QString()},
                           {QStringLiteral("WATCHDOG_PID"), QString()}};
    if (m_unattended) {
        // Nobody would ever close a box: it closes itself, and its text reaches the log through standard error.
        options.environment.append(
            {unattendedmessages::kMessageSecondsVariable, QString::number(m_settings.serviceMessageSeconds)});
    }
    const ProgramAllowList allowed = ProgramAllowList::fromSetting(m_settings.allowedPrograms, m_programDir);
    m_run = new ProgramRun(m_entry, allowed, options, this);
    connect(m_run, &ProgramRun::finished, this, &RequestRun::onFinished);
    connect(m_run, &ProgramRun::errorLine, this, &RequestRun::onProgramSaid);
    m_run->start();
}

void RequestRun::end(const QString& why)
{
    if (m_run) {
        m_run->end(why);
    } else if (m_officeWait.isActive()) {
        m_officeWait.stop();
        RunOutcome outcome;
        outcome.failure = why;
        QMetaObject::invokeMethod(
            this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
    }
}

void RequestRun::onProgramSaid(const QString& line)
{
    if (toolkitchatter::isChatter(line))
        return;
    // A program that writes without end must not flood the log.
    if (++m_programLines > kProgramLinesPerRun) {
        if (m_programLines == kProgramLinesPerRun + 1)
            emit logLine(QStringLiteral("(further lines of the program's standard error are left out)"));
        return;
    }
    const QString name = QFileInfo(m_run->program()).fileName();
    // Cut after escaping: a line of control characters grows up to four times when escaped.
    emit logLine(
        QStringLiteral("%1 says: %2")
            .arg(name.isEmpty() ? QStringLiteral("program") : name, entryForLog(line).left(kProgramLineMaxLength)));
}

void RequestRun::onFinished(const RunOutcome& outcome)
{
    // The program and its whole group have ended: nothing uses the office any more.
    if (std::exchange(m_officeLent, false))
        m_office.giveBack(m_settings.office);
    emit finished(outcome);
}
