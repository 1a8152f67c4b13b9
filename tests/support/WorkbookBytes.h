#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <zlib.h>

#include <optional>

// Small workbook files made byte by byte: an .xlsx package (zip) of the members given, and an .xls compound
// file holding one stream (the workbook stream's global records, or any stream given). Enough for the readers
// of the file itself, and each can be bent the way a damaged or unusual file is.

namespace workbookbytes {

inline void put16(QByteArray& b, quint16 v)
{
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
}

inline void put32(QByteArray& b, quint32 v)
{
    put16(b, static_cast<quint16>(v & 0xFFFF));
    put16(b, static_cast<quint16>(v >> 16));
}

inline void set32(QByteArray& b, qsizetype at, quint32 v)
{
    QByteArray value;
    put32(value, v);
    b.replace(at, 4, value);
}

inline QByteArray rawDeflate(const QByteArray& data)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// A zip package of the given members, deflated as an office writes them or stored.
inline QByteArray zipOf(const QList<QPair<QByteArray, QByteArray>>& members, bool deflated = true)
{
    QByteArray file;
    QByteArray directory;
    for (const auto& [name, data] : members) {
        const QByteArray packed = deflated ? rawDeflate(data) : data;
        const quint32 crc =
            static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const quint32 offset = static_cast<quint32>(file.size());
        QByteArray common;
        put16(common, 20);               // version needed
        put16(common, 0);                // flags
        put16(common, deflated ? 8 : 0); // method
        put32(common, 0);                // time and date
        put32(common, crc);              // crc
        put32(common, quint32(packed.size()));
        put32(common, quint32(data.size()));
        put16(common, quint16(name.size()));
        put16(common, 0); // extra
        put32(file, 0x04034b50);
        file += common + name + packed;
        put32(directory, 0x02014b50);
        put16(directory, 20); // made by
        directory += common;
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += name;
    }
    const quint32 directoryOffset = static_cast<quint32>(file.size());
    file += directory;
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    put16(file, quint16(members.size()));
    put16(file, quint16(members.size()));
    put32(file, quint32(directory.size()));
    put32(file, directoryOffset);
    put16(file, 0);
    return file;
}

inline QByteArray workbookXml(int sheets, const QString& viewAttributes)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                     R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                     R"(<bookViews><workbookView )" +
                     viewAttributes.toUtf8() + R"(/></bookViews><sheets>)";
    for (int i = 1; i <= sheets; ++i)
        xml += QStringLiteral(R"(<sheet name="Sheet%1" sheetId="%1" r:id="rId%1"/>)").arg(i).toUtf8();
    return xml + "</sheets></workbook>";
}

