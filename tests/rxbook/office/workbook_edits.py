#!/usr/bin/python3
"""Bends an .xlsx package the way a damaged or unusual template is bent, for tst_WorkbookTemplates.

    workbook_edits.py damage-crc  <xlsx> <part>   flips bytes of the part's packed data (its check sum fails)
    workbook_edits.py damage-xml  <xlsx> <part>   keeps the first half of the part (packed well, not well-formed)
    workbook_edits.py two-views   <xlsx> <a> <b>  two workbook views: the first shows sheet a, the second b
    workbook_edits.py chart-sheet <xlsx>          adds an active chart sheet titled CHART PAGE (Data!B8:B9)
"""

import re
import shutil
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "application/vnd.openxmlformats-officedocument."


def rewrite(src, edit, add=None):
    tmp = src + ".tmp"
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            new = edit(item.filename, data)
            zout.writestr(item, data if new is None else new)
        for name, data in (add or {}).items():
            zout.writestr(name, data)
    shutil.move(tmp, src)


def damage_crc(src, part):
    with zipfile.ZipFile(src) as z:
        info = z.getinfo(part)
    b = bytearray(open(src, "rb").read())
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    for k in range(start + 8, start + min(info.compress_size - 8, 40)):
        b[k] ^= 0x55
    open(src, "wb").write(bytes(b))


def damage_xml(src, part):
    rewrite(src, lambda name, data: data[: len(data) // 2] if name == part else None)


def two_views(src, first, second):
    views = ('<bookViews><workbookView activeTab="%s"/><workbookView activeTab="%s"/></bookViews>'
             % (first, second)).encode()

    def edit(name, data):
        if name != "xl/workbook.xml":
            return None
        return re.sub(rb"<bookViews>.*?</bookViews>", views, data, flags=re.S)

    rewrite(src, edit)


CHART_SHEET = ('<?xml version="1.0" encoding="UTF-8"?><chartsheet xmlns="%s" xmlns:r="%s"><sheetViews>'
               '<sheetView tabSelected="1" workbookViewId="0"/></sheetViews><drawing r:id="rId1"/></chartsheet>'
               % (MAIN, REL))
CHART_SHEET_RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s"><Relationship Id="rId1" '
                    'Type="%s/drawing" Target="../drawings/drawing1.xml"/></Relationships>' % (PKG, REL))
DRAWING = ('<?xml version="1.0" encoding="UTF-8"?><xdr:wsDr '
           'xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
           'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><xdr:absoluteAnchor>'
           '<xdr:pos x="0" y="0"/><xdr:ext cx="8000000" cy="5000000"/><xdr:graphicFrame macro="">'
           '<xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Chart 1"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>'
           '<xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm><a:graphic>'
           '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">'
           '<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="%s" r:id="rId1"/>'
           '</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor></xdr:wsDr>'
           % REL)
DRAWING_RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s"><Relationship Id="rId1" '
                'Type="%s/chart" Target="../charts/chart1.xml"/></Relationships>' % (PKG, REL))
CHART = ('<?xml version="1.0" encoding="UTF-8"?><c:chartSpace '
         'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
         'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="%s"><c:chart><c:title><c:tx>'
         '<c:rich><a:bodyPr/><a:p><a:r><a:t>CHART PAGE</a:t></a:r></a:p></c:rich></c:tx><c:overlay val="0"/>'
         '</c:title><c:plotArea><c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:ser>'
         '<c:idx val="0"/><c:order val="0"/><c:val><c:numRef><c:f>Data!$B$8:$B$9</c:f></c:numRef></c:val>'
         '</c:ser><c:axId val="1"/><c:axId val="2"/></c:barChart><c:catAx><c:axId val="1"/><c:scaling/>'
         '<c:axPos val="b"/><c:crossAx val="2"/></c:catAx><c:valAx><c:axId val="2"/><c:scaling/>'
         '<c:axPos val="l"/><c:crossAx val="1"/></c:valAx></c:plotArea></c:chart></c:chartSpace>' % REL)


def chart_sheet(src):
    def edit(name, data):
        if name == "xl/workbook.xml":
            data = re.sub(rb'activeTab="\d+"', b"", data)
            data = data.replace(b"<workbookView", b'<workbookView activeTab="2"', 1)
            return data.replace(b"</sheets>", b'<sheet name="Chart" sheetId="99" r:id="rIdChart"/></sheets>')
        if name == "xl/_rels/workbook.xml.rels":
            return data.replace(b"</Relationships>", ('<Relationship Id="rIdChart" Type="%s/chartsheet" '
                                                      'Target="chartsheets/sheet1.xml"/></Relationships>'
                                                      % REL).encode())
        if name == "[Content_Types].xml":
            return data.replace(b"</Types>", (
                '<Override PartName="/xl/chartsheets/sheet1.xml" ContentType="%sspreadsheetml.chartsheet+xml"/>'
                '<Override PartName="/xl/drawings/drawing1.xml" ContentType="%sdrawing+xml"/>'
                '<Override PartName="/xl/charts/chart1.xml" ContentType="%sdrawingml.chart+xml"/></Types>'
                % (CT, CT, CT)).encode())
        if name.startswith("xl/worksheets/sheet"):
            return re.sub(rb'tabSelected="(true|1)"', b'tabSelected="false"', data)
        return None

    rewrite(src, edit, {
        "xl/chartsheets/sheet1.xml": CHART_SHEET,
        "xl/chartsheets/_rels/sheet1.xml.rels": CHART_SHEET_RELS,
        "xl/drawings/drawing1.xml": DRAWING,
        "xl/drawings/_rels/drawing1.xml.rels": DRAWING_RELS,
        "xl/charts/chart1.xml": CHART,
    })


def main(argv):
    commands = {"damage-crc": damage_crc, "damage-xml": damage_xml, "two-views": two_views,
                "chart-sheet": chart_sheet}
    if len(argv) < 3 or argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    commands[argv[1]](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
