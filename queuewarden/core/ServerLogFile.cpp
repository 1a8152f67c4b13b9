#include "queuewarden/core/ServerLogFile.h"

#include "shared/core/Locations.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

namespace {

const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

ServerLogFile::ServerLogFile(QString path, qint64 maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

QString ServerLogFile::append(const QString& line, const QDateTime& when)
{
    const QString stamp = when.toString(kStampFormat) + QLatin1Char(' ');
    // Trailing line ends (a protocol reply's CR LF) are no part of the line.
    QString body = line;
    while (body.endsWith(QLatin1Char('\n')) || body.endsWith(QLatin1Char('\r')))
        body.chop(1);
    // "\r\n" stands first so that a CR LF pair counts as one break, not two with an empty line
    // between.
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
    QString text;
    for (const QString& part : body.split(kLineBreak))
        text += stamp + part + QLatin1Char('\n');

    QString error;
    if (write(text.toUtf8(), error)) {
        m_failing = false;
        return {};
    }
    if (m_failing)
        return {};
    m_failing = true;
    return QStringLiteral("The log file %1 cannot be written (%2): lines go to this window only until it can.")
        .arg(m_path, error);
}

bool ServerLogFile::write(const QByteArray& record, QString& error)
{
    if (!locations::makeUserFolder(QFileInfo(m_path).path())) {
        error = QStringLiteral("its folder cannot be made");
        return false;
    }
    const QFileInfo info(m_path);
    if (info.exists() && info.size() > 0 && info.size() + record.size() > m_maxBytes) {
        // Each rename() replaces the next generation in one step; the oldest goes.
        for (int generation = kOlderFiles - 1; generation >= 1; --generation) {
            const QByteArray older = QFile::encodeName(olderPath(generation));
            const QByteArray oldest = QFile::encodeName(olderPath(generation + 1));
            if (std::rename(older.constData(), oldest.constData()) != 0 && errno != ENOENT) {
                error = qt_error_string(errno);
                return false;
            }
        }
        const QByteArray from = QFile::encodeName(m_path);
        const QByteArray to = QFile::encodeName(olderPath());
        if (std::rename(from.constData(), to.constData()) != 0) {
            error = qt_error_string(errno);
            return false;
        }
    }
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.write(record) != record.size() || !file.flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}
