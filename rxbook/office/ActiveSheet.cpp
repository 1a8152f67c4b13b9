/*
 * Finds the zero-based index of the sheet a workbook opens on, by reading the file's bytes without
 * an office program. The leading bytes select the format: a zip package leads to its workbook XML,
 * a compound file to its workbook stream, and each reader counts the sheets and looks up the
 * active one. The low-level helpers return an empty optional for damaged or short input, and the
 * two format readers turn that into 0. A caller therefore cannot tell an unreadable file from one
 * that opens on its first sheet.
 */
#include "rxbook/office/ActiveSheet.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace activesheet {

namespace {

// Templates are a few hundred kB; anything far larger is not a template and is not read.
constexpr qint64 kMaxWorkbookBytes = 64LL * 1024 * 1024;
// xl/workbook.xml lists sheets and names, a few kB; a larger inflated size is refused (a zip bomb).
constexpr quint32 kMaxWorkbookXmlBytes = 16U * 1024 * 1024;

// Little-endian reads that fail, instead of reading past the end, on a short or damaged file.
std::optional<quint16> u16(const QByteArray& b, qint64 at)
{
    // A negative offset is refused as well. The lowest byte comes first: 3D 00 reads as 0x003D.
    if (at < 0 || at + 2 > b.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

std::optional<quint32> u32(const QByteArray& b, qint64 at)
{
    if (at < 0 || at + 4 > b.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    // Each byte is widened before it is shifted; as a plain int, a top byte of 0x80 or more would
    // not fit after a shift by 24.
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) | (static_cast<quint32>(p[2]) << 16) |
           (static_cast<quint32>(p[3]) << 24);
}

// ---- .xlsx: a zip package --------------------------------------------------------------------------------

constexpr quint32 kZipEndOfDirectory = 0x06054b50;
constexpr quint32 kZipDirectoryEntry = 0x02014b50;
constexpr quint32 kZipLocalHeader = 0x04034b50;
constexpr int kZipEndOfDirectorySize = 22;
constexpr int kZipMaxCommentSize = 0xFFFF;
// Fixed parts only. The names, extra fields and comments behind them vary, and their lengths are
// added from each record.
constexpr int kZipDirectoryEntrySize = 46;
constexpr int kZipLocalHeaderSize = 30;
// The two packing methods handled here; a member packed in another way counts as unreadable.
constexpr quint16 kZipStored = 0;
constexpr quint16 kZipDeflated = 8;

// Unpacks a whole member in one call into a buffer of the size the directory states. The size
// limit is checked before the buffer is allocated, since that number comes from the file.
std::optional<QByteArray> inflateRaw(const QByteArray& packed, quint32 expectedSize)
{
    if (expectedSize > kMaxWorkbookXmlBytes)
        return std::nullopt;
    QByteArray out(static_cast<qsizetype>(expectedSize), '\0');
    z_stream z{};
    // The negative window size selects raw deflate data, which is how zip members are stored,
    // without a zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    // Z_STREAM_END proves that the data was complete and fitted the buffer; the second test
    // refuses data that ends short of the stated size.
    if (result != Z_STREAM_END || produced != expectedSize)
        return std::nullopt;
    return out;
}

// One member of the package, by name; nothing when it is missing or cannot be read.
std::optional<QByteArray> zipMember(const QByteArray& zip, const QByteArray& name)
{
    // The end record is in the last 22 bytes plus at most a 64 kB comment.
    qint64 end = -1;
    const qint64 lowest = std::max<qint64>(0, zip.size() - kZipEndOfDirectorySize - kZipMaxCommentSize);
    // Searches backwards, so the signature nearest the end wins. In a 1000-byte file without a
    // comment the first position tried, 978, already matches. A file under 22 bytes gives a
    // negative start and the loop does not run.
    for (qint64 at = zip.size() - kZipEndOfDirectorySize; at >= lowest; --at)
        if (u32(zip, at) == kZipEndOfDirectory) {
            end = at;
            break;
        }
    if (end < 0)
        return std::nullopt;
    const auto entries = u16(zip, end + 10);
    const auto directory = u32(zip, end + 16);
    if (!entries || !directory)
        return std::nullopt;
    qint64 at = *directory;
    for (int i = 0; i < *entries; ++i) {
        // An entry beyond the end of the file reads as an empty optional, which also differs from
        // the signature, so a wrong entry count or offset stops here.
        if (u32(zip, at) != kZipDirectoryEntry)
            return std::nullopt;
        const auto method = u16(zip, at + 10);
        const auto packedSize = u32(zip, at + 20);
        const auto size = u32(zip, at + 24);
        const auto nameLength = u16(zip, at + 28);
        const auto extraLength = u16(zip, at + 30);
        const auto commentLength = u16(zip, at + 32);
        const auto local = u32(zip, at + 42);
        if (!method || !packedSize || !size || !nameLength || !extraLength || !commentLength || !local)
            return std::nullopt;
        // The sizes are taken from the directory, because a local header may leave them at zero
        // when the package was written as a stream.
        if (zip.mid(at + kZipDirectoryEntrySize, *nameLength) == name) {
            if (u32(zip, *local) != kZipLocalHeader)
                return std::nullopt;
            // The local header has its own name and extra lengths, and its extra field may differ
            // from the directory's. With a local header at 0, the 15-character name
            // "xl/workbook.xml" and no extra field, the data starts at 30 + 15 = 45.
            const auto localName = u16(zip, *local + 26);
            const auto localExtra = u16(zip, *local + 28);
            if (!localName || !localExtra)
                return std::nullopt;
            // Widened to 64 bits so that a large offset from the file cannot wrap around and pass
            // the range check below.
            const qint64 data = qint64(*local) + kZipLocalHeaderSize + *localName + *localExtra;
            if (data + qint64(*packedSize) > zip.size())
                return std::nullopt;
            const QByteArray packed = zip.mid(data, *packedSize);
            if (*method == kZipStored)
                return *packedSize == *size ? std::optional<QByteArray>(packed) : std::nullopt;
            if (*method == kZipDeflated)
                return inflateRaw(packed, *size);
            return std::nullopt;
        }
        at += kZipDirectoryEntrySize + *nameLength + *extraLength + *commentLength;
    }
    return std::nullopt;
}

int indexInXlsx(const QByteArray& zip)
{
    const std::optional<QByteArray> xml = zipMember(zip, QByteArrayLiteral("xl/workbook.xml"));
    if (!xml)
        return 0;
    QXmlStreamReader reader(*xml);
    // The index can be checked only after the whole document is read, because the window element
    // comes before the sheet list.
    int sheets = 0;
    std::optional<int> active;
    bool firstView = true;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("sheet")) {
            ++sheets;
        } else if (name == QLatin1String("workbookView") && firstView) {
            // Only the first window counts: it is the one the office shows.
            firstView = false;
            const QStringView tab = reader.attributes().value(QLatin1String("activeTab"));
            bool ok = false;
            // A missing or non-numeric activeTab leaves the index unset, and the result is then 0.
            // Later windows are not consulted instead.
            const int index = tab.toInt(&ok);
            if (ok)
                active = index;
        }
    }
    // With three sheets activeTab="2" gives 2; with two sheets the same value is out of range and
    // gives 0. Malformed XML also gives 0, even if an index was found before the error.
    if (reader.hasError() || !active || *active < 0 || *active >= sheets)
        return 0;
    return *active;
}

// ---- .xls: a compound file holding the BIFF workbook stream ----------------------------------------------

constexpr quint32 kCfbEndOfChain = 0xFFFFFFFE;
// Sector numbers above this are markers in the allocation table, not positions in the file.
constexpr quint32 kCfbLastRegularSector = 0xFFFFFFFA;
constexpr int kCfbHeaderSize = 512;
constexpr int kCfbHeaderDifatEntries = 109;
constexpr int kCfbDirectoryEntrySize = 128;
constexpr quint8 kCfbStreamEntry = 2;
constexpr quint8 kCfbRootEntry = 5;

constexpr quint16 kBiffBof = 0x0809;
constexpr quint16 kBiffEof = 0x000A;
constexpr quint16 kBiffWindow1 = 0x003D;
constexpr quint16 kBiffBoundSheet = 0x0085;
constexpr int kBiffRecordHeaderSize = 4;
constexpr int kWindow1TabOffset = 10; // itabCur: after the window's position, size and flags

// Reads one named stream out of a compound file. The header leads to the allocation table, the
// table links the sectors of each chain, and the directory chain names the streams. Object state
// is filled along the way, so readHeader() must succeed before any sector or chain is read.
class CompoundFile
{
public:
    explicit CompoundFile(const QByteArray& file) : m_file(file) {}

