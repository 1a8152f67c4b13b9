#include "shared/core/StepTimes.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace steptimes {

namespace {

// Milliseconds since boot at which this process started: field 22 of /proc/self/stat, in clock ticks. The
// time before main() (loading the libraries) counts too.
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks; the fields count from after its closing parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int kStartTimeField = 22 - 3;
    if (fields.size() <= kStartTimeField)
        return -1;
    return fields.at(kStartTimeField).toDouble() * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double bootTimeMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString programName()
{
    return QCoreApplication::applicationName().isEmpty() ? QStringLiteral("program")
                                                         : QCoreApplication::applicationName();
}

// The kernel's high-water mark of this process's resident memory, in kB; -1 when it cannot be read.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

bool enabled()
{
    static const bool on = qEnvironmentVariable(kVariable) == QLatin1String("1");
    return on;
}

void mark(const QString& what)
{
    if (!enabled())
        return;
    static const double started = processStartMs();
    std::fprintf(stderr, "%s step: %.0f %s\n", qPrintable(programName()), started < 0 ? 0.0 : bootTimeMs() - started,
                 qPrintable(what));
    std::fflush(stderr);
}

void reportPeakMemory()
{
    if (!enabled())
        return;
    std::fprintf(stderr, "%s peak memory: %lld kB\n", qPrintable(programName()),
                 static_cast<long long>(peakResidentKiB()));
    std::fflush(stderr);
}

} // namespace steptimes