inline QByteArray xlsx(int sheets, const QString& viewAttributes, bool deflated = true)
{
    return zipOf({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", workbookXml(sheets, viewAttributes)}},
                 deflated);
}

inline void record(QByteArray& b, quint16 type, const QByteArray& data)
{
    put16(b, type);
    put16(b, quint16(data.size()));
    b += data;
}

// The global records of a BIFF8 workbook stream: BOF, the window record (when activeTab is set), one sheet
// record per sheet, EOF; then padding up to size, as the sheets' own records would follow.
inline QByteArray workbookStream(int sheets, std::optional<quint16> activeTab, int size = 6000)
{
    QByteArray b;
    QByteArray bof;
    put16(bof, 0x0600); // BIFF8
    put16(bof, 0x0005); // workbook globals
    bof += QByteArray(12, '\0');
    record(b, 0x0809, bof);
    if (activeTab) {
        QByteArray window;
        put16(window, 0); // position
        put16(window, 0);
        put16(window, 0x4000); // size
        put16(window, 0x2000);
        put16(window, 0x0038); // flags
        put16(window, *activeTab);
        put16(window, 0);   // first tab shown
        put16(window, 1);   // tabs selected
        put16(window, 600); // tab bar width
        record(b, 0x003D, window);
    }
    for (int i = 0; i < sheets; ++i) {
        QByteArray sheet;
        put32(sheet, 0); // its substream's position
        put16(sheet, 0); // visible worksheet
        sheet += char(1);
        sheet += char(0);
        sheet += char('A' + i);
        record(b, 0x0085, sheet);
    }
    record(b, 0x000A, {});
    if (b.size() < size)
        b += QByteArray(size - b.size(), '\0');
    return b;
}

constexpr int kSector = 512;
constexpr quint32 kEnd = 0xFFFFFFFE;
constexpr quint32 kFree = 0xFFFFFFFF;
constexpr quint32 kFatSector = 0xFFFFFFFD;

inline QByteArray directoryEntry(const QString& name, quint8 type, quint32 start, quint32 size)
{
    QByteArray e(128, '\0');
    for (int i = 0; i < name.size(); ++i) {
        e[2 * i] = char(name.at(i).unicode() & 0xFF);
        e[2 * i + 1] = char(name.at(i).unicode() >> 8);
    }
    e[0x40] = char((name.size() + 1) * 2);
    e[0x42] = char(type);
    set32(e, 0x44, kFree); // no siblings
    set32(e, 0x48, kFree);
    set32(e, 0x4C, kFree);
    set32(e, 0x74, start);
    set32(e, 0x78, size);
    return e;
}

// A version 3 compound file (512-byte sectors) holding one stream. Sector 0 is the allocation table,
// sector 1 the directory; a stream under 4096 bytes goes into the mini stream (its table in sector 2).
inline QByteArray compoundFile(const QByteArray& stream, const QString& streamName = QStringLiteral("Workbook"))
{
    const bool mini = stream.size() < 4096;
    auto padded = [](QByteArray b, int unit) {
        if (b.size() % unit)
            b += QByteArray(unit - b.size() % unit, '\0');
        return b;
    };
    QList<quint32> fat{kFatSector, kEnd};
    QByteArray sectors;
    QByteArray directory;
    quint32 dataStart = 0;
    if (mini) {
        // Mini sectors of 64 bytes, chained one after the other.
        const QByteArray miniData = padded(stream, 64);
        const int miniSectors = int(miniData.size() / 64);
        QByteArray miniFat;
        for (int i = 0; i < miniSectors; ++i)
            put32(miniFat, i + 1 < miniSectors ? quint32(i + 1) : kEnd);
        fat.append(kEnd); // sector 2: the mini table
        const quint32 rootStart = quint32(fat.size());
        const int rootSectors = int(padded(miniData, kSector).size() / kSector);
        for (int i = 0; i < rootSectors; ++i)
            fat.append(i + 1 < rootSectors ? rootStart + quint32(i) + 1 : kEnd);
        directory = directoryEntry(QStringLiteral("Root Entry"), 5, rootStart, quint32(miniData.size())) +
                    directoryEntry(streamName, 2, 0, quint32(stream.size()));
        sectors = padded(miniFat, kSector) + padded(miniData, kSector);
    } else {
        dataStart = quint32(fat.size());
        const int dataSectors = int(padded(stream, kSector).size() / kSector);
        for (int i = 0; i < dataSectors; ++i)
            fat.append(i + 1 < dataSectors ? dataStart + quint32(i) + 1 : kEnd);
        directory = directoryEntry(QStringLiteral("Root Entry"), 5, kEnd, 0) +
                    directoryEntry(streamName, 2, dataStart, quint32(stream.size()));
        sectors = padded(stream, kSector);
    }
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
    header[0x18] = 0x3E; // minor version
    header[0x1A] = 0x03; // major version 3
    header[0x1C] = char(0xFE);
    header[0x1D] = char(0xFF);
    header[0x1E] = 9;                     // 512-byte sectors
    header[0x20] = 6;                     // 64-byte mini sectors
    set32(header, 0x2C, 1);               // one allocation table sector
    set32(header, 0x30, 1);               // directory in sector 1
    set32(header, 0x38, 4096);            // mini stream cutoff
    set32(header, 0x3C, mini ? 2 : kEnd); // mini table
    set32(header, 0x40, mini ? 1 : 0);
    set32(header, 0x44, kEnd); // no further table sectors
    for (int i = 0; i < 109; ++i)
        set32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);
    QByteArray fatSector;
    for (quint32 v : fat)
        put32(fatSector, v);
    fatSector += QByteArray(kSector - fatSector.size(), char(0xFF));
    return header + fatSector + padded(directory, kSector) + sectors;
}

inline QByteArray xls(int sheets, std::optional<quint16> activeTab, int size = 6000)
{
    return compoundFile(workbookStream(sheets, activeTab, size));
}

} // namespace workbookbytes
