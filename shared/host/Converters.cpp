/*
 * Turns text into bytes of an EBCDIC code page and back, and 32-bit integers into four big-endian
 * bytes and back. Text goes through UTF-8 and one shared iconv helper in both directions; what
 * cannot be converted is replaced there, so bad characters do not fail a conversion. Setting a
 * code page first converts a sample with it, because the padding and cutting count one byte for
 * one character.
 */
#include "shared/host/Converters.h"

#include "shared/core/UserError.h"

#include <QtEndian>

#include <cerrno>
#include <iconv.h>

namespace ibmi {

namespace {

constexpr char kEbcdicBlank = '\x40';
constexpr char kEbcdicSubstitute = '\x3f';

// iconv's name of a host CCSID: IBM037, IBM273, IBM1141.
QByteArray codeSetOf(int ccsid)
{
    // The padding never cuts: 37 becomes 037, while 1141 keeps its four digits.
    return QByteArrayLiteral("IBM") + QByteArray::number(ccsid).rightJustified(3, '0');
}

// One conversion with iconv; a character the target cannot hold becomes `substitute`
QByteArray convert(const QByteArray& input, const char* to, const char* from, const QByteArray& substitute)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw UserError(QStringLiteral("The code page conversion %1 -> %2 is not available (iconv).")
                            .arg(QLatin1String(from), QLatin1String(to)));
    QByteArray out;
    out.reserve(input.size() * 2 + 8);
    // iconv wants a writable pointer and moves it along; working on a copy leaves the caller's
    // bytes alone.
    QByteArray in = input;
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Appended before rc is looked at: iconv may have converted part of the input before it
        // stopped, and those bytes would be lost otherwise.
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one input character (a UTF-8 sequence when reading UTF-8)
            out.append(substitute);
            size_t skip = 1;
            // One lost character must give one substitute. U+3042 is E3 81 82 in UTF-8: the lead
            // byte E3 skips all three, where skipping one would leave 81 and 82 to fail again.
            if (qstrcmp(from, "UTF-8") == 0) {
                const auto lead = static_cast<unsigned char>(*inPtr);
                skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            }
            // A sequence cut off at the end of the input has fewer bytes than its lead byte
            // promises; without this bound the unsigned inLeft would wrap around.
            skip = qMin(skip, inLeft);
            inPtr += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

void StringConverter::setCodePage(int ccsid)
{
    if (ccsid <= 0)
        throw UserError(QStringLiteral("CCSID %1 is not a host code page.").arg(ccsid));
    const QByteArray codeSet = codeSetOf(ccsid);
    // A blank and an ideograph: X'40' and one byte in an EBCDIC single-byte code page; a mixed-byte one
    // (930, 939...) gives the ideograph in shift-out and shift-in, which padding and cutting would tear.
    QByteArray sample;
    try {
        sample =
            convert(QStringLiteral(" \u3042").toUtf8(), codeSet.constData(), "UTF-8", QByteArray(1, kEbcdicSubstitute));
    } catch (const UserError&) {
        throw UserError(QStringLiteral("CCSID %1 is not a code page this workstation can convert (iconv has no %2).")
                            .arg(ccsid)
                            .arg(QString::fromLatin1(codeSet)));
    }
    // IBM037 gives 40 3F and passes. An ASCII-based page such as IBM850 gives 20 for the blank and
    // is refused.
    if (sample.size() != 2 || sample.at(0) != kEbcdicBlank)
        throw UserError(QStringLiteral("CCSID %1 is no EBCDIC single-byte code page.").arg(ccsid));
    m_codePage = ccsid;
}

void StringConverter::setLength(int length)
{
    if (length < 0)
        throw UserError(QStringLiteral("String converter length %1 is negative.").arg(length));
    m_length = length;
}

QByteArray StringConverter::ToBytes(const QString& text) const
{
    QByteArray bytes =
        convert(text.toUtf8(), codeSetOf(m_codePage).constData(), "UTF-8", QByteArray(1, kEbcdicSubstitute));
    // With length 5, "ABC" in code page 37 becomes C1 C2 C3 40 40, and "ABCDEFG" keeps its first
    // five bytes.
    if (m_length > 0) {
        if (bytes.size() > m_length)
            bytes.truncate(m_length);
        else
            bytes.append(QByteArray(m_length - bytes.size(), kEbcdicBlank));
    }
    return bytes;
}

QString StringConverter::FromBytes(const QByteArray& bytes) const
{
    QByteArray input = bytes;
    if (m_length > 0 && input.size() > m_length)
        input.truncate(m_length);
    QString text =
        QString::fromUtf8(convert(input, "UTF-8", codeSetOf(m_codePage).constData(), QByteArrayLiteral("?")));
    // Runs after decoding, when the host's blank has become an ordinary one. Leading and inner
    // blanks stay; an all-blank field becomes an empty string.
    if (m_strip) {
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
    }
    return text;
}

QByteArray LongConverter::ToBytes(qint32 value) const
{
    QByteArray bytes(kLength, '\0');
    // Writes straight into the four bytes allocated above: 258 becomes 00 00 01 02 whatever the
    // workstation's own byte order.
    qToBigEndian(value, bytes.data());
    return bytes;
}

qint32 LongConverter::FromBytes(const QByteArray& bytes) const
{
    if (bytes.size() < kLength)
        throw UserError(QStringLiteral("A binary number needs %1 bytes, got %2.").arg(kLength).arg(bytes.size()));
    return qFromBigEndian<qint32>(bytes.constData());
}

} // namespace ibmi
