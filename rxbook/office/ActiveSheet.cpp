#include "rxbook/office/ActiveSheet.h"

#include "rxbook/office/WorkbookFile.h"

#include <QFile>
#include <QXmlStreamReader>

#include <optional>

namespace activesheet {

namespace {

// Templates are a few hundred kB; anything far larger is not a template and is not read.
constexpr qint64 kMaxWorkbookBytes = 64LL * 1024 * 1024;

// Little-endian reads that fail, instead of reading past the end, on a short or damaged file.
std::optional<quint16> u16(const QByteArray& b, qint64 at)
{
    // A negative offset is refused as well. The lowest byte comes first: 3D 00 reads as 0x003D.
    if (at < 0 || at + 2 > b.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return static_cast<quint16>(p[0] | (p[1] << 8));
}

std::optional<int> indexInXlsx(const QByteArray& zip)
{
    const std::optional<QByteArray> xml = workbookfile::zipMember(zip, QByteArrayLiteral("xl/workbook.xml"));
    if (!xml)
        return std::nullopt;
    QXmlStreamReader reader(*xml);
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
            // Only the first window counts: it is the one Excel shows on top. Without activeTab it shows the
            // first sheet (the attribute's default, which Excel leaves out).
            firstView = false;
            const QStringView tab = reader.attributes().value(QLatin1String("activeTab"));
            bool ok = tab.isNull();
            const int index = ok ? 0 : tab.toInt(&ok);
            if (ok)
                active = index;
        }
    }
    if (reader.hasError() || !active || *active < 0 || *active >= sheets)
        return std::nullopt;
    return *active;
}

constexpr quint16 kBiffBof = 0x0809;
constexpr quint16 kBiffEof = 0x000A;
constexpr quint16 kBiffWindow1 = 0x003D;
constexpr quint16 kBiffBoundSheet = 0x0085;
constexpr quint16 kBiffFilePass = 0x002F;
constexpr int kBiffRecordHeaderSize = 4;
constexpr int kWindow1TabOffset = 10; // itabCur: after the window's position, size and flags

std::optional<int> indexInXls(const QByteArray& file)
{
    const std::optional<QByteArray> book = workbookfile::biffWorkbookStream(file);
    if (!book || u16(*book, 0) != kBiffBof)
        return std::nullopt;
    // The workbook's global part, up to its first end record, lists the sheets and holds the window records.
    // A workbook kept open in several windows has one record per window; Excel opens them all and the first
    // one ends up on top, so its sheet is the one shown (and printed by ActiveSheet.PrintOut).
    int sheets = 0;
    std::optional<int> active;
    for (qint64 at = 0;;) {
        const auto type = u16(*book, at);
        const auto length = u16(*book, at + 2);
        if (!type || !length || at + kBiffRecordHeaderSize + *length > book->size())
            return std::nullopt;
        const qint64 data = at + kBiffRecordHeaderSize;
        if (*type == kBiffEof)
            break;
        // The records after it are encrypted: the window record cannot be read.
        if (*type == kBiffFilePass)
            return std::nullopt;
        if (*type == kBiffBoundSheet)
            ++sheets;
        else if (*type == kBiffWindow1 && !active && *length >= kWindow1TabOffset + 2)
            active = *u16(*book, data + kWindow1TabOffset);
        at = data + *length;
    }
    if (!active || *active >= sheets)
        return std::nullopt;
    return *active;
}

} // namespace

std::optional<int> markedIn(const QByteArray& workbook)
{
    switch (workbookfile::containerOf(workbook)) {
    case workbookfile::Container::Zip:
        return indexInXlsx(workbook);
    case workbookfile::Container::Compound:
        return indexInXls(workbook);
    case workbookfile::Container::Other:
        break;
    }
    return std::nullopt;
}

std::optional<int> markedInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxWorkbookBytes)
        return std::nullopt;
    return markedIn(file.readAll());
}

int indexIn(const QByteArray& workbook)
{
    return markedIn(workbook).value_or(0);
}

int indexInFile(const QString& path)
{
    return markedInFile(path).value_or(0);
}

} // namespace activesheet
