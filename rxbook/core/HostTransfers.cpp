/*
 * Signs the program on at the host and fetches templates from it, both as FTP jobs run through one
 * shared session. A fetch is either run at once or started ahead and finished later; both ways
 * build the job in prepareFetch and judge the result in reportFetch. Errors end in a dialog,
 * except while a fetch is started ahead, which stays silent. Each startFetch that returns a
 * pending fetch is meant to be followed by finishFetch, which falls back to a fresh fetch if the
 * early one does not end in time.
 */
#include "rxbook/core/HostTransfers.h"

#include "rxbook/core/HostDatabase.h"
#include "shared/core/Dialogs.h"
#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"
#include "shared/core/StepTimes.h"
#include "shared/core/UserError.h"
#include "shared/ftp/HostFtpJob.h"
#include "shared/host/HostCommands.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostState.h"

#include <QDir>
#include <QFileInfo>

HostTransfers::HostTransfers(const QString& iniPath, const QString& programFile, Dialogs& dialogs, QObject* parent)
    : QObject(parent), m_iniPath(iniPath), m_programFile(programFile), m_dialogs(dialogs)
{
    connect(&m_session, &FtpSession::logEntry, this, &HostTransfers::logEntry);
}

QString HostTransfers::registrationLine(const QString& user, const QString& programPath)
{
    return setRxbookLine(user, programPath);
}

void HostTransfers::signOn()
{
    try {
        HostConnection connection = HostConnection::read(m_iniPath);
        // The system name comes from the shared host state, not from the settings file just read,
        // and replaces the host in the connection.
        connection.host = hostdatabase::checkedHost(hostState().systemName());
        connection.security.throwIfUnusable();
        m_dataLibrary = connection.library = hostdatabase::checkedLibrary(connection.library);
        FtpJob job = hostFtpJob(connection);
        // The user name becomes part of a host command line; anything else than a profile name could
        // change that command.
        if (!isValidHostUserName(job.user)) {
            m_dialogs.showError(QStringLiteral("The host user \"%1\" is not a valid IBM i user profile name "
                                               "(1 to 10 letters, digits, $, #, @ or _, not starting with a "
                                               "digit). Correct it under File, Setup.")
                                    .arg(job.user));
            return;
        }
        // The order matters: the library list is set first, so that the registration command
        // already runs with the data library in it.
        job.commands = {libraryListLine(m_dataLibrary), registrationLine(job.user, m_programFile)};

        const FtpResult result = m_session.run(job);
        // A failure at the command stage is passed over without a dialog; errors of the other
        // stages are shown.
        if (!result.ok && result.failedStage != FtpResult::Stage::Command)
            m_dialogs.showError(result.errorText);
    } catch (const std::exception& e) {
        m_dialogs.showError(errorText(e));
    }
}

// Has three outcomes: a job, setupNeeded when no host is named, or an error text. It shows no
// dialog itself, so that fetchTemplate can report the outcome and startFetch can drop it.
HostTransfers::PreparedFetch HostTransfers::prepareFetch(const QString& fromPath, const QString& toPath)
{
    PreparedFetch prepared;
    try {
        // The folder the workbook goes to, whichever that is (beside the program or the user's own).
        QDir().mkpath(QFileInfo(toPath).path());
        IniFile ini(m_iniPath);
        HostConnection connection = HostConnection::read(ini, m_iniPath);
        hostState().setSystemName(connection.host);
        // Tested before the name check, which would otherwise turn a missing host into an error
        // instead of a request for setup.
        if (hostState().systemName().isEmpty()) {
            prepared.setupNeeded = true;
            return prepared;
        }

        m_dataLibrary = connection.library = hostdatabase::checkedLibrary(connection.library);
        connection.host = hostdatabase::checkedHost(hostState().systemName());
        connection.security.throwIfUnusable();
        FtpJob job = hostFtpJob(connection);
        // Sent for hosts that expect it before a transfer; its reply is not examined.
        job.commands = {QStringLiteral("EPSV")};
        job.remoteFile = fromPath;
        job.localFile = toPath;
        job.maxFileBytes = m_maxTemplateMegabytes * FtpJob::kBytesPerMegabyte;
        prepared.job = job;
    } catch (const std::exception& e) {
        prepared.error = errorText(e);
    }
    return prepared;
}

