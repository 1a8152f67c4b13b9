#pragma once

#include <QDateTime>
#include <QString>

// The server's log on disk, so that it outlives the window: every line with its local time, in a file of the
// user's state folder. The file is kept to maxBytes: a line that would take it past that first turns the
// file into the newest older generation ("<file>.1"; "<file>.1" becomes "<file>.2" and so on, the oldest of
// kOlderFiles going), so that one chatty request never wipes the history, and all together never hold much
// more than (kOlderFiles + 1) times maxBytes.
//
// It writes exactly the lines it is given (the window's, already masked): nothing here sees a password.
// The file and its folder are owner-only. Each line opens and closes the file, so a file that a user moved
// or deleted is simply made again.
class ServerLogFile
{
public:
    // The server runs for weeks with a few lines per request: some thousand requests fit.
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    static constexpr int kOlderFiles = 5;

    explicit ServerLogFile(QString path, qint64 maxBytes = kMaxBytes);

    const QString& path() const { return m_path; }
    // The older generation n (1 the newest, up to kOlderFiles).
    QString olderPath(int generation = 1) const { return m_path + QLatin1Char('.') + QString::number(generation); }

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
