/*
 * Reduces the configured entries to link-free paths once, at construction, and resolves each
 * requested program anew to look it up among them. An entry whose file does not exist at
 * construction is still listed by entries() but matches nothing.
 */
#include "queuewarden/core/ProgramAllowList.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}
} // namespace

ProgramAllowList::ProgramAllowList(const QStringList& entries, const QString& baseDir)
{
    const QDir base(baseDir);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry == QLatin1String("*")) {
            m_any = true;
            m_entries << entry;
            continue;
        }
        const QString path = QDir::cleanPath(base.absoluteFilePath(entry));
        m_entries << path;
        const QString resolved = canonical(path);
        if (!resolved.isEmpty())
            m_canonical << resolved;
    }
}

ProgramAllowList ProgramAllowList::fromSetting(const QString& value, const QString& serverDir)
{
    QStringList entries = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // SkipEmptyParts keeps blank parts: "; ;" leaves " ", which would suppress the default and
    // then be skipped by the constructor, allowing nothing.
    entries.removeIf([](const QString& e) { return e.trimmed().isEmpty(); });
    if (entries.isEmpty())
        entries << QLatin1String(kDefaultProgram);
    return ProgramAllowList(entries, serverDir);
}

bool ProgramAllowList::allows(const QString& program) const
{
    return m_any || !allowedFile(program).isEmpty();
}

QString ProgramAllowList::allowedFile(const QString& program) const
{
    const QString resolved = canonical(program);
    // A file that does not exist resolves to an empty path and is refused here even under "*".
    if (resolved.isEmpty() || !(m_any || m_canonical.contains(resolved)))
        return {};
    return resolved;
}
