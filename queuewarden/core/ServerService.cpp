#include "queuewarden/core/ServerService.h"

#include "queuewarden/core/QueueServer.h"
#include "queuewarden/core/ServerActivity.h"
#include "queuewarden/core/ServiceNotifier.h"

#include <QFile>
#include <QFileInfo>

ServerService::ServerService(std::shared_ptr<ServerQueues> queues, QString settingsPath, QString programDir,
                             LogSink log, QObject* parent)
    : QObject(parent), m_settingsPath(std::move(settingsPath)), m_log(std::move(log)), m_dialogs(m_log),
      m_server(new QueueServer(std::move(queues), m_settingsPath, std::move(programDir), m_dialogs, this)),
      m_notifier(new ServiceNotifier(this))
{
    m_server->setUnattended(true);
    connect(m_server, &QueueServer::logLine, this, [this](const QString& line) { m_log(line); });
    connect(m_server, &QueueServer::statusChanged, this, [this] { tellState(); });
    connect(m_server, &QueueServer::stateChanged, this, [this] {
        tellState();
        if (m_reloadAfterRequest && !m_server->requestRunning()) {
            m_reloadAfterRequest = false;
            reload();
        }
    });
    connect(m_server, &QueueServer::registered, this, [this] {
        m_waitingForChange = false;
        if (!m_ending)
            m_server->start();
    });
    connect(m_server, &QueueServer::closeReady, this, &ServerService::finished);
    // A sign-on refused after the registration (the password changed on the host): the same wait as for a
    // refused registration, for the file to change or SIGHUP.
    connect(m_server, &QueueServer::signonRefused, this, [this] {
        if (m_ending || m_waitingForChange)
            return;
        m_waitingForChange = true;
        m_refusedSettings = settingsContent();
        m_log(QStringLiteral("The server does not sign on again by itself with these settings. Correct the password "
                             "or user in %1 (or the profile on the host); the server registers once more when the "
                             "file changes, or on SIGHUP (systemctl reload).")
                  .arg(m_settingsPath));
        tellState();
    });
    // The file is replaced as a whole when it is saved: its folder is watched as well.
    m_settingsWatch.addPath(m_settingsPath);
    m_settingsWatch.addPath(QFileInfo(m_settingsPath).absolutePath());
    connect(&m_settingsWatch, &QFileSystemWatcher::fileChanged, this, &ServerService::onSettingsTouched);
    connect(&m_settingsWatch, &QFileSystemWatcher::directoryChanged, this, &ServerService::onSettingsTouched);
}

ServerService::~ServerService() = default;

QByteArray ServerService::settingsContent() const
{
    QFile file(m_settingsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ServerService::start()
{
    if (const QString problem = m_server->settingsProblem(); !problem.isEmpty()) {
        m_log(problem);
        m_log(QStringLiteral("The server ends: it cannot run without these settings."));
        return false;
    }
    registerAndRead();
    return true;
}

void ServerService::registerAndRead()
{
    m_server->registerWithHost();
    // Ended while it registered: the registration was abandoned, and nothing waits for new settings.
    if (m_ending)
        return;
    switch (m_server->registration()) {
    case Registration::Outcome::Done:
    case Registration::Outcome::HostAway:
        break; // reading begins at registered(); a host that is away is tried again by the server itself
    case Registration::Outcome::Refused:
    case Registration::Outcome::SettingsMissing:
    case Registration::Outcome::None:
        m_waitingForChange = true;
        m_refusedSettings = settingsContent();
        m_log(QStringLiteral("The server did not register and does not try again by itself, since each refused "
                             "sign-on counts towards disabling the host user. Correct the settings in %1 (or the "
                             "user on the host); the server tries once more when the file changes, or on SIGHUP "
                             "(systemctl reload).")
                  .arg(m_settingsPath));
        break;
    }
    tellState();
}

void ServerService::onSettingsTouched()
{
    // A replaced file leaves the watch: it is watched again.
    if (!m_settingsWatch.files().contains(m_settingsPath) && QFileInfo::exists(m_settingsPath))
        m_settingsWatch.addPath(m_settingsPath);
    if (!m_waitingForChange || m_ending)
        return;
    const QByteArray content = settingsContent();
    // The folder watch also fires for other files, and a save may leave the bytes as they were;
    // without this comparison each such event could cost another refused sign-on.
    if (content == m_refusedSettings)
        return;
    m_log(QStringLiteral("The settings file changed: the server registers once more."));
    reload();
}

void ServerService::reload()
{
    if (m_ending)
        return;
    if (m_server->requestRunning()) {
        m_log(QStringLiteral("A request is running: the settings are read again once it is answered."));
        // Several reloads asked for during one request fold into this one flag and give a single
        // reload.
        m_reloadAfterRequest = true;
        return;
    }
    if (m_server->started())
        m_server->stop();
    // Unlike in start(), unusable settings do not end the service here: it stays up and waits for
    // the file's content to differ.
    if (const QString problem = m_server->settingsProblem(); !problem.isEmpty()) {
        m_log(problem);
        m_waitingForChange = true;
        m_refusedSettings = settingsContent();
        tellState();
        return;
    }
    registerAndRead();
}

void ServerService::tellState()
{
    if (m_ending)
        return;
    const QString state =
        serveractivity::text(*m_server, serveractivity::Audience::Service, m_settingsPath, m_waitingForChange);
    // Ready once it reads, or once it waits by itself (for the host, for settings): a start that waited for
    // the host would otherwise hold the boot up for as long as the host is away.
    if (m_server->reading() || m_server->registration() == Registration::Outcome::HostAway || m_waitingForChange)
        m_notifier->ready(state);
    m_notifier->status(state);
}

void ServerService::end()
{
    if (m_ending)
        return;
    // Set before the calls below: state signals they cause must not report a status after the
    // stopping message or run a reload that was put off.
    m_ending = true;
    m_notifier->stopping();
    m_server->beginEnd();
    m_server->close();
}