    // The stream of the given names (case-insensitive), whole; nothing when missing or damaged.
    std::optional<QByteArray> stream(const QStringList& names)
    {
        if (!readHeader())
            return std::nullopt;
        const std::optional<QByteArray> directory =
            chain(m_fat, m_firstDirectorySector, m_sectorSize, [this](quint32 s) { return sector(s); });
        if (!directory)
            return std::nullopt;
        std::optional<QByteArray> miniStream;
        // The first entry matching any of the names wins, in directory order and not in the order
        // of the names.
        for (qint64 at = 0; at + kCfbDirectoryEntrySize <= directory->size(); at += kCfbDirectoryEntrySize) {
            const QByteArray entry = directory->mid(at, kCfbDirectoryEntrySize);
            const quint8 type = static_cast<quint8>(entry.at(0x42));
            // These reads always have a value: the entry is exactly 128 bytes long and the last
            // read ends at byte 124.
            const quint32 start = *u32(entry, 0x74);
            const quint32 size = *u32(entry, 0x78);
            // The root comes first in the directory, so the place of the mini stream is known
            // before a small stream is met.
            if (type == kCfbRootEntry && at == 0) {
                m_miniStreamStart = start;
                m_miniStreamSize = size;
                continue;
            }
            if (type != kCfbStreamEntry || !names.contains(entryName(entry), Qt::CaseInsensitive))
                continue;
            // The size alone decides where a stream lives. With a cutoff of 4096, a stream of 4096
            // bytes uses regular sectors and one of 4095 uses the mini stream.
            if (size >= m_miniCutoff)
                return truncated(chain(m_fat, start, m_sectorSize, [this](quint32 s) { return sector(s); }), size);
            // A small stream lives in the mini stream, a chain of small sectors inside the root's stream.
            miniStream =
                truncated(chain(m_fat, m_miniStreamStart, m_sectorSize, [this](quint32 s) { return sector(s); }),
                          m_miniStreamSize);
            const std::optional<QByteArray> miniFatBytes =
                chain(m_fat, m_firstMiniFatSector, m_sectorSize, [this](quint32 s) { return sector(s); });
            if (!miniStream || !miniFatBytes)
                return std::nullopt;
            const std::vector<quint32> miniFat = entries(*miniFatBytes);
            const QByteArray& mini = *miniStream;
            // The start is now a number in the small table, and the same walk runs over pieces of
            // the mini stream. A piece past its end comes out short, and chain() refuses it.
            return truncated(chain(miniFat, start, m_miniSectorSize,
                                   [&](quint32 s) { return mini.mid(qint64(s) * m_miniSectorSize, m_miniSectorSize); }),
                             size);
        }
        return std::nullopt;
    }

private:
    bool readHeader()
    {
        static const QByteArray magic = QByteArray::fromHex("d0cf11e0a1b11ae1");
        if (m_file.size() < kCfbHeaderSize || !m_file.startsWith(magic))
            return false;
        // The size check above covers the unchecked reads in the header: the last of the 109 table
        // entries ends at 0x4C + 4 * 109 = 512.
        const quint16 sectorShift = *u16(m_file, 0x1E);
        const quint16 miniShift = *u16(m_file, 0x20);
        if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6)
            return false;
        // A shift of 9 gives sectors of 512 bytes, 12 gives 4096, and 6 gives small sectors of 64.
        m_sectorSize = 1 << sectorShift;
        m_miniSectorSize = 1 << miniShift;
        const quint32 fatSectors = *u32(m_file, 0x2C);
        // A table cannot have more sectors than the file holds; this bounds the lists built below
        // when the count is damaged.
        if (fatSectors > m_file.size() / m_sectorSize)
            return false;
        m_firstDirectorySector = *u32(m_file, 0x30);
        m_miniCutoff = *u32(m_file, 0x38);
        m_firstMiniFatSector = *u32(m_file, 0x3C);
        quint32 difatSector = *u32(m_file, 0x44);
        quint32 difatSectors = *u32(m_file, 0x48);

