/*
 * Checks whether a spreadsheet file held in memory is whole, and takes single parts out of it. The
 * first bytes choose the path: a zip package has each listed part unpacked and compared with its
 * check sum, a compound file has its workbook stream put together from sectors and its records
 * walked, and other content passes unchecked. The two kinds of result read in opposite ways: an
 * empty optional text means that no damage was found, an empty optional byte array means that the
 * data could not be read. The readers go through bounds-checked number reads and size limits, so
 * that a damaged offset or length ends in a failure result. The path-based check applies its size
 * limit before it loads the file and then goes on as the in-memory check does.
 */
#include "rxbook/office/WorkbookFile.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace workbookfile {

namespace {

// Templates are a few hundred kB; anything far larger is not a template and is not read.
constexpr qint64 kMaxWorkbookBytes = 64LL * 1024 * 1024;
// What one part of a package, and all of them together, may inflate to: far more than any template holds,
// and a bound on a package made to inflate without end.
constexpr quint32 kMaxPartBytes = 256U * 1024 * 1024;
// The sum needs a limit of its own, because many parts can each stay under the limit for one part.
constexpr quint64 kMaxPackageBytes = 512ULL * 1024 * 1024;

// Little-endian reads that fail, instead of reading past the end, on a short or damaged file.
std::optional<quint16> u16(const QByteArray& b, qint64 at)
{
    if (at < 0 || at + 2 > b.size())
        return std::nullopt;
    // Read as unsigned: a plain char may be signed, and a byte from 0x80 up would then spread its
    // sign bit over the higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    // The low byte comes first: the bytes 09 08 give 0x0809.
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

std::optional<quint32> u32(const QByteArray& b, qint64 at)
{
    if (at < 0 || at + 4 > b.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    // Each byte is widened before it is shifted; a top byte of 0x80 or more, shifted by 24 as an
    // int, would not fit.
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) | (static_cast<quint32>(p[2]) << 16) |
           (static_cast<quint32>(p[3]) << 24);
}

const QByteArray kZipMagic = QByteArrayLiteral("PK\x03\x04");
const QByteArray kCompoundMagic = QByteArray::fromHex("d0cf11e0a1b11ae1");

// ---- zip packages -----------------------------------------------------------------------------------------

constexpr quint32 kZipEndOfDirectory = 0x06054b50;
constexpr quint32 kZipDirectoryEntry = 0x02014b50;
constexpr quint32 kZipLocalHeader = 0x04034b50;
constexpr int kZipEndOfDirectorySize = 22;
// The comment's length is a 16-bit field, so the end record cannot lie further from the end of the
// file than this plus its own 22 bytes.
constexpr int kZipMaxCommentSize = 0xFFFF;
constexpr int kZipDirectoryEntrySize = 46;
constexpr int kZipLocalHeaderSize = 30;
constexpr quint16 kZipStored = 0;
constexpr quint16 kZipDeflated = 8;
constexpr quint16 kZipEncryptedFlag = 0x0001;
// A 32-bit field filled with ones says that the real value stands in a zip64 extra field.
constexpr quint32 kZip64Marker = 0xFFFFFFFF;

// Unpacks in a single call into a buffer of exactly the size that the directory claims. Output
// that is longer or shorter than the claim counts as a failure, as does a stream without an end.
std::optional<QByteArray> inflateRaw(const QByteArray& packed, quint32 expectedSize)
{
    // Checked before the allocation below, because zipMember comes here without the limits that
    // damageInZip applies.
    if (expectedSize > kMaxPartBytes)
        return std::nullopt;
    QByteArray out(static_cast<qsizetype>(expectedSize), '\0');
    z_stream z{};
    // Negative window bits select raw deflate data: a zip entry carries no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // zlib declares its input pointer without const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    // Released before the result is judged, so that the failure path frees the zlib state too.
    inflateEnd(&z);
    if (result != Z_STREAM_END || produced != expectedSize)
        return std::nullopt;
    return out;
}

// One entry of the zip's central directory.
struct ZipEntry
{
    QByteArray name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 localHeader = 0;
};

// The central directory; nothing when its end record or an entry cannot be read (a file cut short).
std::optional<std::vector<ZipEntry>> zipDirectory(const QByteArray& zip)
{
    // The end record is in the last 22 bytes plus at most a 64 kB comment.
    qint64 end = -1;
    // For a file of 200000 bytes the search runs from 199978 down to 134443. A file shorter than
    // 22 bytes makes the start negative, so the loop does not run and no end record is found.
    const qint64 lowest = std::max<qint64>(0, zip.size() - kZipEndOfDirectorySize - kZipMaxCommentSize);
    for (qint64 at = zip.size() - kZipEndOfDirectorySize; at >= lowest; --at)
        if (u32(zip, at) == kZipEndOfDirectory) {
            end = at;
            break;
        }
    if (end < 0)
        return std::nullopt;
    // Offset 10 holds the number of entries and offset 16 the directory's position, counted from
    // the start of the file.
    const auto count = u16(zip, end + 10);
    const auto directory = u32(zip, end + 16);
    if (!count || !directory)
        return std::nullopt;
    std::vector<ZipEntry> entries;
    qint64 at = *directory;
    for (int i = 0; i < *count; ++i) {
        // A read past the end gives an empty optional, which is unequal to the signature, so this
        // one test covers both a wrong and a missing entry.
        if (u32(zip, at) != kZipDirectoryEntry)
            return std::nullopt;
        const auto flags = u16(zip, at + 8);
        const auto method = u16(zip, at + 10);
        const auto crc = u32(zip, at + 16);
        const auto packedSize = u32(zip, at + 20);
        const auto size = u32(zip, at + 24);
        const auto nameLength = u16(zip, at + 28);
        const auto extraLength = u16(zip, at + 30);
        const auto commentLength = u16(zip, at + 32);
        const auto local = u32(zip, at + 42);
        // The name must fit whole, because mid() would hand back a shortened name without
        // complaint.
        if (!flags || !method || !crc || !packedSize || !size || !nameLength || !extraLength || !commentLength ||
            !local || at + kZipDirectoryEntrySize + *nameLength > zip.size())
            return std::nullopt;
        // Filled in by position, so this order must stay the same as that of the fields in
        // ZipEntry.
        entries.push_back(
            {zip.mid(at + kZipDirectoryEntrySize, *nameLength), *flags, *method, *crc, *packedSize, *size, *local});
        // The extra field and the comment are skipped unread; if their lengths are wrong, the next
        // entry's signature does not match.
        at += kZipDirectoryEntrySize + *nameLength + *extraLength + *commentLength;
    }
    return entries;
}

// The packed bytes of an entry, located through its local header.
std::optional<QByteArray> packedData(const QByteArray& zip, const ZipEntry& entry)
{
    if (u32(zip, entry.localHeader) != kZipLocalHeader)
        return std::nullopt;
    // The name and extra lengths are read again here, because the local extra field may differ in
    // length from the directory's. The packed size still comes from the directory: a program that
    // writes in one pass may leave it zero in the local header.
    const auto localName = u16(zip, qint64(entry.localHeader) + 26);
    const auto localExtra = u16(zip, qint64(entry.localHeader) + 28);
    if (!localName || !localExtra)
        return std::nullopt;
    // Summed in 64 bits so that a large offset cannot wrap. A header at 0 with a 19-byte name and
    // no extra field puts the data at 30 + 19 = 49.
    const qint64 data = qint64(entry.localHeader) + kZipLocalHeaderSize + *localName + *localExtra;
    if (data + qint64(entry.packedSize) > zip.size())
        return std::nullopt;
    return zip.mid(data, entry.packedSize);
}

// Gives the entry's content at its claimed size, or nothing. The check sum is not compared here;
// damageInZip does that.
std::optional<QByteArray> unpacked(const QByteArray& zip, const ZipEntry& entry)
{
    const std::optional<QByteArray> packed = packedData(zip, entry);
    if (!packed)
        return std::nullopt;
    if (entry.method == kZipStored)
        return entry.packedSize == entry.size ? packed : std::nullopt;
    if (entry.method == kZipDeflated)
        return inflateRaw(*packed, entry.size);
    return std::nullopt;
}

bool isXmlPart(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    // The .rels parts, which link the parts of a package to one another, are XML as well.
    return lower.endsWith(".xml") || lower.endsWith(".rels");
}

// Goes through the entries in directory order and reports the first damage it meets, so a later
// part is not looked at once one has failed.
std::optional<QString> damageInZip(const QByteArray& zip)
{
    const std::optional<std::vector<ZipEntry>> entries = zipDirectory(zip);
    if (!entries)
        return QStringLiteral("its table of contents is missing or damaged (the file is cut short or damaged)");
    quint64 total = 0;
    for (const ZipEntry& entry : *entries) {
        const QString part = QString::fromUtf8(entry.name);
        // Not a workbook's package; the office decides what it is.
        if (entry.flags & kZipEncryptedFlag)
            return std::nullopt;
        // The real sizes or position of such an entry are not read here, so it is passed over
        // without a check.
        if (entry.size == kZip64Marker || entry.packedSize == kZip64Marker || entry.localHeader == kZip64Marker)
            continue;
        // An entry for a folder has no content to check.
        if (entry.name.endsWith('/') && entry.size == 0)
            continue;
        // Added up from the claimed sizes before anything is unpacked. With three parts of 200 MB,
        // the third brings the sum to 600 MB and is refused, although each alone is under the
        // limit.
        total += entry.size;
        if (entry.size > kMaxPartBytes || total > kMaxPackageBytes)
            return QStringLiteral("the part %1 claims %2 MB, far more than a workbook holds")
                .arg(part)
                .arg(entry.size / (1024 * 1024));
        // Tested before unpacking, so that an unknown method gets its own message and not the one
        // for a damaged part.
        if (entry.method != kZipStored && entry.method != kZipDeflated)
            return QStringLiteral("the part %1 is packed in a way no spreadsheet program writes").arg(part);
        const std::optional<QByteArray> data = unpacked(zip, entry);
        if (!data)
            return QStringLiteral("the part %1 cannot be unpacked (the file is cut short or damaged)").arg(part);
        const quint32 crc =
            static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(data->constData()), uInt(data->size())));
        if (crc != entry.crc)
            return QStringLiteral("the part %1 is damaged (its check sum does not match)").arg(part);
        // A matching check sum only shows that the bytes are those that were packed; parsing also
        // finds XML that was already broken by then.
        if (isXmlPart(entry.name)) {
            QXmlStreamReader reader(*data);
            // atEnd() also becomes true on an error, so the loop ends on broken XML and hasError()
            // tells the two cases apart.
            while (!reader.atEnd())
                reader.readNext();
            if (reader.hasError())
                return QStringLiteral("the part %1 is damaged (%2 at line %3)")
                    .arg(part, reader.errorString())
                    .arg(reader.lineNumber());
        }
    }
    return std::nullopt;
}

