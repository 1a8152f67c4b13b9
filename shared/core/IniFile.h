#pragma once

#include <QDate>
#include <QString>

// A settings file in INI form, read and written the way the Windows profile functions do it:
// section and key names without regard to case, no cache (every read sees the file as it is now),
// every write on disk when the call returns. Other sections, keys and comments are kept, and so are
// the file's line ends (CRLF or LF) and its mode. Text is Windows-1252 unless the file starts with a
// UTF-8 or UTF-16 byte order mark; a file that needs characters Windows-1252 lacks is written as UTF-8
// with a byte order mark.
//
// Opening an object neither creates nor reads the file. A missing file, section or key, and a value
// that does not read as its type, give the default. The first write creates the file owner-only (0600):
// it holds the host password. A write that fails throws UserError naming the file and the reason.
class IniFile
{
public:
    explicit IniFile(const QString& path);

    const QString& path() const { return m_path; }

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    void writeString(const QString& section, const QString& key, const QString& value);

    // Decimal, optionally signed; anything else reads as the default.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    void writeInteger(const QString& section, const QString& key, int value);

    // Stored as "1" / "0", read as an integer: any non-zero integer is true.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    void writeBool(const QString& section, const QString& key, bool value);

    // The date alone, in the user's short date format.
    QDate readDate(const QString& section, const QString& key, const QDate& defaultValue) const;
    void writeDate(const QString& section, const QString& key, const QDate& value);

private:
    QString m_path;
};
