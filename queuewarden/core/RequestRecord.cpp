#include "queuewarden/core/RequestRecord.h"

#include "shared/core/Locations.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxRecordBytes = 256 * 1024;

QString systemError(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Flushes a folder's entries (a rename in it) to the disk.
bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QJsonObject toJson(const RequestRecord::Taken& taken)
{
    return QJsonObject{{QStringLiteral("host"), taken.where.host},
                       {QStringLiteral("library"), taken.where.library},
                       {QStringLiteral("queue"), taken.where.queue},
                       {QStringLiteral("entry"), taken.entry},
                       {QStringLiteral("reply"), taken.reply},
                       {QStringLiteral("taken"), taken.takenAt.toString(Qt::ISODateWithMs)}};
}

} // namespace

QString RequestRecord::userRecordPath()
{
    return locations::userStateDir() + QStringLiteral("/Queuewarden.request");
}

QString RequestRecord::fileFor(const QueueLocation& where) const
{
    // Host, library and queue are checked IBM i names before any entry is read: nothing in them leaves the folder.
    if (where.host.isEmpty() && where.library.isEmpty() && where.queue.isEmpty())
        return m_path;
    return m_path + QLatin1Char('.') + where.host.toLower() + QLatin1Char('.') + where.library + QLatin1Char('.') +
           where.queue;
}

QString RequestRecord::take(const QueueLocation& where, const QString& entry, const QDateTime& when)
{
    if (!enabled())
        return {};
    Taken taken{where, entry, QString(), when};
    m_current = taken;
    return write(taken);
}

QString RequestRecord::setReply(const QString& reply)
{
    if (!enabled() || !m_current)
        return {};
    m_current->reply = reply;
    return write(*m_current);
}

QString RequestRecord::clear()
{
    if (!enabled() || !m_current)
        return {};
    const QString file = fileFor(m_current->where);
    m_current.reset();
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        return systemError(QStringLiteral("Cannot remove the request record"), file);
    syncFolder(QFileInfo(file).absolutePath());
    return {};
}

QString RequestRecord::write(const Taken& taken)
{
    const QString path = fileFor(taken.where);
    const QString folder = QFileInfo(path).absolutePath();
    if (!locations::makeUserFolder(folder))
        return QStringLiteral("Cannot create the folder %1 for the request record.").arg(folder);
    const QByteArray data = QJsonDocument(toJson(taken)).toJson(QJsonDocument::Compact) + '\n';
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return systemError(QStringLiteral("Cannot write the request record"), temporary);
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == data.size() && ::fsync(fd) == 0;
    const QString failure =
        complete ? QString() : systemError(QStringLiteral("Cannot write the request record"), temporary);
    ::close(fd);
    if (!complete) {
        ::unlink(temporaryName.constData());
        return failure;
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString error = systemError(QStringLiteral("Cannot write the request record"), path);
        ::unlink(temporaryName.constData());
        return error;
    }
    if (!syncFolder(folder))
        return systemError(QStringLiteral("Cannot flush the folder of the request record"), folder);
    return {};
}

std::optional<RequestRecord::Taken> RequestRecord::load(const QueueLocation& where) const
{
    if (!enabled())
        return std::nullopt;
    QFile file(fileFor(where));
    if (!file.exists())
        return std::nullopt;
    Taken taken;
    taken.where = where;
    taken.entry = QStringLiteral("?");
    if (!file.open(QIODevice::ReadOnly))
        return taken;
    const QJsonObject json = QJsonDocument::fromJson(file.read(kMaxRecordBytes)).object();
    if (json.isEmpty())
        return taken;
    taken.entry = json.value(QStringLiteral("entry")).toString();
    taken.reply = json.value(QStringLiteral("reply")).toString();
    taken.takenAt = QDateTime::fromString(json.value(QStringLiteral("taken")).toString(), Qt::ISODateWithMs);
    return taken;
}
