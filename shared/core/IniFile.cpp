#include "shared/core/IniFile.h"

#include "shared/core/UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file created by the first write holds the password: only its owner may read it.
constexpr mode_t kNewFileMode = 0600;

// Two-digit years in a short date format are taken within this many years of today.
constexpr int kTwoDigitYearWindow = 50;

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the C1 control of
// the same value, as Windows itself reads them.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

enum class Encoding { Cp1252, Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };

QString decodeCp1252(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += QChar(u >= 0x80 && u <= 0x9F ? kCp1252High[u - 0x80] : char16_t(u));
    }
    return out;
}

// False when some character has no Windows-1252 byte.
bool encodeCp1252(const QString& text, QByteArray& out)
{
    out.clear();
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        const auto* found = std::find(kCp1252High.begin(), kCp1252High.end(), u);
        if (found == kCp1252High.end())
            return false;
        out += static_cast<char>(0x80 + (found - kCp1252High.begin()));
    }
    return true;
}

// The file as lines, with what is needed to write it back in its own style.
struct Document
{
    QStringList lines;
    QString lineEnd = QStringLiteral("\n");
    Encoding encoding = Encoding::Cp1252;
};

QString systemReason(int error)
{
    return qt_error_string(error);
}

[[noreturn]] void throwWriteError(const QString& path, const QString& reason)
{
    throw UserError(QStringLiteral("Cannot write the settings file %1: %2.\nCheck that the folder and the file "
                                   "may be written by this user.")
                        .arg(QDir::toNativeSeparators(path), reason));
}

Document parse(const QByteArray& bytes)
{
    Document doc;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::Utf8Bom;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16LeBom;
        text = QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        doc.encoding = Encoding::Utf16BeBom;
        text = QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    } else {
        // A file edited on Linux may be UTF-8 without a mark; Windows-1252 text with accents is almost never
        // valid UTF-8, so valid multi-byte UTF-8 is taken as such.
        bool ascii = true;
        for (const char b : bytes)
            ascii = ascii && static_cast<unsigned char>(b) < 0x80;
        if (!ascii) {
            QStringDecoder utf8(QStringConverter::Utf8);
            QString decoded = utf8.decode(bytes);
            if (!utf8.hasError()) {
                doc.encoding = Encoding::Utf8;
                text = decoded;
            }
        }
        if (doc.encoding == Encoding::Cp1252)
            text = decodeCp1252(bytes);
    }

    if (text.contains(QLatin1String("\r\n")))
        doc.lineEnd = QStringLiteral("\r\n");
    doc.lines = text.split(QLatin1Char('\n'));
    for (QString& line : doc.lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // The last line end leaves one empty piece behind.
    if (!doc.lines.isEmpty() && doc.lines.constLast().isEmpty())
        doc.lines.removeLast();
    return doc;
}

QByteArray serialize(Document& doc)
{
    const QString text = doc.lines.isEmpty() ? QString() : doc.lines.join(doc.lineEnd) + doc.lineEnd;
    switch (doc.encoding) {
    case Encoding::Cp1252: {
        QByteArray out;
        if (encodeCp1252(text, out))
            return out;
        // Windows-1252 cannot hold this text; UTF-8 with a mark keeps it and still reads on Windows.
        doc.encoding = Encoding::Utf8Bom;
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    }
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LeBom:
        return QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case Encoding::Utf16BeBom:
        return QByteArray("\xFE\xFF") + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    }
    return {};
}

// The name inside "[...]" when the line is a section header.
bool sectionHeader(const QString& line, QString& name)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
    return true;
}

// Key and value of a "key=value" line; blanks around both are not part of them.
bool keyLine(const QString& line, QString& key, QString& value)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    key = trimmed.left(eq).trimmed();
    value = trimmed.mid(eq + 1).trimmed();
    // A value in matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return true;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Line of the section header, or -1.
qsizetype findSection(const QStringList& lines, const QString& section)
{
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (sectionHeader(lines[i], name) && sameName(name, section))
            return i;
    }
    return -1;
}

// One past the last line of the section that starts at header.
qsizetype sectionEnd(const QStringList& lines, qsizetype header)
{
    QString name;
    qsizetype i = header + 1;
    while (i < lines.size() && !sectionHeader(lines[i], name))
        ++i;
    return i;
}

