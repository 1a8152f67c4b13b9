/*
 * Converts the host password between plain text and its stored forms: encoding packs one byte per
 * UTF-16 unit into Base64, decoding turns each decoded byte back into one unit, and a separate
 * function undoes the older position-based shift. The functions share no state and report no
 * errors, so a caller cannot tell a damaged value from a real password.
 */
#include "shared/core/Password.h"

#include <array>

namespace {

constexpr char16_t kUnrepresentable = u'?';

constexpr std::array<char, 64> kAlphabet = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
    'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
    's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// Six bits of one Base64 character. Characters outside the alphabet count as 0: the decoder never rejects.
unsigned sextet(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return 0;
}

} // namespace

QString encryptPassword(QString password)
{
    QByteArray bytes;
    bytes.reserve(password.size());
    for (const QChar c : std::as_const(password)) {
        const char16_t unit = c.unicode();
        // Units up to 0xFF keep their value, so "é" (0xE9) survives a round trip, while "€"
        // (0x20AC) reads back as "?".
        bytes.append(static_cast<char>(unit <= 0xFF ? unit : kUnrepresentable));
    }

    QString out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (qsizetype i = 0; i < bytes.size(); i += 3) {
        const qsizetype left = bytes.size() - i;
        // The unsigned casts keep bytes above 0x7F from sign-extending over the other bits of the
        // group. A lone "A" (0x41) gives 0x410000, hence sextets 16 and 16 and the result "QQ==".
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += QLatin1Char(kAlphabet[(group >> 18) & 0x3F]);
        out += QLatin1Char(kAlphabet[(group >> 12) & 0x3F]);
        out += left > 1 ? QLatin1Char(kAlphabet[(group >> 6) & 0x3F]) : QLatin1Char('=');
        out += left > 2 ? QLatin1Char(kAlphabet[group & 0x3F]) : QLatin1Char('=');
    }
    return out;
}

QString decryptPassword(QString encoded)
{
    // A trailing remainder of one to three characters is ignored.
    const qsizetype whole = encoded.size() / 4 * 4;
    QString out;
    out.reserve(whole / 4 * 3);
    for (qsizetype i = 0; i < whole; i += 4) {
        unsigned group = 0;
        for (qsizetype k = 0; k < 4; ++k)
            group = (group << 6) | sextet(encoded[i + k].unicode());
        out += QChar(static_cast<char16_t>((group >> 16) & 0xFF));
        out += QChar(static_cast<char16_t>((group >> 8) & 0xFF));
        out += QChar(static_cast<char16_t>(group & 0xFF));
    }
    // Padding counts only at the very end of the last decoded group.
    if (whole >= 4) {
        // "=" decodes as zero bits, so "QQ==" yields "A" and two NULs; the chop removes those
        // NULs.
        if (encoded[whole - 1] == u'=')
            out.chop(encoded[whole - 2] == u'=' ? 2 : 1);
    }
    return out;
}

QString decryptOldFormPassword(QString encoded, char16_t offset)
{
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        // char16_t arithmetic wraps modulo 65536, as the old form expects.
        const auto amount = static_cast<char16_t>(i + 1 + offset);
        // With offset 10 the first unit drops by 11, so "L" (76) becomes "A" (65); the second
        // drops by 12.
        encoded[i] = QChar(static_cast<char16_t>(encoded[i].unicode() - amount));
    }
    return encoded;
}
