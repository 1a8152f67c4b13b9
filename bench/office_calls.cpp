// Where the office's time per workbook goes: times each UNO call that the workbook printer makes (load, the
// checks after it, 13 cell writes, save, the print with its sheet selection and printer query, close) and
// variants of them, on an office of its own. Figures only.
//
//   office_calls [--runs N] [--warmup] [--variant NAME[+NAME...] ...] template.xls|xlsx ...
//
// Variants: base (the engine's calls), filter (load with the filter named: no type detection), hidden (load
// hidden), restoreview (with hidden: the file's view settings, its active sheet among them, given to the hidden
// view), bypos (cells by position, not by name), tofile (print to a PostScript file, not to CUPS: rendering
// alone), lock (views locked while the cells are written), nowait (print returns before the job is done), setprinter
// (names the printer before each print), storeurl (storeToURL with the filter instead of store()), hosttext (text
// written as the host's character fields deliver it: a drug name blank-padded to 30 characters, as rxbook writes
// it, instead of a short text; the one in F10, at the page's right edge, overflows past it). --warmup loads and
// closes one workbook of each format and asks for the printer, printing nothing, before the timed runs. Each template
// is copied afresh for every run; run 1 of each variant is the first in its office and shown apart. Prints to the
// default CUPS printer (CUPS_SERVER). The office is started as the engine starts it; RXBOOK_SOFFICE may name a script
// that runs soffice.bin under a tool (e.g. "exec strace -f -tt -o /tmp/office.trace soffice.bin \"$@\"").

#include "shared/office/OfficeLink.h"
#include "shared/office/OfficeProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XViewDataSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XPrintable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

using Properties = Sequence<css::beans::PropertyValue>;

