#pragma once

#include <QByteArray>
#include <QString>

namespace ibmi {

// Text <-> the host's code page, an EBCDIC single-byte CCSID (default 37) through iconv ("IBM037", "IBM273",
// ...). With Length > 0 the bytes are exactly Length long: blank-padded (EBCDIC X'40') or cut. Characters the
// code page cannot hold become the EBCDIC substitute character X'3F'. With Strip (the default) FromBytes drops
// trailing blanks.
class StringConverter
{
public:
    static constexpr int kDefaultCodePage = 37;

    int Length() const { return m_length; }
    void setLength(int length);
    bool Strip() const { return m_strip; }
    void setStrip(bool strip) { m_strip = strip; }
    int CodePage() const { return m_codePage; }
    // Throws UserError, leaving the code page as it was, for a CCSID iconv cannot convert or one whose blank
    // is not X'40' (no EBCDIC code page: padding would be wrong).
    void setCodePage(int ccsid);

    QByteArray ToBytes(const QString& text) const;
    QString FromBytes(const QByteArray& bytes) const;

private:
    int m_length = 0; // 0: as long as the text
    bool m_strip = true;
    int m_codePage = kDefaultCodePage;
};

// A 4-byte big-endian binary integer, as host APIs take them.
class LongConverter
{
public:
    static constexpr int kLength = 4;
    int Length() const { return kLength; }

    QByteArray ToBytes(qint32 value) const;
    // Reads the first four bytes; throws UserError when there are fewer.
    qint32 FromBytes(const QByteArray& bytes) const;
};

} // namespace ibmi
