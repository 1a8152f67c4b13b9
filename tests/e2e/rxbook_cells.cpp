// rxbook_cells WORKBOOK...
// Prints what the printer wrote into workbooks of the host's standard layout: for each file its sheets, the
// active one, and the thirteen value cells of the first worksheet with their kind (text shown in quotes with
// its blanks, numbers, dates with their serial day). For the demo; reads through the program's own engine.

#include "rxbook/office/LibreOfficeEngine.h"
#include "shared/process/ProcessSetup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <utility>

namespace {

// The host's standard layout (UFBBDEF rows of the sample data).
const std::pair<const char*, const char*> kCells[] = {
    {"BBCSNM", "B4"},   {"BBFEDN", "B5"},   {"BBINV", "F4"},   {"BBDATE", "F5"},  {"BBTQTY", "B8"},
    {"BBDLBS", "B9"},   {"BBDRUG", "B10"},  {"BBGRAM", "B11"}, {"BBVFDDT", "F8"}, {"BBDLBS2", "F9"},
    {"BBDRUG2", "F10"}, {"BBGRAM2", "F11"}, {"BBMANF", "B13"},
};

QString describe(const CellContent& c)
{
    switch (c.type) {
    case CellContent::Type::Empty:
        return QStringLiteral("(empty)");
    case CellContent::Type::Text:
        return QStringLiteral("text   \"%1\"").arg(c.text);
    case CellContent::Type::Formula:
        return QStringLiteral("formula %1").arg(c.text);
    case CellContent::Type::Value:
        if (c.dateFormat)
            return QStringLiteral("date   %1 (serial %2, format %3)")
                .arg(c.text)
                .arg(c.value, 0, 'f', 6)
                .arg(c.formatString);
        return QStringLiteral("number %1").arg(c.value, 0, 'g', 12);
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList files = QCoreApplication::arguments().mid(1);
    if (files.isEmpty()) {
        QTextStream(stderr) << "usage: rxbook_cells WORKBOOK...\n";
        return 2;
    }
    int status = 0;
    try {
        LibreOfficeEngine engine;
        engine.start();
        for (const QString& file : files) {
            try {
                engine.open(QFileInfo(file).absoluteFilePath());
                out << QFileInfo(file).fileName() << "  (" << engine.sheetCount() << " sheets, active: \""
                    << engine.activeSheetName() << "\")\n";
                for (const auto& [column, cell] : kCells)
                    out << "  " << QString::fromLatin1(column).leftJustified(8)
                        << QString::fromLatin1(cell).leftJustified(4) << describe(engine.read(QLatin1String(cell)))
                        << '\n';
                engine.quit();
            } catch (const std::exception& e) {
                engine.quit();
                out << file << ": " << e.what() << '\n';
                status = 1;
            }
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << "rxbook_cells: " << e.what() << '\n';
        return 1;
    }
    return status;
}