// ---- compound files ---------------------------------------------------------------------------------------

constexpr quint32 kCfbEndOfChain = 0xFFFFFFFE;
// Numbers above this are markers, such as end of chain or free, and not places in the file.
constexpr quint32 kCfbLastRegularSector = 0xFFFFFFFA;
constexpr int kCfbHeaderSize = 512;
constexpr int kCfbHeaderDifatEntries = 109;
constexpr int kCfbDirectoryEntrySize = 128;
constexpr quint8 kCfbStreamEntry = 2;
constexpr quint8 kCfbRootEntry = 5;

// Reads streams from a compound file, which is laid out like a small file system: the allocation
// table links sectors into chains, and the directory names the first sector of each stream. Header
// and directory are read on first use and then kept. The object refers to the caller's bytes
// without copying them, so they must outlive it.
class CompoundFile
{
public:
    explicit CompoundFile(const QByteArray& file) : m_file(file) {}

    // The header has to come first: it supplies the sector size and the allocation table that the
    // directory's chain is followed with. After a success, further calls return at once.
    bool readable() { return readHeader() && readDirectory(); }

    // The stream of the given names (case-insensitive), whole; nothing when missing or damaged.
    std::optional<QByteArray> stream(const QStringList& names)
    {
        if (!readable())
            return std::nullopt;
        // The directory is walked as a flat list and its tree links are ignored, so a stream is
        // found in whichever storage it lies, and the first match in directory order is taken.
        for (qint64 at = 0; at + kCfbDirectoryEntrySize <= m_directory.size(); at += kCfbDirectoryEntrySize) {
            const QByteArray entry = m_directory.mid(at, kCfbDirectoryEntrySize);
            const quint8 type = static_cast<quint8>(entry.at(0x42));
            if (type != kCfbStreamEntry || !names.contains(entryName(entry), Qt::CaseInsensitive))
                continue;
            // The offsets lie inside the 128-byte entry cut out above, so these reads always have
            // a value.
            return streamAt(*u32(entry, 0x74), *u32(entry, 0x78));
        }
        return std::nullopt;
    }

