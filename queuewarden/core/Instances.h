#pragma once

#include <QString>

// One server per user: a lock on a file in the user's state folder, held for the life of the process. A
// second server of the same user finds it taken; a server of another user, or any process that only carries
// the name, changes nothing (the queue pair is the user's, so one user's server never blocks another's).
// The kernel lets go of the lock when the process ends however it ends, so a crash never blocks the next
// start, and the descriptor is not inherited by the programs the server starts.
class InstanceLock
{
public:
    // Queuewarden.lock in the user's state folder (beside the log).
    static QString userLockPath();

    explicit InstanceLock(QString path = userLockPath());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting; true when this process now holds it. False when another process holds
    // it, or when the file cannot be made (then error() says why, and the caller decides).
    bool acquire();
    QString error() const { return m_error; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};
