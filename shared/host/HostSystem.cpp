#include "shared/host/HostSystem.h"

#include "shared/core/SecretText.h"
#include "shared/core/UserError.h"
#include "shared/host/OdbcConnection.h"
#include "shared/host/OdbcText.h"
#include "shared/host/SignonGate.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

#include <sql.h>
#include <sqlext.h>

namespace ibmi {

namespace {

constexpr int kMaxSystemNameLength = 128;

QMutex& signonMutex()
{
    static QMutex mutex;
    return mutex;
}
QString& signonUserStore()
{
    static QString user;
    return user;
}
QString& signonPasswordStore()
{
    static QString password;
    return password;
}

std::function<void(const QString&)>& noticeSinkStore()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

void tellTransportNotice(const QString& line)
{
    std::function<void(const QString&)> sink;
    {
        QMutexLocker lock(&signonMutex());
        sink = noticeSinkStore();
    }
    // Standard error always; the server's log too where it asked for the lines.
    qWarning("%s", qPrintable(line));
    if (sink)
        sink(line);
}

std::atomic<quint64> nextObjectId{1};
std::atomic<quint64> nextThreadKey{1};
// Thread ids may be reused once a thread ends; a key never is.
thread_local const quint64 threadKey = nextThreadKey++;

// Bounds the sign-on of a connection about to be opened (the driver's login time-out).
void boundLogin(QSqlDatabase& db)
{
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(kLoginTimeoutSeconds));
}

} // namespace

QStringList systemConnectionAttributes(const OdbcTarget& target, const QString& user, const QString& password)
{
    QStringList attributes = target.attributes;
    // The queue and user-space calls rely on SQL naming (LIB.NAME), on each statement being committed as it
    // runs, and on binary parameters (CHAR FOR BIT DATA) reaching the host untranslated. The IBM i Access
    // driver takes them as NAM=0, CMT=0 and TRANSLATE=0. They are appended for a data source named like the
    // host as well: keywords of the connection string override the data source's own settings, so a data
    // source set up for other programs (system naming, commitment control, translation) cannot change them.
    if (target.driver == OdbcTarget::Driver::IbmiAccess)
        attributes << QStringLiteral("NAM=0") << QStringLiteral("CMT=0") << QStringLiteral("TRANSLATE=0");
    if (!user.isEmpty())
        attributes << QStringLiteral("UID=") + odbcValue(user);
    if (!password.isEmpty())
        attributes << QStringLiteral("PWD=") + odbcValue(password);
    return attributes;
}

// One thread's connection of a system object.
struct ThreadConnection
{
    QString name;      // the QSqlDatabase connection name
    QString signature; // system and user it was opened for
    QSqlDatabase db;
    int uses = 0; // leases alive on the owning thread
};

// The connections of one system object, by thread. Shared by the object, its leases and the threads' exit
// clean-up, so that whichever comes last can still close what is left.
struct ConnectionRegistry
{
    QMutex mutex;
    QHash<quint64, ThreadConnection> connections; // by threadKey
    bool retired = false;
};

namespace {

// Closes a connection nobody uses any more. Called without the registry's lock: a disconnect may wait for
// the host. The connection's own copy is dropped first so that Qt does not find it still in use.
void closeConnection(ThreadConnection& connection)
{
    connection.db.close();
    connection.db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection.name);
}

// The registries this thread has a connection in; closed when the thread ends.
struct ThreadRegistries
{
    QList<std::weak_ptr<ConnectionRegistry>> registries;
    ~ThreadRegistries()
    {
        for (const auto& weak : std::as_const(registries)) {
            const auto registry = weak.lock();
            if (!registry)
                continue;
            ThreadConnection mine;
            {
                QMutexLocker lock(&registry->mutex);
                mine = registry->connections.take(threadKey);
            }
            if (!mine.name.isEmpty())
                closeConnection(mine);
        }
    }
};
// Reached through a plain pointer: objects destroyed during program exit (the host layer's shared state) may
// outlive the thread's own storage, and then find no connections of this thread left to close.
thread_local ThreadRegistries* threadRegistriesPtr = nullptr;
struct ThreadRegistriesOwner
{
    ~ThreadRegistriesOwner()
    {
        delete threadRegistriesPtr;
        threadRegistriesPtr = nullptr;
    }
};
thread_local ThreadRegistriesOwner threadRegistriesOwner;

