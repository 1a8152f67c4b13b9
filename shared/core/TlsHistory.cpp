/*
 * Remembers in a small text file which hosts have shown TLS for which service, one line per pair.
 * record adds a line, shown looks for it, and downgradeRefusal words the message for a session
 * that offers no TLS although the line exists. All three build the line with lineFor, so what is
 * written, searched and quoted to the user agrees. Nothing is cached: an edit of the file counts
 * from the next call.
 */
#include "shared/core/TlsHistory.h"

#include "shared/core/Locations.h"
#include "shared/core/TransportSecurity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace tlshistory {

namespace {

const QString kFileName = QStringLiteral("tls-hosts");

// The service comes first, then the host without surrounding blanks and in lower case: " HOSTA "
// with Service::Ftp becomes "ftp hosta".
QString lineFor(const QString& host, Service service)
{
    return serviceName(service) + QLatin1Char(' ') + host.trimmed().toLower();
}

// A file that cannot be opened, as before the first record, counts as empty. Blank lines are
// dropped, so they do not pile up when record writes the lines back.
QStringList readLines()
{
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

} // namespace

// These words are part of the file format: with another spelling, lines already written would no
// longer match.
QString serviceName(Service service)
{
    return service == Service::Database ? QStringLiteral("database") : QStringLiteral("ftp");
}

QString serviceWords(Service service)
{
    return service == Service::Database ? QStringLiteral("the database") : QStringLiteral("the FTP server");
}

QString fileName()
{
    return locations::userStateDir() + QLatin1Char('/') + kFileName;
}

bool shown(const QString& host, Service service)
{
    const QString wanted = lineFor(host, service);
    const QStringList lines = readLines();
    // The whole line is compared, so a host known for "ftp" is still unknown for "database".
    // Ignoring case lets a line typed by hand in capitals match too.
    for (const QString& line : lines)
        if (line.compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Returns early for a blank host and for a pair already listed, so repeated sessions neither
// rewrite the file nor add duplicates. Otherwise the whole file is replaced, and the failures
// noticed on the way are collected in problem for one message at the end.
void record(const QString& host, Service service)
{
    if (host.trimmed().isEmpty() || shown(host, service))
        return;
    const QString folder = locations::userStateDir();
    QString problem;
    if (!locations::makeUserFolder(folder)) {
        problem = QStringLiteral("the folder cannot be made");
    } else {
        // Another program of the user may write at the same moment: the later write keeps both only when it read
        // after the earlier one; a line lost so is written again at that host's next encrypted session.
        QStringList lines = readLines();
        lines << lineFor(host, service);
        QSaveFile file(fileName());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            problem = file.errorString();
        } else {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
            if (!file.commit())
                problem = file.errorString();
        }
    }
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("TLS: that %1 of host %2 showed TLS could not be recorded in %3: %4.")
                                    .arg(serviceWords(service), host, QDir::toNativeSeparators(fileName()), problem)));
}

// Quotes the line exactly as lineFor builds it, so the user can find it in the file and remove it.
QString downgradeRefusal(const QString& host, Service service)
{
    return QStringLiteral("TLS: %1 of host %2 offered TLS before, but this session offered none: someone may be in "
                          "between this workstation and the host, stripping TLS to read the password. Nothing was "
                          "signed on. If the host's TLS was really switched off, remove the line \"%3\" from %4 (the "
                          "workstation then trusts the next session in clear again), or set %5=required once the "
                          "host offers TLS again.")
        .arg(serviceWords(service), host, lineFor(host, service), QDir::toNativeSeparators(fileName()),
             QLatin1String(TransportSecurity::kModeKey));
}

} // namespace tlshistory