HostTransfers::Fetch HostTransfers::reportFetch(const FtpResult& result)
{
    steptimes::mark(QStringLiteral("fetched"));
    // The file can have arrived although the job as a whole failed, for example in a later step.
    // The error is shown, but the template counts as fetched.
    if (result.transferred) {
        if (!result.ok)
            m_dialogs.showError(result.errorText);
        return Fetch::Arrived;
    }
    QString error = result.errorText;
    if (result.tooLarge)
        error += QStringLiteral(" A larger template is allowed with \"%1\" in section \"%2\" of %3.")
                     .arg(PrinterSettings::kMaxTemplateKey, kTransferSection, QDir::toNativeSeparators(m_iniPath));
    m_dialogs.showError(error);
    // Recognised by the word "rejected" in the error text, so rewording that message changes the
    // result. Failures of the transfer itself are excluded, since a file the host turns down says
    // nothing about the settings.
    if (result.failedStage != FtpResult::Stage::Transfer && result.errorText.contains(QLatin1String("rejected")))
        return Fetch::SetupNeeded;
    return Fetch::Failed;
}

HostTransfers::Fetch HostTransfers::fetchTemplate(const QString& fromPath, const QString& toPath)
{
    const PreparedFetch prepared = prepareFetch(fromPath, toPath);
    // Emitted before the session runs, so the log holds only this fetch's entries.
    emit logCleared();
    if (!prepared.job) {
        // No dialog here: the caller learns from the result that setup has to come first.
        if (prepared.setupNeeded)
            return Fetch::SetupNeeded;
        m_dialogs.showError(prepared.error);
        return Fetch::Failed;
    }
    try {
        return reportFetch(m_session.run(*prepared.job));
    } catch (const std::exception& e) {
        m_dialogs.showError(errorText(e));
        return Fetch::Failed;
    }
}

std::unique_ptr<HostTransfers::PendingFetch> HostTransfers::startFetch(const QString& fromPath, const QString& toPath)
{
    const PreparedFetch prepared = prepareFetch(fromPath, toPath);
    // Null covers both a missing host and an error; the caller then uses fetchTemplate, which
    // reports them.
    if (!prepared.job)
        return nullptr;
    try {
        auto pending = std::make_unique<PendingFetch>();
        pending->fromPath = fromPath;
        pending->toPath = toPath;
        pending->job = m_session.start(*prepared.job);
        return pending;
    } catch (const std::exception&) {
        return nullptr; // the same job at the template's turn shows why
    }
}

// Takes over the pending fetch, which must not be null although startFetch can return null.
HostTransfers::Fetch HostTransfers::finishFetch(std::unique_ptr<PendingFetch> pending)
{
    // The job's own limit plus a margin lets the job end by its own bound first; m_fetchAheadWait,
    // when set, replaces the whole sum.
    const std::chrono::milliseconds wait = m_fetchAheadWait.value_or(pending->job->limit() + kFetchAheadMargin);
    emit logCleared();
    // An empty result means that the job did not end within the wait. A job that ended with a
    // failure has a result and is reported, not repeated.
    if (const std::optional<FtpResult> result = m_session.finish(*pending->job, wait))
        return reportFetch(*result);
    // Stopped before the second fetch, because that one writes to the same local file.
    const bool ended = pending->job->abandon();
    qWarning("%s", qPrintable(QStringLiteral("The fetch of %1 started ahead did not end within %2 ms%3; it is "
                                             "fetched again now.")
                                  .arg(pending->fromPath)
                                  .arg(wait.count())
                                  .arg(ended ? QString() : QStringLiteral(" and was left running after its stop"))));
    // Builds a new job from the stored paths, so settings changed since the early start take
    // effect.
    return fetchTemplate(pending->fromPath, pending->toPath);
}