        // The sectors of the allocation table: 109 named in the header, the rest in a chain of DIFAT sectors.
        std::vector<quint32> fatSectorIds;
        for (int i = 0; i < kCfbHeaderDifatEntries && fatSectorIds.size() < fatSectors; ++i)
            fatSectorIds.push_back(*u32(m_file, 0x4C + 4 * i));
        // The last four bytes of such a sector name the next one, so a 512-byte sector holds 127
        // table entries and the link at byte 508.
        const quint32 perDifat = m_sectorSize / 4 - 1;
        while (fatSectorIds.size() < fatSectors && difatSectors-- > 0) {
            const QByteArray difat = sector(difatSector);
            if (difat.size() != m_sectorSize)
                return false;
            for (quint32 i = 0; i < perDifat && fatSectorIds.size() < fatSectors; ++i)
                fatSectorIds.push_back(*u32(difat, 4 * i));
            difatSector = *u32(difat, 4 * perDifat);
        }
        // Fewer sectors than announced means that the extra chain ended early, and a table with
        // gaps would misplace every later link.
        if (fatSectorIds.size() != fatSectors)
            return false;
        QByteArray fatBytes;
        for (const quint32 id : fatSectorIds) {
            const QByteArray s = sector(id);
            if (s.size() != m_sectorSize)
                return false;
            fatBytes += s;
        }
        m_fat = entries(fatBytes);
        return true;
    }

