#include "queuewarden/core/ProcessGroup.h"

#include "shared/process/ProcessSetup.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace processgroup {

namespace {

constexpr int kFirstOwnDescriptor = 3;
// From linux/close_range.h, which older kernel headers lack.
constexpr unsigned kCloseRangeCloexec = 1U << 2;
// The highest descriptor to look at when the process has no limit on them.
constexpr rlim_t kUnlimitedDescriptorsScan = 65536;

void markDescriptorsCloseOnExec()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(kFirstOwnDescriptor), ~0U, kCloseRangeCloexec) == 0)
        return;
#endif
    // Kernels before 5.11: each descriptor up to the limit, which is as high as an open one can be.
    struct rlimit limit;
    const rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? limit.rlim_cur
                               : kUnlimitedDescriptorsScan;
    for (rlim_t fd = kFirstOwnDescriptor; fd < highest; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// Group and state of a process from /proc/<pid>/stat ("pid (comm) S ppid pgrp ..."); comm may hold
// blanks and parentheses, so the fields count from its last ")".
bool readStat(const QString& pid, qint64* group, char* state)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const qsizetype commEnd = line.lastIndexOf(')');
    if (commEnd < 0)
        return false;
    const QList<QByteArray> fields = line.mid(commEnd + 1).simplified().split(' ');
    if (fields.size() < 3 || fields[0].isEmpty())
        return false;
    *state = fields[0].at(0);
    bool ok = false;
    *group = fields[2].toLongLong(&ok);
    return ok;
}

} // namespace

void prepareChild()
{
    processsetup::restoreDefaultSignalsInChild();
    ::setpgid(0, 0);
    markDescriptorsCloseOnExec();
}

bool signalGroup(qint64 leader, int signo)
{
    if (leader <= 0)
        return false;
    if (::killpg(pid_t(leader), signo) == 0)
        return true;
    return ::kill(pid_t(leader), signo) == 0;
}

bool hasLiveMembers(qint64 leader)
{
    if (leader <= 0 || ::killpg(pid_t(leader), 0) != 0)
        return false;
    // Something of the group exists; zombies count for killpg, so look at each process. Orphans are reaped
    // by whoever adopts them, which in a container may be nobody.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool isProcess = false;
        pid.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        qint64 group = 0;
        char state = 0;
        if (readStat(pid, &group, &state) && group == leader && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

} // namespace processgroup