void rememberOnThisThread(const std::shared_ptr<ConnectionRegistry>& registry)
{
    if (!threadRegistriesPtr) {
        (void)&threadRegistriesOwner; // registers the owner's clean-up for this thread
        threadRegistriesPtr = new ThreadRegistries;
    }
    auto& list = threadRegistriesPtr->registries;
    list.removeIf([](const std::weak_ptr<ConnectionRegistry>& w) { return w.expired(); });
    for (const auto& w : std::as_const(list))
        if (w.lock() == registry)
            return;
    list.append(registry);
}

// Takes every idle connection out of the registry (to be closed by the caller) and marks it retired, so that
// busy ones are closed when their lease ends.
QList<ThreadConnection> retireRegistry(ConnectionRegistry& registry)
{
    QList<ThreadConnection> idle;
    QMutexLocker lock(&registry.mutex);
    registry.retired = true;
    for (auto it = registry.connections.begin(); it != registry.connections.end();) {
        if (it->uses == 0) {
            idle.append(std::move(it.value()));
            it = registry.connections.erase(it);
        } else {
            ++it;
        }
    }
    return idle;
}

} // namespace

struct HostSystem::Private
{
    mutable QMutex mutex;
    quint64 id = nextObjectId++;
    QString name;
    QString user;
    QString password;
    bool ownSignon = false;
    TransportSecurity security; // fixed for the object's life
    std::shared_ptr<ConnectionRegistry> registry = std::make_shared<ConnectionRegistry>();
};

HostSystem::ConnectionLease::ConnectionLease(std::shared_ptr<ConnectionRegistry> registry, const QSqlDatabase& db)
    : m_registry(std::move(registry)), m_db(std::make_unique<QSqlDatabase>(db))
{
}

HostSystem::ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept = default;

HostSystem::ConnectionLease::~ConnectionLease()
{
    if (!m_registry)
        return;
    m_db.reset();
    ThreadConnection retiredConnection;
    {
        QMutexLocker lock(&m_registry->mutex);
        auto it = m_registry->connections.find(threadKey);
        if (it == m_registry->connections.end())
            return;
        if (--it->uses > 0 || !m_registry->retired)
            return;
        retiredConnection = m_registry->connections.take(threadKey);
    }
    closeConnection(retiredConnection);
}

const QSqlDatabase& HostSystem::ConnectionLease::database() const
{
    return *m_db;
}

HostSystem::HostSystem() : d(std::make_unique<Private>()) {}

HostSystem::HostSystem(TransportSecurity security) : d(std::make_unique<Private>())
{
    d->security = std::move(security);
}

HostSystem::~HostSystem()
{
    retire();
}

void HostSystem::setSignon(const QString& user, const QString& password)
{
    QMutexLocker lock(&signonMutex());
    signonUserStore() = user;
    signonPasswordStore() = password;
}

QString HostSystem::signonUser()
{
    QMutexLocker lock(&signonMutex());
    return signonUserStore();
}

void HostSystem::setTransportNoticeSink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&signonMutex());
    noticeSinkStore() = std::move(sink);
}

void HostSystem::Define(const QString& name)
{
    static const QRegularExpression forbidden(QStringLiteral("[;{}=\\[\\]\\x00-\\x1f]"));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw UserError(QStringLiteral("No host system named: choose a system in the setup dialog."));
    if (trimmed.size() > kMaxSystemNameLength || trimmed.contains(forbidden))
        throw UserError(
            QStringLiteral("\"%1\" is not a valid host system name (at most %2 characters, none of ; { } = [ ]).")
                .arg(trimmed.left(kMaxSystemNameLength))
                .arg(kMaxSystemNameLength));
    QMutexLocker lock(&d->mutex);
    d->name = trimmed;
}

QString HostSystem::SystemName() const
{
    QMutexLocker lock(&d->mutex);
    return d->name;
}

void HostSystem::setUserID(const QString& user)
{
    QMutexLocker lock(&d->mutex);
    d->user = user;
    d->ownSignon = true;
}

QString HostSystem::UserID() const
{
    QMutexLocker lock(&d->mutex);
    return d->ownSignon ? d->user : signonUser();
}

void HostSystem::setPassword(const QString& password)
{
    QMutexLocker lock(&d->mutex);
    d->password = password;
    d->ownSignon = true;
}

