#!/usr/bin/python3
"""Converts the workbook template sources (*.fods) into the host's template files and checks them.

    build.py --cache <dir> --profile <dir> --out <library folder> [--out ...]

Each source becomes the file the host's definitions name (TYLAN.fods -> TYLAN.xlsx, ...), converted by
LibreOffice with a private profile. A converted file is kept in the cache with the hash of its source
and converted again only when the source changed. Before a file is used it is read back through
LibreOffice: its sheets, its active sheet and the date formats of the date cells must have survived.
"""

import argparse
import hashlib
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Bump when the conversion itself changes, so that cached files are made again.
BUILD_VERSION = "1"

# target file -> (source, sheets in order, active sheet, {sheet: [date cells]})
STANDARD_DATES = ["F5", "F8"]
TEMPLATES = {
    "TYLAN.xlsx": ("TYLAN.fods", ["Sheet1"], "Sheet1", {"Sheet1": STANDARD_DATES}),
    "AUREOMYCIN.xls": ("AUREOMYCIN.fods", ["Sheet1"], "Sheet1", {"Sheet1": STANDARD_DATES}),
    "AUREO_TYLAN.xlsx": ("AUREO_TYLAN.fods", ["Sheet1"], "Sheet1", {"Sheet1": STANDARD_DATES}),
    "DENAGARD.xls": ("DENAGARD.fods", ["Data", "Form"], "Form",
                     {"Data": STANDARD_DATES, "Form": ["F4", "F9"]}),
    # BMD has no VFD expiry cell: F8 holds fixed text.
    "BMD.xlsx": ("BMD.fods", ["Sheet1"], "Sheet1", {"Sheet1": ["F5"]}),
}
FILTERS = {"xlsx": "Calc MS Excel 2007 XML", "xls": "MS Excel 97"}

DATE_TYPE = 2  # com.sun.star.util.NumberFormat.DATE


def source_hash(path):
    h = hashlib.sha256()
    h.update(BUILD_VERSION.encode())
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()


class Office:
    """A private LibreOffice reached over a pipe; documents are loaded with a view, so that the
    active sheet is part of what gets saved."""

    def __init__(self, profile):
        import uno  # noqa: F401  (python3-uno)
        self.pipe = "rxtemplates%d" % os.getpid()
        self.proc = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
             "-env:UserInstallation=file://" + profile, "--accept=pipe,name=%s;urp;" % self.pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import uno
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + 60
        while True:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
                break
            except Exception:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("LibreOffice did not start (soffice --accept)")
                time.sleep(0.2)
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

    @staticmethod
    def props(**kw):
        import uno
        from com.sun.star.beans import PropertyValue
        out = []
        for k, v in kw.items():
            p = PropertyValue()
            p.Name, p.Value = k, v
            out.append(p)
        return tuple(out)

    def load(self, path):
        import uno
        doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, self.props())
        if doc is None:
            raise RuntimeError("LibreOffice could not open %s" % path)
        return doc

    def convert(self, source, target, active):
        doc = self.load(source)
        try:
            controller = doc.getCurrentController()
            sheet = doc.Sheets.getByName(active)
            controller.setActiveSheet(sheet)
            controller.select(sheet.getCellRangeByName("A1"))
            import uno
            fmt = FILTERS[os.path.splitext(target)[1][1:]]
            doc.storeToURL(uno.systemPathToFileUrl(target), self.props(FilterName=fmt, Overwrite=True))
        finally:
            doc.close(True)

    def check(self, path, sheets, active, dates):
        """Problems found in a converted file as LibreOffice reads it back; empty when it is sound."""
        problems = []
        doc = self.load(path)
        try:
            names = list(doc.Sheets.ElementNames)
            if names != sheets:
                problems.append("sheets are %s, expected %s" % (names, sheets))
            found = doc.getCurrentController().getActiveSheet().Name
            if found != active:
                problems.append("active sheet is %s, expected %s" % (found, active))
            formats = doc.NumberFormats
            for sheet_name, refs in dates.items():
                if sheet_name not in names:
                    continue
                sheet = doc.Sheets.getByName(sheet_name)
                for ref in refs:
                    key = sheet.getCellRangeByName(ref).NumberFormat
                    if not formats.getByKey(key).Type & DATE_TYPE:
                        problems.append("%s!%s has no date format" % (sheet_name, ref))
        finally:
            doc.close(True)
        if path.endswith(".xlsx"):
            with zipfile.ZipFile(path) as z:
                book = z.read("xl/workbook.xml").decode("utf-8")
            m = re.search(r'activeTab="(\d+)"', book)
            tab = int(m.group(1)) if m else 0
            if tab != sheets.index(active):
                problems.append("xl/workbook.xml names sheet %d as active" % (tab + 1))
        return problems

    def close(self):
        try:
            if getattr(self, "desktop", None) is not None:
                self.desktop.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def copy_if_changed(src, dst):
    if os.path.exists(dst):
        with open(src, "rb") as a, open(dst, "rb") as b:
            if a.read() == b.read():
                return
    tmp = dst + ".part"
    shutil.copyfile(src, tmp)
    os.replace(tmp, dst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--out", action="append", default=[])
    args = ap.parse_args()
    cache = os.path.abspath(args.cache)
    profile = os.path.abspath(args.profile)
    os.makedirs(cache, exist_ok=True)
    os.makedirs(profile, exist_ok=True)

    stale = {}
    for target, (source, *_rest) in TEMPLATES.items():
        digest = source_hash(os.path.join(HERE, source))
        stamp = os.path.join(cache, target + ".sha256")
        try:
            cached = open(stamp).read().strip()
        except OSError:
            cached = ""
        if cached != digest or not os.path.exists(os.path.join(cache, target)):
            stale[target] = digest

    if stale:
        started = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="templates-", dir=cache) as work:
            office = Office(profile)
            try:
                for t in stale:
                    source, sheets, active, dates = TEMPLATES[t]
                    target = os.path.join(work, t)
                    office.convert(os.path.join(HERE, source), target, active)
                    problems = office.check(target, sheets, active, dates)
                    if problems:
                        raise RuntimeError("template %s did not survive the conversion: %s" % (t, "; ".join(problems)))
            finally:
                office.close()
            for t, digest in stale.items():
                os.replace(os.path.join(work, t), os.path.join(cache, t))
                with open(os.path.join(cache, t + ".sha256"), "w") as f:
                    f.write(digest + "\n")
        print("templates: converted and checked %s in %.1f s" % (", ".join(sorted(stale)), time.monotonic() - started),
              file=sys.stderr)

    for out in args.out:
        os.makedirs(out, exist_ok=True)
        for target in TEMPLATES:
            copy_if_changed(os.path.join(cache, target), os.path.join(out, target))


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        print("host/templates/build.py: %s" % e, file=sys.stderr)
        sys.exit(1)
