#pragma once

#include <QString>

#include <memory>

class QSqlDatabase;

namespace cwbx {

// A host system, named like an ODBC data source. Every host operation of the layer (program calls, data
// queues) runs on the ODBC connection of a system object. Each thread that uses the object gets its own
// connection, opened on first use and closed when that thread ends or the object is destroyed, so that a
// write from one thread goes through while another thread waits in a data queue read.
//
// Sign-on: the program sets the host user and password from its configuration once, before the first host
// operation, with AS400System::setSignon(user, password); a single object may override them with
// setUserID/setPassword. The password is kept in memory only and never appears in an error text.
//
// The connection: "DSN=<SystemName>" when an ODBC data source of that name exists, otherwise the IBM i Access
// ODBC driver with SYSTEM=<SystemName>. Objects are shared through std::shared_ptr (the automation objects are
// reference-counted, and the last holder releases them); methods may be called from any thread.
class AS400System
{
public:
    AS400System();
    ~AS400System();
    AS400System(const AS400System&) = delete;
    AS400System& operator=(const AS400System&) = delete;

    // The host user and password every system object signs on with, unless it has its own.
    static void setSignon(const QString& user, const QString& password);
    static QString signonUser();

    // Names the host system; a name that cannot be an ODBC data source name (empty, too long, with ; { } = [ ]
    // or control characters) throws HostError. The connection is opened on first use, not here.
    void Define(const QString& name);
    QString SystemName() const;

    void setUserID(const QString& user);
    QString UserID() const;
    void setPassword(const QString& password);

    // The calling thread's open connection to the host; opens it when needed. Throws HostError (with the
    // driver's SQLSTATE and message) when the system is not defined or the connection fails.
    QSqlDatabase connection() const;
    // Closes the calling thread's connection; the next operation opens a new one.
    void disconnectThread() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cwbx
