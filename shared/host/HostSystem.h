#pragma once

#include "shared/core/TransportSecurity.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSqlDatabase;

namespace ibmi {

struct ConnectionRegistry;
struct OdbcTarget;

// The attributes of a system object's connection to `target`: the target's own, the keywords the layer's
// calls rely on where the driver is IBM i Access (SQL naming, statements committed as they run, binary data
// never translated), then user and password (as safe attribute values).
QStringList systemConnectionAttributes(const OdbcTarget& target, const QString& user, const QString& password);

// A host system, named like an ODBC data source. Every host operation of the layer (program calls, data
// queues) runs on the ODBC connection of a system object. Each thread that uses the object gets its own
// connection, opened on first use, so that a write from one thread goes through while another thread waits
// in a data queue read.
//
// Closing: a thread's connection is closed when that thread ends, when it calls disconnectThread(), and when
// the object is retired (retire(), or the last holder releases it). Retiring closes every connection of the
// object that is idle at once, on whatever thread opened it; a connection that is in use at that moment (a
// read waiting on the host) is never touched from outside - ODBC allows no second caller on a busy
// connection - and is closed by its own thread as soon as the call using it returns. A retired object still
// works for a holder that kept a copy, but each operation then opens a connection and closes it again.
//
// TLS: given at construction, the value the program read from its settings; every connection of the
// object follows it.
//
// Sign-on: the program sets the host user and password from its configuration once, before the first host
// operation, with HostSystem::setSignon(user, password); a single object may override them with
// setUserID/setPassword. The password is kept in memory only and never appears in an error text.
//
// The connection: "DSN=<SystemName>" when an ODBC data source of that name exists, otherwise the IBM i Access
// ODBC driver with SYSTEM=<SystemName>. TCP keepalive is switched on where the driver takes it in the
// connection string, so that a connection the network dropped fails instead of waiting for ever. Objects are
// shared through std::shared_ptr (the automation objects are reference-counted, and the last holder releases
// them); methods may be called from any thread.
class HostSystem
{
public:
    // The calling thread's connection, marked in use for as long as the lease lives: retire() leaves it
    // alone meanwhile, and closes it when the lease ends if the object was retired. Hold the lease for the
    // whole statement; use it on the thread that took it only.
    class ConnectionLease
    {
    public:
        ConnectionLease(ConnectionLease&& other) noexcept;
        ConnectionLease& operator=(ConnectionLease&&) = delete;
        ConnectionLease(const ConnectionLease&) = delete;
        ConnectionLease& operator=(const ConnectionLease&) = delete;
        ~ConnectionLease();
        const QSqlDatabase& database() const;

    private:
        friend class HostSystem;
        ConnectionLease(std::shared_ptr<ConnectionRegistry> registry, const QSqlDatabase& db);
        std::shared_ptr<ConnectionRegistry> m_registry;
        std::unique_ptr<QSqlDatabase> m_db;
    };

    // Whether the object's connections use TLS (the settings' TLS and TLSCAFile, as the program read them). A
    // setting that cannot be used refuses every connection (TransportSecurityError) before anything is sent; an
    // offered TLS that the host's database does not offer connects in clear with a notice (below). Without one
    // (callers without settings) the connections are in clear.
    explicit HostSystem(TransportSecurity security);
    HostSystem();
    ~HostSystem();
    HostSystem(const HostSystem&) = delete;
    HostSystem& operator=(const HostSystem&) = delete;

    // The host user and password every system object signs on with, unless it has its own.
    static void setSignon(const QString& user, const QString& password);
    static QString signonUser();
    // Where the notices of connections that are not encrypted go besides standard error (the server's log); called
    // on the thread that opened the connection. Empty: standard error only.
    static void setTransportNoticeSink(std::function<void(const QString&)> sink);

    // Names the host system; a name that cannot be an ODBC data source name (empty, too long, with ; { } = [ ]
    // or control characters) throws UserError. The connection is opened on first use, not here.
    void Define(const QString& name);
    QString SystemName() const;

    void setUserID(const QString& user);
    QString UserID() const;
    void setPassword(const QString& password);

    // The calling thread's open connection, leased for one operation; opens it when needed. Throws UserError
    // (with the driver's SQLSTATE and message) when the system is not defined or the connection fails.
    ConnectionLease useConnection() const;
    // The calling thread's open connection without a lease, for a caller that uses the object on one thread
    // and never retires it while doing so. Throws like useConnection().
    QSqlDatabase connection() const;
    // Closes the calling thread's connection; the next operation opens a new one.
    void disconnectThread() const;
    // Closes every idle connection of the object now and every busy one when its operation returns (see
    // above). Never waits for the host beyond the disconnects of idle connections; never fails.
    void retire() const;
    // The connections the object holds open, on all threads (idle and in use).
    int openConnectionCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ibmi
