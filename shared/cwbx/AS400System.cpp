#include "AS400System.h"

#include "HostError.h"
#include "OdbcText.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QThread>

#include <atomic>

#include <sql.h>
#include <sqlext.h>

namespace cwbx {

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

std::atomic<quint64> nextObjectId{1};

// The connections this thread opened, by system object. They are closed in the thread that opened them:
// when it ends (here) or when the object is destroyed on it.
struct ThreadConnection
{
    QString name;      // the QSqlDatabase connection name
    QString signature; // system and user it was opened for
};
struct ThreadConnections
{
    QHash<quint64, ThreadConnection> names;
    ~ThreadConnections()
    {
        for (const ThreadConnection& c : std::as_const(names)) {
            const QString& name = c.name;
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
};
// Reached through a plain pointer: objects destroyed during program exit (the shared state of `common`) may
// outlive the thread's own storage, and then find no connections left to close.
thread_local ThreadConnections* threadConnectionsPtr = nullptr;
struct ThreadConnectionsOwner
{
    ~ThreadConnectionsOwner()
    {
        delete threadConnectionsPtr;
        threadConnectionsPtr = nullptr;
    }
};
thread_local ThreadConnectionsOwner threadConnectionsOwner;

ThreadConnections* threadConnections(bool create)
{
    if (!threadConnectionsPtr && create) {
        (void)&threadConnectionsOwner; // registers the owner's clean-up for this thread
        threadConnectionsPtr = new ThreadConnections;
    }
    return threadConnectionsPtr;
}

// An attribute value as ODBC connection strings take it: plain when it is harmless, otherwise in braces (with
// } doubled), so that ; or = in a password can never add an attribute. Not every driver reads braces (the
// PostgreSQL one does not), which only matters for such values.
QString braced(const QString& value)
{
    static const QRegularExpression special(QStringLiteral("[;{}=\\s]"));
    if (!value.contains(special) && !value.startsWith(QLatin1Char('{')))
        return value;
    QString v = value;
    v.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

bool dataSourceExists(const QString& name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLCHAR dsn[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT dsnLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, dsn, sizeof dsn, &dsnLength, description, sizeof description,
                                        &descriptionLength))) {
        direction = SQL_FETCH_NEXT;
        if (QString::fromLocal8Bit(reinterpret_cast<const char*>(dsn)).compare(name, Qt::CaseInsensitive) == 0) {
            found = true;
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

} // namespace

struct AS400System::Private
{
    mutable QMutex mutex;
    quint64 id = nextObjectId++;
    QString name;
    QString user;
    QString password;
    bool ownSignon = false;
};

AS400System::AS400System() : d(std::make_unique<Private>()) {}

AS400System::~AS400System()
{
    ThreadConnections* connections = threadConnections(false);
    if (!connections)
        return;
    auto it = connections->names.find(d->id);
    if (it != connections->names.end()) {
        const QString name = it.value().name;
        connections->names.erase(it);
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

void AS400System::setSignon(const QString& user, const QString& password)
{
    QMutexLocker lock(&signonMutex());
    signonUserStore() = user;
    signonPasswordStore() = password;
}

QString AS400System::signonUser()
{
    QMutexLocker lock(&signonMutex());
    return signonUserStore();
}

void AS400System::Define(const QString& name)
{
    static const QRegularExpression forbidden(QStringLiteral("[;{}=\\[\\]\\x00-\\x1f]"));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw HostError(QStringLiteral("No host system named: choose a system in the setup dialog."));
    if (trimmed.size() > kMaxSystemNameLength || trimmed.contains(forbidden))
        throw HostError(
            QStringLiteral("\"%1\" is not a valid host system name (at most %2 characters, none of ; { } = [ ]).")
                .arg(trimmed.left(kMaxSystemNameLength))
                .arg(kMaxSystemNameLength));
    QMutexLocker lock(&d->mutex);
    d->name = trimmed;
}

QString AS400System::SystemName() const
{
    QMutexLocker lock(&d->mutex);
    return d->name;
}

void AS400System::setUserID(const QString& user)
{
    QMutexLocker lock(&d->mutex);
    d->user = user;
    d->ownSignon = true;
}

QString AS400System::UserID() const
{
    QMutexLocker lock(&d->mutex);
    return d->ownSignon ? d->user : signonUser();
}

void AS400System::setPassword(const QString& password)
{
    QMutexLocker lock(&d->mutex);
    d->password = password;
    d->ownSignon = true;
}

QSqlDatabase AS400System::connection() const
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
        throw HostError(QStringLiteral("The host system is not defined: choose a system in the setup dialog."));
    if (user.isEmpty()) {
        QMutexLocker lock(&signonMutex());
        user = signonUserStore();
        password = signonPasswordStore();
    }

    // a connection opened before Define named another system, or for another user, is replaced
    const QString signature = name + QLatin1Char('\n') + user + QLatin1Char('\n') + QString::number(qHash(password));
    const ThreadConnection existing = threadConnections(true)->names.value(d->id);
    if (!existing.name.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(existing.name, false);
            if (db.isOpen() && existing.signature == signature)
                return db;
        }
        disconnectThread();
    }

    const QString connectionName =
        QStringLiteral("cwbx-%1-%2").arg(d->id).arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
    // QODBC puts "DSN=" before a database name unless it names a driver or server itself
    QStringList attributes;
    if (dataSourceExists(name))
        attributes << name; // Define refused the characters that would need quoting
    else
        attributes << QStringLiteral("DRIVER={IBM i Access ODBC Driver}") << QStringLiteral("SYSTEM=") + braced(name)
                   << QStringLiteral("NAM=0") << QStringLiteral("CMT=0");
    if (!user.isEmpty())
        attributes << QStringLiteral("UID=") + braced(user);
    if (!password.isEmpty())
        attributes << QStringLiteral("PWD=") + braced(password);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName);
    db.setDatabaseName(attributes.join(QLatin1Char(';')));
    if (!db.open()) {
        const QString text = odbcErrorText(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw HostError(QStringLiteral("Connecting to host system %1 as user %2 failed: %3").arg(name, user, text));
    }
    threadConnections(true)->names.insert(d->id, ThreadConnection{connectionName, signature});
    return db;
}

void AS400System::disconnectThread() const
{
    ThreadConnections* connections = threadConnections(false);
    if (!connections)
        return;
    const QString existing = connections->names.take(d->id).name;
    if (existing.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(existing, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(existing);
}

} // namespace cwbx
