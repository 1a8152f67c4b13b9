#pragma once

#include <QDateTime>
#include <QString>

// The server's log on disk, so that it outlives the window: every line with its local time, in a file of the
// user's state folder. The file is kept to maxBytes: a line that would take it past that first turns the
// file into the one older generation ("<file>.1", replacing the one before), so both together never hold
// much more than twice maxBytes.
//
// It writes exactly the lines it is given (the window's, already masked): nothing here sees a password.
// The file and its folder are owner-only. Each line opens and closes the file, so a file that a user moved
// or deleted is simply made again.
class ServerLogFile
{
public:
    // The server runs for weeks with a few lines per request: some thousand requests fit.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    explicit ServerLogFile(QString path, qint64 maxBytes = kMaxBytes);

    const QString& path() const { return m_path; }
    QString olderPath() const { return m_path + QStringLiteral(".1"); }

    // Appends the line, stamped with when. A line holding line breaks becomes one stamped line per part.
    // Returns a notice for the window when the file has just stopped taking lines (said once, until a line
    // gets through again); empty otherwise.
    QString append(const QString& line, const QDateTime& when = QDateTime::currentDateTime());

private:
    bool write(const QByteArray& record, QString& error);

    QString m_path;
    qint64 m_maxBytes;
    bool m_failing = false;
};