    QByteArray sector(quint32 id) const
    {
        if (id > kCfbLastRegularSector)
            return {};
        // The header takes the place of one sector, so sector 0 begins one sector size into the
        // file: at 512, or at 4096 with large sectors. An out-of-range sector gives an empty
        // array, which callers detect by its size.
        const qint64 at = (qint64(id) + 1) * m_sectorSize;
        return at + m_sectorSize <= m_file.size() ? m_file.mid(at, m_sectorSize) : QByteArray();
    }

    static std::vector<quint32> entries(const QByteArray& bytes)
    {
        std::vector<quint32> out;
        out.reserve(static_cast<size_t>(bytes.size() / 4));
        for (qint64 at = 0; at + 4 <= bytes.size(); at += 4)
            out.push_back(*u32(bytes, at));
        return out;
    }

    // The sectors of a chain, in order; nothing for a chain that leaves the table, loops or names a missing
    // sector. A chain is never longer than the table, which bounds the walk.
    template <typename Read>
    static std::optional<QByteArray> chain(const std::vector<quint32>& table, quint32 start, int size, Read read)
    {
        QByteArray out;
        quint32 id = start;
        // A start that is already the end marker gives empty bytes, not a failure. In a table of
        // 128 entries, a chain still going after 128 steps must be looping and is refused.
        for (size_t steps = 0; id != kCfbEndOfChain; ++steps) {
            if (id >= table.size() || steps >= table.size())
                return std::nullopt;
            const QByteArray s = read(id);
            if (s.size() != size)
                return std::nullopt;
            out += s;
            id = table[id];
        }
        return out;
    }