OUString fileUrl(const QString& path)
{
    return toOUString(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
}

QString filterOf(const QString& path)
{
    return path.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? QStringLiteral("MS Excel 97")
                                                                     : QStringLiteral("Calc MS Excel 2007 XML");
}

// The office, started by the same code as the engine's (OfficeProcess, startAndConnect): the same program, flags,
// private profile and profile settings, so that the figures are the engine's office's.
class Office
{
public:
    static constexpr std::chrono::seconds kStartLimit{60};

    Office() : m_process(OfficeProcess::program())
    {
        startAndConnect(m_process, m_link, kStartLimit);
        desktop = m_link.desktop();
    }

    ~Office() { endOffice(m_process, m_link); }

    Reference<css::frame::XDesktop2> desktop;

private:
    OfficeProcess m_process;
    OfficeLink m_link;
};

// Milliseconds per phase, over the runs.
struct Times
{
    QMap<QString, QList<double>> phases;
    QStringList order;
    QSet<QString> sheets; // the active sheets printed

    void add(const QString& phase, double ms)
    {
        if (!phases.contains(phase))
            order << phase;
        phases[phase] << ms;
    }

    static double median(QList<double> v)
    {
        if (v.isEmpty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
    }
};

double timed(const std::function<void()>& body)
{
    QElapsedTimer t;
    t.start();
    body();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

struct Cell
{
    const char* ref;
    int column;
    int row;
    bool text;
};
// The standard layout's 13 cells (column, row from 0).
constexpr Cell kCells[] = {{"B4", 1, 3, true},  {"B5", 1, 4, true},  {"F4", 5, 3, false}, {"F5", 5, 4, false},
                           {"B8", 1, 7, false}, {"B9", 1, 8, false}, {"B10", 1, 9, true}, {"B11", 1, 10, false},
                           {"F8", 5, 7, false}, {"F9", 5, 8, false}, {"F10", 5, 9, true}, {"F11", 5, 10, false},
                           {"B13", 1, 12, true}};

// One workbook as the printer handles it, each phase timed into times.
void workbook(Office& office, const QString& path, const QSet<QString>& variants, Times& times)
{
    const bool v = true;
    Properties args = properties({property("Hidden", Any(variants.contains(QStringLiteral("hidden")))),
                                  property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
                                  property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE))});
    if (variants.contains(QStringLiteral("filter"))) {
        args.realloc(args.getLength() + 1);
        args.getArray()[args.getLength() - 1] = property("FilterName", Any(toOUString(filterOf(path))));
    }
    Reference<css::lang::XComponent> doc;
    times.add(QStringLiteral("load"), timed([&] {
                  doc = Reference<css::frame::XComponentLoader>(office.desktop, UNO_QUERY_THROW)
                            ->loadComponentFromURL(fileUrl(path), OUString("_blank"), 0, args);
              }));
    Reference<css::sheet::XSpreadsheet> first;
    if (variants.contains(QStringLiteral("restoreview")))
        times.add(
            QStringLiteral("restore view"), timed([&] {
                // A hidden view does not take the file's view settings: its active sheet would be named in the
                // model's view data ("ActiveTable") and set on the view; a hidden load has no view data, though.
                const Reference<css::container::XIndexAccess> data =
                    Reference<css::document::XViewDataSupplier>(doc, UNO_QUERY_THROW)->getViewData();
                Sequence<css::beans::PropertyValue> settings;
                if (!data.is() || data->getCount() < 1 || !(data->getByIndex(0) >>= settings))
                    return;
                OUString name;
                for (const css::beans::PropertyValue& p : settings)
                    if (p.Name == "ActiveTable")
                        p.Value >>= name;
                const Reference<css::container::XNameAccess> sheets(
                    Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
                if (!name.isEmpty() && sheets->hasByName(name))
                    Reference<css::sheet::XSpreadsheetView>(
                        Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->getCurrentController(), UNO_QUERY_THROW)
                        ->setActiveSheet(Reference<css::sheet::XSpreadsheet>(sheets->getByName(name), UNO_QUERY_THROW));
            }));
    times.add(QStringLiteral("checks"), timed([&] {
                  Reference<css::sheet::XSpreadsheetDocument> spreadsheet(doc, UNO_QUERY_THROW);
                  if (Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)->isReadonly())
                      throw std::runtime_error("read-only");
                  Reference<css::container::XIndexAccess> sheets(spreadsheet->getSheets(), UNO_QUERY_THROW);
                  first.set(sheets->getByIndex(0), UNO_QUERY_THROW);
                  css::util::Date date;
                  Reference<css::beans::XPropertySet>(doc, UNO_QUERY_THROW)->getPropertyValue(OUString("NullDate")) >>=
                      date;
              }));
    const bool lock = variants.contains(QStringLiteral("lock"));
    times.add(QStringLiteral("fill"), timed([&] {
                  // lock: the views are not updated while the cells are written.
                  if (lock)
                      Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->lockControllers();
                  const Reference<css::table::XCellRange> range(first, UNO_QUERY_THROW);
                  for (const Cell& c : kCells) {
                      const Reference<css::table::XCell> cell =
                          variants.contains(QStringLiteral("bypos"))
                              ? range->getCellByPosition(c.column, c.row)
                              : range->getCellRangeByName(OUString::createFromAscii(c.ref))->getCellByPosition(0, 0);
                      if (c.text)
                          Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)
                              ->setString(variants.contains(QStringLiteral("hosttext"))
                                              ? OUString("Tylosin 40 g/lb premix        ")
                                              : OUString("BENCH TEXT"));
                      else
                          cell->setValue(1234.5);
                  }
                  if (lock)
                      Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->unlockControllers();
              }));
    times.add(QStringLiteral("save"), timed([&] {
                  const Reference<css::frame::XStorable> storable(doc, UNO_QUERY_THROW);
                  if (variants.contains(QStringLiteral("storeurl")))
                      storable->storeToURL(fileUrl(path),
                                           properties({property("FilterName", Any(toOUString(filterOf(path)))),
                                                       property("Overwrite", Any(v))}));
                  else
                      storable->store();
              }));
    const Reference<css::view::XPrintable> printable(doc, UNO_QUERY_THROW);
    QString activeSheet;
    times.add(QStringLiteral("print: select sheet"), timed([&] {
                  const Reference<css::sheet::XSpreadsheetView> view(
                      Reference<css::frame::XModel>(doc, UNO_QUERY_THROW)->getCurrentController(), UNO_QUERY_THROW);
                  const Reference<css::sheet::XSpreadsheet> active = view->getActiveSheet();
                  Reference<css::container::XIndexAccess> sheets(
                      Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
                  for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
                      Reference<css::sheet::XSpreadsheet> other(sheets->getByIndex(i), UNO_QUERY_THROW);
                      if (other != active) {
                          view->setActiveSheet(other);
                          break;
                      }
                  }
                  view->setActiveSheet(active);
                  activeSheet = toQString(Reference<css::container::XNamed>(active, UNO_QUERY_THROW)->getName());
              }));
    OUString printer;
    times.add(QStringLiteral("print: getPrinter"), timed([&] {
                  for (const css::beans::PropertyValue& p : printable->getPrinter())
                      if (p.Name == "Name")
                          p.Value >>= printer;
              }));
    if (variants.contains(QStringLiteral("setprinter")))
        times.add(QStringLiteral("print: setPrinter"), timed([&] {
                      // OFFICE_CALLS_PRINTER names another queue, e.g. one with a PPD.
                      const QString other = qEnvironmentVariable("OFFICE_CALLS_PRINTER");
                      printable->setPrinter(
                          properties({property("Name", Any(other.isEmpty() ? printer : toOUString(other)))}));
                  }));
    times.add(QStringLiteral("print"), timed([&] {
                  Properties options =
                      properties({property("Wait", Any(!variants.contains(QStringLiteral("nowait"))))});
                  if (variants.contains(QStringLiteral("tofile"))) {
                      options.realloc(2);
                      options.getArray()[1] = property("FileName", Any(fileUrl(path + QStringLiteral(".ps"))));
                  }
                  printable->print(options);
              }));
    times.sheets.insert(activeSheet);
    times.add(QStringLiteral("close"),
              timed([&] { Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true); }));
}