    // Whether the directory lists a stream of one of the names.
    bool hasStream(const QStringList& names)
    {
        if (!readable())
            return false;
        for (qint64 at = 0; at + kCfbDirectoryEntrySize <= m_directory.size(); at += kCfbDirectoryEntrySize) {
            const QByteArray entry = m_directory.mid(at, kCfbDirectoryEntrySize);
            if (static_cast<quint8>(entry.at(0x42)) == kCfbStreamEntry &&
                names.contains(entryName(entry), Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

private:
    std::optional<QByteArray> streamAt(quint32 start, quint32 size)
    {
        // With the usual cutoff of 4096, a stream of 4096 bytes has sectors of its own and one of
        // 4095 bytes lies in the mini stream.
        if (size >= m_miniCutoff)
            return truncated(chain(m_fat, start, m_sectorSize, [this](quint32 s) { return sector(s); }), size);
        // A small stream lives in the mini stream, a chain of small sectors inside the root's stream.
        const std::optional<QByteArray> miniStream = truncated(
            chain(m_fat, m_miniStreamStart, m_sectorSize, [this](quint32 s) { return sector(s); }), m_miniStreamSize);
        const std::optional<QByteArray> miniFatBytes =
            chain(m_fat, m_firstMiniFatSector, m_sectorSize, [this](quint32 s) { return sector(s); });
        if (!miniStream || !miniFatBytes)
            return std::nullopt;
        const std::vector<quint32> miniFat = entries(*miniFatBytes);
        const QByteArray& mini = *miniStream;
        // Small sector 10 begins at byte 640 of the mini stream. Past the end, mid() gives fewer
        // than 64 bytes, which chain() takes as a missing sector.
        return truncated(chain(miniFat, start, m_miniSectorSize,
                               [&](quint32 s) { return mini.mid(qint64(s) * m_miniSectorSize, m_miniSectorSize); }),
                         size);
    }

    bool readDirectory()
    {
        if (m_directoryRead)
            return true;
        const std::optional<QByteArray> directory =
            chain(m_fat, m_firstDirectorySector, m_sectorSize, [this](quint32 s) { return sector(s); });
        // The chain is the only measure of the directory's length; at least the first entry must
        // be there.
        if (!directory || directory->size() < kCfbDirectoryEntrySize)
            return false;
        m_directory = *directory;
        // The root entry comes first, and its start and size describe the mini stream and not a
        // stream of its own.
        if (static_cast<quint8>(m_directory.at(0x42)) == kCfbRootEntry) {
            m_miniStreamStart = *u32(m_directory, 0x74);
            m_miniStreamSize = *u32(m_directory, 0x78);
        }
        m_directoryRead = true;
        return true;
    }

    bool readHeader()
    {
        if (m_headerRead)
            return true;
        if (m_file.size() < kCfbHeaderSize || !m_file.startsWith(kCompoundMagic))
            return false;
        const quint16 sectorShift = *u16(m_file, 0x1E);
        const quint16 miniShift = *u16(m_file, 0x20);
        // The shifts are limited to sectors of 512 or 4096 bytes and small sectors of 64, so the
        // sizes computed from them below stay in range.
        if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6)
            return false;
        m_sectorSize = 1 << sectorShift;
        m_miniSectorSize = 1 << miniShift;
        const quint32 fatSectors = *u32(m_file, 0x2C);
        // The table cannot have more sectors than the file, so a damaged count is refused before
        // it drives the loops below.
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
        // The last number in a DIFAT sector links to the next one: a 512-byte sector holds 127
        // table sectors and, at byte 508, the link.
        const quint32 perDifat = m_sectorSize / 4 - 1;
        // Counting down the header's number of DIFAT sectors ends the walk even if the links form
        // a loop.
        while (fatSectorIds.size() < fatSectors && difatSectors-- > 0) {
            const QByteArray difat = sector(difatSector);
            if (difat.size() != m_sectorSize)
                return false;
            for (quint32 i = 0; i < perDifat && fatSectorIds.size() < fatSectors; ++i)
                fatSectorIds.push_back(*u32(difat, 4 * i));
            difatSector = *u32(difat, 4 * perDifat);
        }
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
        // Set only after the whole table has been read, so a header that failed part of the way is
        // not taken for a good one.
        m_headerRead = true;
        return true;
    }

    // Gives a whole sector or an empty array; callers recognise a failure by comparing the size.
    QByteArray sector(quint32 id) const
    {
        if (id > kCfbLastRegularSector)
            return {};
        // The header takes up the place of one sector, so sector 0 begins at byte 512, or at 4096
        // with large sectors.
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
        for (size_t steps = 0; id != kCfbEndOfChain; ++steps) {
            // The first test also catches markers other than end of chain, which are larger than
            // any table index. The second stops a loop such as 5, 6, 5: with a table of 128
            // entries, the walk gives up after 128 sectors.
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

    // Cuts the padding off the last sector. A stream of 5000 bytes fills ten sectors of 512, and
    // the 5120 bytes are cut to 5000; a chain shorter than the stated size counts as damage.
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
        if (bytes < 2 || bytes > 64)
            return {};
        // The length is in bytes and includes the terminating zero: "Workbook" is stored with 18,
        // which gives 18 / 2 - 1 = 8 characters.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()), bytes / 2 - 1);
    }

    const QByteArray& m_file;
    bool m_headerRead = false;
    bool m_directoryRead = false;
    int m_sectorSize = 512;
    int m_miniSectorSize = 64;
    quint32 m_firstDirectorySector = kCfbEndOfChain;
    quint32 m_firstMiniFatSector = kCfbEndOfChain;
    quint32 m_miniCutoff = 4096;
    // These stay as they are when the first directory entry is not a root; the mini stream is then
    // empty, and a small stream with any content cannot be read.
    quint32 m_miniStreamStart = kCfbEndOfChain;
    quint32 m_miniStreamSize = 0;
    std::vector<quint32> m_fat;
    QByteArray m_directory;
};

// Excel 97 and later name the stream "Workbook", earlier versions "Book".
const QStringList kBiffStreams{QStringLiteral("Workbook"), QStringLiteral("Book")};
// An encrypted .xlsx: the package, encrypted, and how it was encrypted.
const QStringList kEncryptedPackage{QStringLiteral("EncryptedPackage")};
const QStringList kEncryptionInfo{QStringLiteral("EncryptionInfo")};

constexpr quint16 kBiffBof = 0x0809;
constexpr quint16 kBiffEof = 0x000A;
constexpr quint16 kBiffBoundSheet = 0x0085;
constexpr int kBiffRecordHeaderSize = 4;
// The kinds of sheet record whose sheet has records of its own in the stream: worksheet, macro sheet, chart.
constexpr quint8 kBiffSheetWithRecords[] = {0, 1, 2};

// The records of the workbook stream: each fits the stream, every sheet the globals list starts at a
// beginning-of-file record and every part that begins also ends. After the last sheet's end, a stream may
// be padded.
std::optional<QString> damageInBiff(const QByteArray& book)
{
    if (u16(book, 0) != kBiffBof)
        return QStringLiteral("its workbook stream does not begin as a workbook does");
    // Where the globals say the sheets start, against where outermost parts were really found. The
    // two are compared after the walk, because the list comes before the sheets themselves.
    std::vector<qint64> sheetStarts;
    std::vector<qint64> bofs;
    qint64 lastSheet = 0;
    // Parts nest, as a chart embedded in a worksheet has a beginning and an end of its own.
    int depth = 0;
    qint64 at = 0;
    while (at < book.size()) {
        const auto type = u16(book, at);
        const auto length = u16(book, at + 2);
        // Every pass moves on by at least the four header bytes, so the walk ends even with
        // records of length zero.
        if (!type || !length || at + kBiffRecordHeaderSize + *length > book.size())
            return QStringLiteral("its workbook stream ends inside a record (the file is cut short or damaged)");
        const qint64 data = at + kBiffRecordHeaderSize;
        if (*type == kBiffBof) {
            // Only outermost beginnings are kept, since a sheet does not start inside another
            // part.
            if (depth == 0)
                bofs.push_back(at);
            ++depth;
        } else if (*type == kBiffEof) {
            if (--depth < 0)
                return QStringLiteral("its workbook stream ends a part it never began");
            // The globals are an outermost part too, so three listed sheets need four beginnings.
            // The position test makes sure that the part ending here is not one before the last
            // listed sheet.
            if (depth == 0 && at >= lastSheet && bofs.size() > sheetStarts.size())
                break; // the rest is padding
        } else if (*type == kBiffBoundSheet && depth == 1 && bofs.size() == 1 && *length >= 6) {
            const quint8 kind = static_cast<quint8>(book.at(data + 5));
            if (std::find(std::begin(kBiffSheetWithRecords), std::end(kBiffSheetWithRecords), kind) !=
                std::end(kBiffSheetWithRecords)) {
                sheetStarts.push_back(*u32(book, data));
                lastSheet = std::max<qint64>(lastSheet, *u32(book, data));
            }
        }
        at = data + *length;
    }
    // Catches a file cut exactly between two records, where each record read so far was whole.
    if (depth != 0)
        return QStringLiteral("a sheet of its workbook stream has no end (the file is cut short or damaged)");
    // The number in the message counts only the sheets kept in the list above, so kinds without
    // records of their own are left out of it.
    for (size_t i = 0; i < sheetStarts.size(); ++i)
        if (std::find(bofs.begin(), bofs.end(), sheetStarts[i]) == bofs.end())
            return QStringLiteral("sheet %1 is not where the workbook says it is (the file is damaged)").arg(i + 1);
    return std::nullopt;
}

std::optional<QString> damageInCompound(const QByteArray& file)
{
    CompoundFile compound(file);
    if (!compound.readable())
        return QStringLiteral("its table of contents is missing or damaged (the file is cut short or damaged)");
    // Asking for the name first separates a stream that is listed but broken, which is damage,
    // from one that is absent, which only means another sort of document.
    if (compound.hasStream(kBiffStreams)) {
        const std::optional<QByteArray> book = compound.stream(kBiffStreams);
        if (!book)
            return QStringLiteral("its workbook stream cannot be read whole (the file is cut short or damaged)");
        return damageInBiff(*book);
    }
    if (compound.hasStream(kEncryptedPackage)) {
        // The streams are read only to see that their chains are whole; nothing is decrypted and
        // the content is dropped.
        if (!compound.stream(kEncryptedPackage) || !compound.stream(kEncryptionInfo))
            return QStringLiteral("its encrypted workbook cannot be read whole (the file is cut short or damaged)");
        return std::nullopt;
    }
    // Some other document in a compound file; the office says what it is.
    return std::nullopt;
}

} // namespace

// Goes by the first bytes and not by a file name. An empty or very short file matches neither
// signature and is Other.
Container containerOf(const QByteArray& file)
{
    if (file.startsWith(kZipMagic))
        return Container::Zip;
    if (file.startsWith(kCompoundMagic))
        return Container::Compound;
    return Container::Other;
}

// Takes the first entry whose name matches exactly, upper and lower case included. The result is
// empty both when there is no such entry and when it cannot be unpacked.
std::optional<QByteArray> zipMember(const QByteArray& zip, const QByteArray& name)
{
    const std::optional<std::vector<ZipEntry>> entries = zipDirectory(zip);
    if (!entries)
        return std::nullopt;
    for (const ZipEntry& entry : *entries)
        if (entry.name == name)
            return unpacked(zip, entry);
    return std::nullopt;
}

std::optional<QByteArray> compoundStream(const QByteArray& file, const QStringList& names)
{
    CompoundFile compound(file);
    return compound.stream(names);
}

std::optional<QByteArray> biffWorkbookStream(const QByteArray& file)
{
    return compoundStream(file, kBiffStreams);
}

std::optional<QString> damageIn(const QByteArray& file)
{
    switch (containerOf(file)) {
    case Container::Zip:
        return damageInZip(file);
    case Container::Compound:
        return damageInCompound(file);
    // An unknown container gives no message, so an empty result does not prove that the file is a
    // workbook.
    case Container::Other:
        break;
    }
    return std::nullopt;
}

std::optional<QString> damageInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    // Tested before readAll(), so that a huge file is not loaded into memory first.
    if (file.size() > kMaxWorkbookBytes)
        return QStringLiteral("it is %1 MB, far larger than a workbook template").arg(file.size() / (1024 * 1024));
    return damageIn(file.readAll());
}

} // namespace workbookfile
