/*
 * Scans procRoot afresh on each call and tests every numbered folder in it against programPath.
 * Two sources name a process, its exe link and the first word of its cmdline, so when one cannot
 * be read the other still decides. A process gone before its folder is read yields empty names and
 * is not counted.
 */
#include "queuewarden/core/Instances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The kernel marks the image of a replaced or deleted program file this way.
const QLatin1String kDeletedSuffix(" (deleted)");

QString imagePath(const QString& processDir)
{
    QString target = QFile::symLinkTarget(processDir + QLatin1String("/exe"));
    // "/opt/app (deleted)" becomes "/opt/app", so an instance whose file was replaced while it ran
    // still counts.
    if (target.endsWith(kDeletedSuffix))
        target.chop(kDeletedSuffix.size());
    return target;
}

// The first word of the command line: the name the program was started under.
QString startName(const QString& processDir)
{
    QFile file(processDir + QLatin1String("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.read(4096);
    // Without a NUL, as in a kernel thread's empty command line, left(-1) gives an empty name.
    return QString::fromLocal8Bit(data.left(data.indexOf('\0')));
}

bool sameName(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

int countInstances(const QString& programPath, const QString& procRoot)
{
    const QString ownName = QFileInfo(programPath).fileName();
    const QDir proc(procRoot);
    int count = 0;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QString dir = proc.filePath(entry);
        const QString image = imagePath(dir);
        const QString started = startName(dir);
        if (sameName(QFileInfo(image).fileName(), ownName) || sameName(image, programPath) ||
            sameName(QFileInfo(started).fileName(), ownName))
            ++count;
    }
    return count;
}