HostSystem::ConnectionLease HostSystem::useConnection() const
{
    QString name;
    QString user;
    QString password;
    {
        QMutexLocker lock(&d->mutex);
        name = d->name;
        if (d->ownSignon) {
            user = d->user;
            password = d->password;
        }
    }
    if (name.isEmpty())
        throw UserError(QStringLiteral("The host system is not defined: choose a system in the setup dialog."));
    if (user.isEmpty()) {
        QMutexLocker lock(&signonMutex());
        user = signonUserStore();
        password = signonPasswordStore();
    }

    const TransportSecurity& security = d->security;
    // a connection opened before Define named another system, or for another user, is replaced
    const QString signature = name + QLatin1Char('\n') + user + QLatin1Char('\n') + QString::number(qHash(password));
    ConnectionRegistry& registry = *d->registry;
    ThreadConnection stale;
    {
        QMutexLocker lock(&registry.mutex);
        auto it = registry.connections.find(threadKey);
        if (it != registry.connections.end()) {
            if (it->db.isOpen() && it->signature == signature) {
                ++it->uses;
                return ConnectionLease(d->registry, it->db);
            }
            if (it->uses == 0)
                stale = registry.connections.take(threadKey);
            else
                throw UserError(QStringLiteral("The connection to host system %1 is in use.").arg(name));
        }
    }
    if (!stale.name.isEmpty())
        closeConnection(stale);

    // A password this workstation already saw refused is never sent again, by no part of any program.
    checkSignonAllowed(name, user, password);

    const QString connectionName = QStringLiteral("cwbx-%1-%2").arg(d->id).arg(threadKey);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName);
    const OdbcTarget target = odbcTarget(name);
    QString notice;
    QString tlsFailure;
    boundLogin(db);
    if (!openWithTransportSecurity(db, systemConnectionAttributes(target, user, password), target, name, security,
                                   &notice, &tlsFailure)) {
        // Drivers may echo the connection string; the password never reaches a message or a log.
        const QString driverText = withSecretMasked(odbcErrorText(db.lastError()), password);
        const QString text = tlsFailure.isEmpty() ? driverText : withSecretMasked(tlsFailure, password);
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        const QString message =
            QStringLiteral("Connecting to host system %1 as user %2 failed: %3").arg(name, user, text);
        const SignonFailure::Kind kind =
            tlsFailure.isEmpty() ? noteSignonFailure(name, user, password, text) : SignonFailure::classify(text);
        // A setting or a host that TLS refuses is not a host that is away: trying again changes nothing.
        if (!tlsFailure.isEmpty() && kind != SignonFailure::Kind::HostAway)
            throw TransportSecurityError(message);
        if (kind == SignonFailure::Kind::HostAway)
            throw HostUnreachable(message);
        // CWBCO1050: the driver does not trust the host's certificate; a TLS message, never a retry.
        if (kind == SignonFailure::Kind::Certificate)
            throw TransportSecurityError(message + QStringLiteral(" TLS: the host's certificate is not trusted by this "
                                                                  "workstation; nothing was signed on. Install the "
                                                                  "host's certificate authority in the system's "
                                                                  "certificate store."));
        if (!SignonFailure::isRefusal(kind))
            throw UserError(message);
        throw SignonRefused(signonRefusedText(message, kind, name, user));
    }
    if (!notice.isEmpty())
        tellTransportNotice(QStringLiteral("%1 (host system %2)").arg(notice, name));
    {
        QMutexLocker lock(&registry.mutex);
        registry.connections.insert(threadKey, ThreadConnection{connectionName, signature, db, 1});
    }
    rememberOnThisThread(d->registry);
    return ConnectionLease(d->registry, db);
}

QSqlDatabase HostSystem::connection() const
{
    return useConnection().database();
}

void HostSystem::disconnectThread() const
{
    ThreadConnection mine;
    {
        QMutexLocker lock(&d->registry->mutex);
        auto it = d->registry->connections.find(threadKey);
        if (it == d->registry->connections.end() || it->uses > 0)
            return;
        mine = d->registry->connections.take(threadKey);
    }
    closeConnection(mine);
}

void HostSystem::retire() const
{
    QList<ThreadConnection> idle = retireRegistry(*d->registry);
    for (ThreadConnection& connection : idle)
        closeConnection(connection);
}

int HostSystem::openConnectionCount() const
{
    QMutexLocker lock(&d->registry->mutex);
    return static_cast<int>(d->registry->connections.size());
}

} // namespace ibmi
