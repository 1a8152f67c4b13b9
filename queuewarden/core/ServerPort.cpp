#include "queuewarden/core/ServerPort.h"

#include "shared/core/IniFile.h"
#include "shared/core/UserError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kConnect = QStringLiteral("Connect");
const QString kLastPort = QStringLiteral("LastPort");
// The port before the first one handed out, so that the first user gets the listener's built-in 27850.
constexpr int kPortBeforeFirst = 27849;

// Holds an exclusive lock on "<settings file>.lock" for its lifetime. Two servers that allocate a port at
// the same moment would otherwise both read the same "LastPort".
class PortLock
{
public:
    explicit PortLock(const QString& iniPath) : m_path(iniPath + QStringLiteral(".lock"))
    {
        const QByteArray native = QFile::encodeName(m_path);
        m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Another user's lock file can still be locked through a read-only descriptor.
        if (m_fd < 0 && errno == EACCES)
            m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            fail(errno);
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(m_fd);
            fail(error);
        }
    }
    ~PortLock() { ::close(m_fd); } // closing releases the lock
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    [[noreturn]] void fail(int error) const
    {
        throw UserError(QStringLiteral("Cannot lock %1 to allocate a port: %2.\nCheck that the folder may be "
                                       "written by this user.")
                            .arg(QDir::toNativeSeparators(m_path), qt_error_string(error)));
    }

    QString m_path;
    int m_fd = -1;
};

} // namespace

QString workstationUserName()
{
    for (const char* name : {"USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString();
}

QString portKey()
{
    return workstationUserName() + QStringLiteral("Port");
}

int allocatePort(IniFile& ini, const QString& portKey)
{
    // A stored port (anything but 0 or non-numbers) is used unchanged, also one outside 1..65535.
    if (const int port = ini.readInteger(kConnect, portKey, 0); port != 0)
        return port;

    const PortLock lock(ini.path());
    // Read again under the lock: another server of this user may have allocated meanwhile.
    if (const int port = ini.readInteger(kConnect, portKey, 0); port != 0)
        return port;
    const int port = ini.readInteger(kConnect, kLastPort, kPortBeforeFirst) + 1;
    ini.writeInteger(kConnect, portKey, port);
    ini.writeInteger(kConnect, kLastPort, port);
    return port;
}

int storedPort(const IniFile& ini, const QString& portKey)
{
    return ini.readInteger(kConnect, portKey, 0);
}

void storePort(IniFile& ini, const QString& portKey, int port)
{
    ini.writeInteger(kConnect, portKey, port);
}
