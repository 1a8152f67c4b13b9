/*
 * Reads the TLS settings of a section and works out what a session to a given host must do. read
 * turns the mode's text into a Mode and the authority file's name into an absolute path, throwing
 * on a value it cannot use. forHost then combines the result with the history in tlshistory and
 * returns an adjusted copy, so one setting can serve several hosts. throwIfUnusable raises the
 * text stored in problem, for a setting that carries its failure as a value.
 */
#include "shared/core/TransportSecurity.h"

#include "shared/core/IniFile.h"
#include "shared/core/Locations.h"
#include "shared/core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Where a relative TLSCAFile is looked for: beside the settings file in use, and, for the user's own copy of
// the settings, beside the file it was copied from (the program's folder, the installed folder).
QString resolvedCaFile(const QString& caFile, const QString& settingsPath)
{
    const QFileInfo given(caFile);
    // An absolute caFile passes through QFileInfo unchanged, so the first return below serves that
    // case as well.
    const QString besideSettings = QFileInfo(QFileInfo(settingsPath).absoluteDir(), caFile).absoluteFilePath();
    if (given.isAbsolute() || QFileInfo::exists(besideSettings))
        return besideSettings;
    // Only the user's own copy of the settings has further folders to search; for another settings
    // file the path beside it is final, whether or not a file is there.
    if (QFileInfo(settingsPath).absoluteFilePath() != QFileInfo(userSettingsPath()).absoluteFilePath())
        return besideSettings;
    QStringList folders;
    // applicationDirPath needs an application object; without one only the installed folder is
    // searched.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    folders << locations::installDir();
    for (const QString& folder : std::as_const(folders)) {
        const QString candidate = QFileInfo(QDir(folder), caFile).absoluteFilePath();
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // Nothing was found: the path beside the settings is returned all the same, so that read's
    // error names the place where the file is expected.
    return besideSettings;
}

} // namespace

void TransportSecurity::throwIfUnusable() const
{
    if (!usable())
        throw TransportSecurityError(problem);
}

TransportSecurity TransportSecurity::forHost(const QString& host, tlshistory::Service service) const
{
    TransportSecurity effective = *this;
    // The history file is read only for a usable "offered" setting. Off stays off, required needs
    // no raising, and an unusable setting keeps its problem for throwIfUnusable.
    if (mode == Mode::Offered && usable() && tlshistory::shown(host, service)) {
        effective.mode = Mode::Required;
        effective.shownBefore = true;
    }
    return effective;
}

TransportSecurity TransportSecurity::read(const IniFile& ini, const QString& settingsPath)
{
    return read(ini, settingsPath, kTransferSection);
}

TransportSecurity TransportSecurity::read(const IniFile& ini, const QString& settingsPath, const QString& section)
{
    TransportSecurity security;
    security.section = section;
    const QString modeKey = QLatin1String(kModeKey);
    // A missing key reads as an empty string, which modeNamed takes as off; only a non-empty
    // unknown word reaches the throw.
    if (const std::optional<Mode> mode = modeNamed(ini.readString(section, modeKey, QString())))
        security.mode = *mode;
    else
        throw TransportSecurityError(
            QStringLiteral("The setting %1=%2 in section %3 of %4 is not valid: use off, offered or "
                           "required.")
                .arg(modeKey, ini.readString(section, modeKey, QString()).trimmed(), section,
                     QDir::toNativeSeparators(settingsPath)));

    const QString caFile = ini.readString(section, QLatin1String(kCaFileKey), QString()).trimmed();
    if (caFile.isEmpty())
        return security;
    security.caFile = resolvedCaFile(caFile, settingsPath);
    // With TLS off the file is not opened, so a missing authority file does not stop an
    // installation that works in clear.
    if (!security.used())
        return security;
    // Opening tests only that the file can be read; its content is not examined here.
    QFile file(security.caFile);
    if (!file.open(QIODevice::ReadOnly))
        throw TransportSecurityError(
            QStringLiteral("The certificate authority file %1 (setting %2 in section %3) cannot be read: "
                           "%4. Export the host's certificate authority as a PEM file and name it there.")
                .arg(QDir::toNativeSeparators(security.caFile), QLatin1String(kCaFileKey), section,
                     file.errorString()));
    return security;
}

QString TransportSecurity::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Off:
        return QStringLiteral("off");
    case Mode::Offered:
        return QStringLiteral("offered");
    case Mode::Required:
        return QStringLiteral("required");
    }
    return QString();
}

std::optional<TransportSecurity::Mode> TransportSecurity::modeNamed(const QString& value)
{
    const QString name = value.trimmed();
    if (name.isEmpty())
        return Mode::Off;
    // Compares with modeName's own words, so reading and printing a mode share one spelling: "
    // Required " gives Mode::Required, "on" gives none.
    for (const Mode mode : {Mode::Off, Mode::Offered, Mode::Required})
        if (name.compare(modeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    return std::nullopt;
}

QString TransportSecurity::requiredButNotOfferedAdvice() const
{
    return QStringLiteral("The setting %1=required (section %2) allows no sign-on in clear: the host must offer "
                          "TLS (a certificate assigned to its FTP server and its host servers), or the setting "
                          "must be changed.")
        .arg(QLatin1String(kModeKey), section);
}
