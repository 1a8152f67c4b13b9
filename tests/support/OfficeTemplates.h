/*
 * Describes small spreadsheets in memory and writes them out as a single flat OpenDocument XML
 * file. A caller collects sheets, either its own or the ready-made data and form sheets, and hands
 * them to writeFods, which walks each sheet as a full grid and asks cellXml for the markup of each
 * filled cell. The cell markup refers to two styles by name, ceDate and ceOpen, which the document
 * text in writeFods defines, so the names must be changed in both places together.
 */
#pragma once

// Small workbook templates for the office tests and the benchmark, written as flat OpenDocument text and
// turned into .xls/.xlsx by the engine itself (LibreOfficeEngine::saveCopyAs).

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace officetemplates {

// Numbers and dates go into the XML as they stand, so their content must already be in file form,
// such as -1 or 2000-01-01; text and formulas are escaped on the way out. EmptyDate and Unlocked
// ignore the content.
struct TemplateCell
{
    enum class Kind { Text, Number, Date, EmptyDate, Formula, Unlocked };
    Kind kind = Kind::Text;
    QString content; // text, number, ISO date or OpenFormula ("of:=[Data.B4]")
};

struct TemplateSheet
{
    QString name;
    // A key is one capital letter followed by a row number from 1. A key such as "AA1" would be
    // read as column A with row text "A1", which is no number, and its cell would never be
    // written.
    QMap<QString, TemplateCell> cells; // "B4" -> cell; columns A to Z
    // Protected without a password: its cells are locked but for the Unlocked ones.
    bool isProtected = false;
};

inline QString escaped(const QString& s)
{
    // Quotes are escaped as well as angle brackets and ampersands, so the result fits both element
    // text and a double-quoted attribute.
    return s.toHtmlEscaped();
}

inline QString cellXml(const TemplateCell& c)
{
    switch (c.kind) {
    case TemplateCell::Kind::Text:
        return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
            .arg(escaped(c.content));
    case TemplateCell::Kind::Number:
        return QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(c.content);
    case TemplateCell::Kind::Date:
        return QStringLiteral("<table:table-cell table:style-name=\"ceDate\" office:value-type=\"date\" "
                              "office:date-value=\"%1\"/>")
            .arg(c.content);
    case TemplateCell::Kind::EmptyDate:
        // Carries the date style but no value, so the cell is empty yet already formatted as a
        // date.
        return QStringLiteral("<table:table-cell table:style-name=\"ceDate\"/>");
    case TemplateCell::Kind::Unlocked:
        // The ceOpen style lifts the cell's protection, which has an effect only when the sheet
        // itself is protected.
        return QStringLiteral("<table:table-cell table:style-name=\"ceOpen\"/>");
    case TemplateCell::Kind::Formula:
        // No result is stored with the formula, so the program that loads the file has to
        // calculate it.
        return QStringLiteral("<table:table-cell table:formula=\"%1\" office:value-type=\"string\"/>")
            .arg(escaped(c.content));
    }
    return {};
}

// Writes a flat OpenDocument spreadsheet; activeSheet names the sheet the file marks as active.
inline bool writeFods(const QString& path, const QList<TemplateSheet>& sheets, const QString& activeSheet)
{
    QString body;
    for (const TemplateSheet& sheet : sheets) {
        // Starting from 1 gives a sheet without cells one empty row and column.
        int maxRow = 1;
        int maxCol = 1;
        for (auto it = sheet.cells.cbegin(); it != sheet.cells.cend(); ++it) {
            // The grid reaches the furthest column and row used: "F11" gives column 6 and row 11,
            // and with "A13" the data sheet becomes 6 by 13.
            maxCol = std::max(maxCol, it.key().at(0).unicode() - 'A' + 1);
            maxRow = std::max(maxRow, it.key().mid(1).toInt());
        }
        body +=
            QStringLiteral("<table:table table:name=\"%1\"%2>")
                .arg(escaped(sheet.name), sheet.isProtected ? QStringLiteral(" table:protected=\"true\"") : QString());
        body += QStringLiteral("<table:table-column table:number-columns-repeated=\"%1\"/>").arg(maxCol);
        for (int row = 1; row <= maxRow; ++row) {
            body += QStringLiteral("<table:table-row>");
            for (int col = 0; col < maxCol; ++col) {
                const QString ref = QChar(u'A' + col) + QString::number(row);
                // Cells take their position from their order in the row, so gaps need an empty
                // cell; without it, later cells would slide left.
                body +=
                    sheet.cells.contains(ref) ? cellXml(sheet.cells.value(ref)) : QStringLiteral("<table:table-cell/>");
            }
            body += QStringLiteral("</table:table-row>");
        }
        body += QStringLiteral("</table:table>");
    }
    // Both values are filled in by one arg call, so a "%1" or "%2" inside a cell's text is not
    // taken for a placeholder. The XML declaration must stay the very first characters of the
    // text.
    const QString xml = QStringLiteral(
                            R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:settings>
 <config:config-item-set config:name="ooo:view-settings">
  <config:config-item-map-indexed config:name="Views">
   <config:config-item-map-entry>
    <config:config-item config:name="ViewId" config:type="string">view1</config:config-item>
    <config:config-item config:name="ActiveTable" config:type="string">%1</config:config-item>
   </config:config-item-map-entry>
  </config:config-item-map-indexed>
 </config:config-item-set>
</office:settings>
<office:automatic-styles>
 <number:date-style style:name="NDate">
  <number:month number:style="long"/><number:text>/</number:text><number:day number:style="long"/>
  <number:text>/</number:text><number:year number:style="long"/>
 </number:date-style>
 <style:style style:name="ceDate" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="NDate"/>
 <style:style style:name="ceOpen" style:family="table-cell" style:parent-style-name="Default">
  <style:table-cell-properties style:cell-protect="none"/>
 </style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>%2</office:spreadsheet></office:body>
</office:document>
)")
                            .arg(escaped(activeSheet), body);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(xml.toUtf8()) > 0;
}

using K = TemplateCell::Kind;

// The standard layout: values go to B4, B5, F4, F5 (date), B8..B11, F8 (date), F9..F11, B13. The date
// cells and the second-drug cells hold values of their own, so that a skipped cell shows.
inline TemplateSheet dataSheet(const QString& name = QStringLiteral("Data"))
{
    TemplateSheet s;
    s.name = name;
    s.cells = {
        {QStringLiteral("A1"), {K::Text, QStringLiteral("DATA PAGE")}},
        {QStringLiteral("A4"), {K::Text, QStringLiteral("Customer")}},
        {QStringLiteral("E4"), {K::Text, QStringLiteral("Invoice")}},
        {QStringLiteral("F5"), {K::EmptyDate, {}}},
        {QStringLiteral("F8"), {K::Date, QStringLiteral("2000-01-01")}},
        {QStringLiteral("F9"), {K::Number, QStringLiteral("-1")}},
        {QStringLiteral("F10"), {K::Text, QStringLiteral("template drug 2")}},
        {QStringLiteral("F11"), {K::Number, QStringLiteral("-2")}},
        {QStringLiteral("A13"), {K::Text, QStringLiteral("Manufacturer")}},
    };
    return s;
}

// A second sheet that shows the first sheet's values through formulas: the form that prints.
inline TemplateSheet formSheet()
{
    TemplateSheet s;
    s.name = QStringLiteral("Form");
    // The formulas name the sheet "Data" literally, so this sheet needs a data sheet with its
    // default name in the same file.
    s.cells = {
        {QStringLiteral("A1"), {K::Text, QStringLiteral("FORM PAGE")}},
        {QStringLiteral("A2"), {K::Formula, QStringLiteral("of:=[Data.B4]")}},
        {QStringLiteral("A3"), {K::Formula, QStringLiteral("of:=[Data.B13]")}},
    };
    return s;
}

} // namespace officetemplates