    // Chains deliver whole sectors, so the tail is cut off: 5000 bytes occupy ten sectors of 512,
    // or 5120 bytes. A chain shorter than the stated size is damaged and gives nothing.
    static std::optional<QByteArray> truncated(std::optional<QByteArray> bytes, quint32 size)
    {
        if (!bytes || bytes->size() < qint64(size))
            return std::nullopt;
        bytes->truncate(size);
        return bytes;
    }

    static QString entryName(const QByteArray& entry)
    {
        const quint16 bytes = *u16(entry, 0x40); // with the terminating zero
        // The name field holds 64 bytes of UTF-16. "Book" is stored with a length of 10 and gives
        // 10 / 2 - 1 = 4 characters; an invalid length gives an empty name, which matches no
        // stream.
        if (bytes < 2 || bytes > 64)
            return {};
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()), bytes / 2 - 1);
    }

    // Only a reference, so the caller's bytes must outlive this object.
    const QByteArray& m_file;
    int m_sectorSize = 512;
    int m_miniSectorSize = 64;
    quint32 m_firstDirectorySector = kCfbEndOfChain;
    quint32 m_firstMiniFatSector = kCfbEndOfChain;
    quint32 m_miniCutoff = 4096;
    quint32 m_miniStreamStart = kCfbEndOfChain;
    quint32 m_miniStreamSize = 0;
    std::vector<quint32> m_fat;
};

int indexInXls(const QByteArray& file)
{
    // "Workbook" in BIFF8 (Excel 97 and later), "Book" in the older BIFF5.
    CompoundFile compound(file);
    const std::optional<QByteArray> book = compound.stream({QStringLiteral("Workbook"), QStringLiteral("Book")});
    // An empty or one-byte stream reads as an empty optional, which also differs from the expected
    // first record.
    if (!book || u16(*book, 0) != kBiffBof)
        return 0;
    // The workbook's global part, up to its first end record, lists the sheets and holds the window record.
    int sheets = 0;
    std::optional<int> active;
    // Walks record by record. Each step moves on by at least the four header bytes, so the loop
    // ends at the end record or at the first record that does not fit, which gives 0.
    for (qint64 at = 0;;) {
        const auto type = u16(*book, at);
        const auto length = u16(*book, at + 2);
        if (!type || !length || at + kBiffRecordHeaderSize + *length > book->size())
            return 0;
        const qint64 data = at + kBiffRecordHeaderSize;
        if (*type == kBiffEof)
            break;
        // Only the first window record long enough counts. The index takes two bytes at offset 10,
        // so the record needs at least 12 bytes of data.
        if (*type == kBiffBoundSheet)
            ++sheets;
        else if (*type == kBiffWindow1 && !active && *length >= kWindow1TabOffset + 2)
            active = *u16(*book, data + kWindow1TabOffset);
        at = data + *length;
    }
    // The index is read as an unsigned number, so only the upper bound needs a check: with three
    // sheets, 2 is returned and 3 becomes 0.
    if (!active || *active >= sheets)
        return 0;
    return *active;
}

} // namespace

// The content decides the format, not the file name, so a workbook with the wrong extension is
// still read correctly. Other content gives 0.
int indexIn(const QByteArray& workbook)
{
    if (workbook.startsWith(QByteArrayLiteral("PK\x03\x04")))
        return indexInXlsx(workbook);
    if (workbook.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
        return indexInXls(workbook);
    return 0;
}

int indexInFile(const QString& path)
{
    QFile file(path);
    // The size is checked before reading, so an oversized file never gets loaded; like a file that
    // cannot be opened, it gives 0.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxWorkbookBytes)
        return 0;
    return indexIn(file.readAll());
}

} // namespace activesheet