// Line of the key inside the section, or -1.
qsizetype findKey(const QStringList& lines, qsizetype header, const QString& key, QString* value)
{
    const qsizetype end = sectionEnd(lines, header);
    QString name;
    QString found;
    for (qsizetype i = header + 1; i < end; ++i) {
        if (keyLine(lines[i], name, found) && sameName(name, key)) {
            if (value)
                *value = found;
            return i;
        }
    }
    return -1;
}

// The value as it must be written so that it reads back unchanged: blanks at either end, or matching
// quotes around it, would otherwise be taken away by the reader.
QString storedForm(const QString& value)
{
    const bool blankEdge = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool quoted =
        value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front();
    return blankEdge || quoted ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

// Replaces the file by data in one step: a temporary file beside it, then a rename, so a reader never sees
// half a file. The file keeps its mode; a new one is owner-only.
void writeAtomically(const QString& path, const QByteArray& data)
{
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink())
        target = info.symLinkTarget();

    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat st
    {
    };
    mode_t mode = kNewFileMode;
    if (::stat(nativeTarget.constData(), &st) == 0)
        mode = st.st_mode & 07777;
    else if (errno != ENOENT)
        throwWriteError(path, systemReason(errno));

    QByteArray tempName = nativeTarget + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0)
        throwWriteError(path, systemReason(errno));

    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tempName.constData());
        throwWriteError(path, systemReason(error));
    };
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += n;
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        throwWriteError(path, systemReason(error));
    }
    if (::rename(tempName.constData(), nativeTarget.constData()) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        throwWriteError(path, systemReason(error));
    }
}

// The file as it is now; an empty document when it is missing or cannot be read.
Document readDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

} // namespace

IniFile::IniFile(const QString& path) : m_path(path) {}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Document doc = readDocument(m_path);
    const qsizetype header = findSection(doc.lines, section);
    if (header < 0)
        return defaultValue;
    QString value;
    return findKey(doc.lines, header, key, &value) < 0 ? defaultValue : value;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        throwWriteError(m_path, QStringLiteral("the value of \"%1\" holds a line break").arg(key));

    QFile existing(m_path);
    Document doc;
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throwWriteError(m_path, existing.errorString());
        doc = parse(existing.readAll());
        existing.close();
    }

    const QString line = key + QLatin1Char('=') + storedForm(value);
    const qsizetype header = findSection(doc.lines, section);
    if (header < 0) {
        if (!doc.lines.isEmpty() && !doc.lines.constLast().trimmed().isEmpty())
            doc.lines << QString();
        doc.lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
    } else {
        const qsizetype at = findKey(doc.lines, header, key, nullptr);
        if (at >= 0) {
            // The key keeps the spelling the file already has.
            QString name;
            QString old;
            keyLine(doc.lines[at], name, old);
            doc.lines[at] = name + QLatin1Char('=') + storedForm(value);
        } else {
            // New keys go after the section's last non-blank line, before the blank line between sections.
            qsizetype insertAt = sectionEnd(doc.lines, header);
            while (insertAt > header + 1 && doc.lines[insertAt - 1].trimmed().isEmpty())
                --insertAt;
            doc.lines.insert(insertAt, line);
        }
    }
    writeAtomically(m_path, serialize(doc));
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    const QString text = readString(section, key, QString());
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QDate IniFile::readDate(const QString& section, const QString& key, const QDate& defaultValue) const
{
    const QString text = readString(section, key, QString());
    if (text.isEmpty())
        return defaultValue;
    const QLocale locale = QLocale::system();
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QDate date = locale.toDate(text, format);
    if (!date.isValid())
        return defaultValue;
    // A two-digit year reads as 19yy; take the year nearest to today instead, or a date written today would
    // read back a century ago.
    if (format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"))) {
        const int thisYear = QDate::currentDate().year();
        int year = thisYear / 100 * 100 + date.year() % 100;
        if (year > thisYear + kTwoDigitYearWindow)
            year -= 100;
        else if (year <= thisYear - kTwoDigitYearWindow)
            year += 100;
        date = QDate(year, date.month(), date.day());
        if (!date.isValid())
            return defaultValue;
    }
    return date;
}

void IniFile::writeDate(const QString& section, const QString& key, const QDate& value)
{
    writeString(section, key, QLocale::system().toString(value, QLocale::ShortFormat));
}
