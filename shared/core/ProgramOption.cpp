#include "shared/core/ProgramOption.h"

#include "shared/core/VersionInfo.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace programoption {

namespace {

const QString kHelp = QStringLiteral("--help");
const QString kVersion = QStringLiteral("--version");
// The kernel's name for the running executable, links resolved (a /usr/bin link names the installed folder).
const QString kSelfExe = QStringLiteral("/proc/self/exe");

} // namespace

bool isProgramOption(const QString& word)
{
    return word == kHelp || word == kVersion;
}

Option find(const QStringList& words)
{
    for (const QString& word : words) {
        if (word == kHelp)
            return Option::Help;
        if (word == kVersion)
            return Option::Version;
    }
    return Option::None;
}

QString runningProgramDir()
{
    return QFileInfo(QFile::symLinkTarget(kSelfExe)).path();
}

QString versionLine(const QString& programName)
{
    VersionInfo info;
    info.fileVersion = QStringLiteral("unknown");
    try {
        readVersionInfo(kSelfExe, info);
    } catch (const std::exception&) {
        // A damaged block is a version nobody can tell either.
    }
    return programName + QLatin1Char(' ') + info.fileVersion;
}

int answer(const QString& text)
{
    const QByteArray bytes = (text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n')).toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace programoption
