#include "queuewarden/core/Instances.h"

#include "shared/core/Locations.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString InstanceLock::userLockPath()
{
    return locations::userStateDir() + QStringLiteral("/Queuewarden.lock");
}

InstanceLock::InstanceLock(QString path) : m_path(std::move(path)) {}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::acquire()
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!locations::makeUserFolder(folder)) {
        m_error = QStringLiteral("Cannot create the folder %1 for the lock file.").arg(folder);
        return false;
    }
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("Cannot open the lock file %1: %2")
                      .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why != EWOULDBLOCK)
            m_error = QStringLiteral("Cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(why)));
        return false;
    }
    m_fd = fd;
    return true;
}