// Without printing: one workbook of each format loaded and closed, and the printer asked for.
void warmUp(Office& office, const QStringList& templates, const QString& dir)
{
    QSet<QString> formats;
    for (const QString& t : templates) {
        const QString suffix = QFileInfo(t).suffix().toLower();
        if (formats.contains(suffix))
            continue;
        formats << suffix;
        const QString copy = dir + QStringLiteral("/warmup.") + suffix;
        QFile::remove(copy);
        QFile::copy(t, copy);
        const Reference<css::lang::XComponent> doc =
            Reference<css::frame::XComponentLoader>(office.desktop, UNO_QUERY_THROW)
                ->loadComponentFromURL(
                    fileUrl(copy), OUString("_blank"), 0,
                    properties({property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
                                property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE))}));
        Reference<css::view::XPrintable>(doc, UNO_QUERY_THROW)->getPrinter();
        Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 5;
    bool warmup = false;
    QStringList variants;
    QStringList templates;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--runs") && !args.isEmpty())
            runs = std::max(2, args.takeFirst().toInt());
        else if (a == QLatin1String("--warmup"))
            warmup = true;
        else if (a == QLatin1String("--variant") && !args.isEmpty())
            variants << args.takeFirst();
        else
            templates << a;
    }
    if (templates.isEmpty()) {
        std::fprintf(stderr, "usage: office_calls [--runs N] [--warmup] [--variant NAME ...] template ...\n");
        return 2;
    }
    if (variants.isEmpty())
        variants << QStringLiteral("base");
    QTextStream out(stdout);
    try {
        for (const QString& variant : variants) {
            QTemporaryDir dir;
            QElapsedTimer started;
            started.start();
            Office office;
            out << "== variant " << variant << (warmup ? " (after a warm-up)" : "") << ": office start "
                << started.elapsed() << " ms";
            if (warmup)
                out << ", warm-up " << timed([&] { warmUp(office, templates, dir.path()); }) << " ms";
            out << "\n";
            const QStringList parts = variant.split(QLatin1Char('+'));
            const QSet<QString> chosen(parts.begin(), parts.end());
            // Runs go round the templates, as an invoice's workbooks do.
            QMap<QString, Times> perTemplate;
            for (int run = 0; run < runs; ++run)
                for (const QString& t : templates) {
                    const QString work = dir.filePath(QStringLiteral("work-") + QFileInfo(t).fileName());
                    QFile::remove(work);
                    QFile::copy(t, work);
                    QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner);
                    workbook(office, work, chosen, perTemplate[QFileInfo(t).fileName()]);
                }
            for (auto it = perTemplate.cbegin(); it != perTemplate.cend(); ++it) {
                out << "  " << it.key() << "  (first run | median of the later " << runs - 1 << "; printed sheet "
                    << QStringList(it->sheets.begin(), it->sheets.end()).join(QLatin1Char(',')) << ")\n";
                double first = 0;
                double later = 0;
                for (const QString& phase : it->order) {
                    const QList<double>& v = it->phases.value(phase);
                    const double m = Times::median(v.mid(1));
                    first += v.first();
                    later += m;
                    out << QStringLiteral("    %1 %2 | %3\n")
                               .arg(phase, -22)
                               .arg(v.first(), 7, 'f', 1)
                               .arg(m, 7, 'f', 1);
                }
                out << QStringLiteral("    %1 %2 | %3\n")
                           .arg(QStringLiteral("all"), -22)
                           .arg(first, 7, 'f', 1)
                           .arg(later, 7, 'f', 1);
            }
            out.flush();
        }
    } catch (const css::uno::Exception& e) {
        std::fprintf(stderr, "office_calls: %s\n", qPrintable(toQString(e.Message)));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "office_calls: %s\n", e.what());
        return 1;
    }
    return 0;
}
