#include "shared/core/VersionInfo.h"

#include "shared/core/UserError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>

#include <array>

// Layout of the block the build embeds into each executable (all but the text is ASCII):
//   start mark (16 bytes) | text length, 8 decimal digits | text | SHA-1 of the text, 40 hex digits | end mark
// The text is UTF-8 lines "FileVersion=..." and "FileDescription=...".

namespace {

constexpr qsizetype kLengthDigits = 8;
constexpr qsizetype kDigestDigits = 40;

// The marks are kept scrambled here: in plain form they would appear in every program that links this
// reader, and the search would find the reader's own copy instead of the block.
constexpr unsigned char kScramble = 0x5A;
constexpr std::array<unsigned char, 16> kStartMarkScrambled = {
    '<' ^ kScramble, 'T' ^ kScramble, 'M' ^ kScramble, 'V' ^ kScramble, 'E' ^ kScramble, 'R' ^ kScramble,
    'S' ^ kScramble, 'I' ^ kScramble, 'O' ^ kScramble, 'N' ^ kScramble, 'I' ^ kScramble, 'N' ^ kScramble,
    'F' ^ kScramble, 'O' ^ kScramble, '1' ^ kScramble, '>' ^ kScramble};
constexpr std::array<unsigned char, 16> kEndMarkScrambled = {
    '<' ^ kScramble, '/' ^ kScramble, 'T' ^ kScramble, 'M' ^ kScramble, 'V' ^ kScramble, 'E' ^ kScramble,
    'R' ^ kScramble, 'S' ^ kScramble, 'I' ^ kScramble, 'O' ^ kScramble, 'N' ^ kScramble, 'I' ^ kScramble,
    'N' ^ kScramble, 'F' ^ kScramble, 'O' ^ kScramble, '>' ^ kScramble};

QByteArray unscramble(const std::array<unsigned char, 16>& scrambled)
{
    // volatile keeps the compiler from folding the plain mark back into the program's constants
    volatile unsigned char key = kScramble;
    QByteArray out(qsizetype(scrambled.size()), Qt::Uninitialized);
    for (size_t i = 0; i < scrambled.size(); ++i)
        out[qsizetype(i)] = static_cast<char>(scrambled[i] ^ key);
    return out;
}

const QString kFileVersion = QStringLiteral("FileVersion");
const QString kFileDescription = QStringLiteral("FileDescription");

[[noreturn]] void damaged(const QString& reason)
{
    throw UserError(QStringLiteral("AppInfo\n") + reason);
}

void readBlock(QByteArrayView data, VersionInfo& info)
{
    const QByteArray startMark = unscramble(kStartMarkScrambled);
    const QByteArray endMark = unscramble(kEndMarkScrambled);
    const qsizetype start = data.indexOf(startMark);
    if (start < 0)
        return;

    qsizetype pos = start + startMark.size();
    if (data.size() - pos < kLengthDigits)
        damaged(QStringLiteral("The version block is cut short."));
    bool ok = false;
    const qsizetype length = data.sliced(pos, kLengthDigits).toLongLong(&ok, 10);
    if (!ok || length < 0)
        damaged(QStringLiteral("The version block's length is not a number."));
    pos += kLengthDigits;
    if (data.size() - pos < length + kDigestDigits + endMark.size())
        damaged(QStringLiteral("The version block is cut short."));
    const QByteArrayView text = data.sliced(pos, length);
    pos += length;
    const QByteArrayView digest = data.sliced(pos, kDigestDigits);
    pos += kDigestDigits;
    if (data.sliced(pos, endMark.size()) != endMark)
        damaged(QStringLiteral("The version block has no end mark."));
    if (QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() != digest)
        damaged(QStringLiteral("The version block does not match its checksum."));

    QStringDecoder utf8(QStringConverter::Utf8);
    const QString decoded = utf8.decode(text);
    if (utf8.hasError())
        damaged(QStringLiteral("The version block's text is not UTF-8."));
    QString version;
    QString description;
    bool haveVersion = false;
    bool haveDescription = false;
    for (const QString& line : decoded.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            damaged(QStringLiteral("The version block holds a line without a name: \"%1\".").arg(line));
        const QString name = line.left(eq);
        if (name == kFileVersion) {
            version = line.mid(eq + 1);
            haveVersion = true;
        } else if (name == kFileDescription) {
            description = line.mid(eq + 1);
            haveDescription = true;
        }
    }
    // Fields are set only once the whole block has been read, so a damaged block changes nothing.
    if (haveVersion)
        info.fileVersion = version;
    if (haveDescription)
        info.fileDescription = description;
}

} // namespace

bool readVersionInfo(const QString& programFile, VersionInfo& info)
{
    QFile file(programFile);
    // A file that cannot be read counts as one without version information.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    if (file.size() == 0)
        return true;
    if (const uchar* mapped = file.map(0, file.size())) {
        readBlock(QByteArrayView(mapped, file.size()), info);
        return true;
    }
    const QByteArray data = file.readAll();
    readBlock(data, info);
    return true;
}

QByteArray makeVersionBlock(const QString& fileVersion, const QString& fileDescription)
{
    const QByteArray text = (kFileVersion + QLatin1Char('=') + fileVersion + QLatin1Char('\n') + kFileDescription +
                             QLatin1Char('=') + fileDescription + QLatin1Char('\n'))
                                .toUtf8();
    return unscramble(kStartMarkScrambled) + QByteArray::number(text.size()).rightJustified(kLengthDigits, '0') + text +
           QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex() + unscramble(kEndMarkScrambled);
}
