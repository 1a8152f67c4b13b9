#pragma once

#include <QByteArray>
#include <QString>

namespace cwbx {

// Text <-> the host's code page, CCSID 37 (EBCDIC) through iconv "IBM037". With Length > 0 the bytes are
// exactly Length long: blank-padded (EBCDIC X'40') or cut. Characters CCSID 37 cannot hold become the
// EBCDIC substitute character X'3F'. With Strip (the default) FromBytes drops trailing blanks.
class StringConverter
{
public:
    int Length() const { return m_length; }
    void setLength(int length);
    bool Strip() const { return m_strip; }
    void setStrip(bool strip) { m_strip = strip; }
    int CodePage() const { return 37; }

    QByteArray ToBytes(const QString& text) const;
    QString FromBytes(const QByteArray& bytes) const;

private:
    int m_length = 0; // 0: as long as the text
    bool m_strip = true;
};

// A 4-byte big-endian binary integer, as host APIs take them.
class LongConverter
{
public:
    static constexpr int kLength = 4;
    int Length() const { return kLength; }

    QByteArray ToBytes(qint32 value) const;
    // Reads the first four bytes; throws HostError when there are fewer.
    qint32 FromBytes(const QByteArray& bytes) const;
};

} // namespace cwbx
