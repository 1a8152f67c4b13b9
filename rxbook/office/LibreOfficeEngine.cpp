#include "rxbook/office/LibreOfficeEngine.h"

#include "rxbook/office/ActiveSheet.h"
#include "rxbook/office/WorkbookFile.h"
#include "shared/core/StepTimes.h"
#include "shared/core/UserError.h"
#include "shared/office/KeptOffice.h"
#include "shared/office/OfficeLink.h"
#include "shared/office/OfficeProcess.h"

#include <QFileInfo>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/BrokenPackageRequest.hpp>
#include <com/sun/star/document/FilterOptionsRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest2.hpp>
#include <com/sun/star/task/DocumentPasswordRequest.hpp>
#include <com/sun/star/task/DocumentPasswordRequest2.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/view/XPrintable.hpp>

#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

// Short limits for calls that must not hold up the run: a liveness check, closing a workbook.
constexpr int kPingSeconds = 15;
constexpr int kCloseSeconds = 30;

OUString toOU(const QString& s)
{
    return toOUString(s);
}

QString toQ(const OUString& s)
{
    return toQString(s);
}

// What the office asked while it loaded a workbook. A template is loaded unattended, so nobody could answer:
// every question is recorded and answered "no" (abort where offered), and a load that asked anything is
// refused. Without a handler the office decides alone, and it repairs a damaged package, drops an unreadable
// part and falls back to its text import without a word.
class OfficeQuestions : public cppu::WeakImplHelper1<css::task::XInteractionHandler>
{
public:
    enum class Kind { Password, Repair, TextImportOptions, Error, Other };
    struct Question
    {
        Kind kind;
        QString text;
    };

    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override
    {
        record(request->getRequest());
        const Sequence<Reference<css::task::XInteractionContinuation>> answers = request->getContinuations();
        for (const auto& answer : answers)
            if (Reference<css::task::XInteractionAbort>(answer, UNO_QUERY).is()) {
                answer->select();
                return;
            }
        for (const auto& answer : answers)
            if (Reference<css::task::XInteractionDisapprove>(answer, UNO_QUERY).is()) {
                answer->select();
                return;
            }
    }

    std::vector<Question> questions() const
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    void record(const Any& request)
    {
        Question q{Kind::Other, toQString(request.getValueTypeName())};
        css::task::ErrorCodeRequest error;
        css::uno::Exception exception;
        if (request.has<css::task::DocumentPasswordRequest>() || request.has<css::task::DocumentPasswordRequest2>() ||
            request.has<css::task::DocumentMSPasswordRequest>() ||
            request.has<css::task::DocumentMSPasswordRequest2>()) {
            q = {Kind::Password, QStringLiteral("it asked for the workbook's password")};
        } else if (request.has<css::document::BrokenPackageRequest>()) {
            q = {Kind::Repair, QStringLiteral("LibreOffice could open it only by repairing it")};
        } else if (request.has<css::document::FilterOptionsRequest>()) {
            q = {Kind::TextImportOptions, QStringLiteral("LibreOffice would read it as text")};
        } else if (request >>= error) {
            q = {Kind::Error, QStringLiteral("LibreOffice reported a problem reading it (error code 0x%1)")
                                  .arg(static_cast<quint32>(error.ErrCode), 0, 16)};
        } else if (request >>= exception) {
            q.text += QStringLiteral(" (%1)").arg(toQString(exception.Message));
        }
        std::lock_guard lock(m_mutex);
        m_questions.push_back(q);
    }

    mutable std::mutex m_mutex;
    std::vector<Question> m_questions;
};

// The office's imports that read a workbook as the spreadsheet program keeps it. An .xlsx must be an Office
// Open XML package: Excel refuses a file of another format under that name. An .xls may be either: Excel reads
// both binary formats and, after a warning that an unattended run does not show, an Office Open XML package
// too (a template named ".XLSX" in capitals becomes an ".xls" copy). Other names (.ods, .fods: the office's own
// formats, for tools and tests) take the office's own imports.
const char* const kBinaryExcelImports[] = {"MS Excel 97", "MS Excel 95", "MS Excel 5.0/95", "MS Excel 4.0"};
const char* const kOpenXmlImports[] = {"Calc MS Excel 2007 XML", "Calc Office Open XML", "Calc MS Excel 2007 VBA XML"};
const char* const kOwnImports[] = {"calc8", "OpenDocument Spreadsheet Flat XML", "StarOffice XML (Calc)"};
// The office reads these binary formats but cannot write them: such a workbook is saved as Excel 97-2003, the
// binary format Excel writes too.
const char* const kReadOnlyImports[] = {"MS Excel 95", "MS Excel 5.0/95", "MS Excel 4.0"};
constexpr const char* kBinaryExcelExport = "MS Excel 97";

template <std::size_t N> bool listed(const char* const (&names)[N], const QString& filter)
{
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* name) { return filter == QLatin1String(name); });
}

bool isBinaryExcel(const QString& filter)
{
    return listed(kBinaryExcelImports, filter);
}

bool isOpenXml(const QString& filter)
{
    return listed(kOpenXmlImports, filter);
}

// Empty when the import fits a file of that name; otherwise why not.
QString importMismatch(const QString& suffix, const QString& filter, const QString& uiName)
{
    const QString shown = uiName.isEmpty() ? filter : uiName;
    if (suffix == QLatin1String("xlsx")) {
        if (isOpenXml(filter))
            return {};
        // The office may take its import of binary templates (.xlt) for it.
        if (filter.startsWith(QLatin1String("MS Excel")))
            return QStringLiteral("it is a binary Excel workbook (%1) under an .xlsx name, which Excel does not open")
                .arg(shown);
    } else if (suffix == QLatin1String("xls")) {
        if (isBinaryExcel(filter) || isOpenXml(filter))
            return {};
    } else if (listed(kOwnImports, filter)) {
        return {};
    }
    if (filter.startsWith(QLatin1String("Text")))
        return QStringLiteral("LibreOffice would read it as text (%1)").arg(shown);
    return QStringLiteral("LibreOffice would read it as %1").arg(shown.isEmpty() ? QStringLiteral("nothing") : shown);
}

// The container a workbook saved with the import's format is written in.
workbookfile::Container containerOfFormat(const QString& filter)
{
    if (isBinaryExcel(filter))
        return workbookfile::Container::Compound;
    if (isOpenXml(filter) || filter == QLatin1String("calc8") || filter == QLatin1String("StarOffice XML (Calc)"))
        return workbookfile::Container::Zip;
    return workbookfile::Container::Other;
}

QString sheetName(const Reference<css::sheet::XSpreadsheet>& sheet)
{
    return toQString(Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
}

// Only one office of its own per program: it is expensive, and two engines writing to printers at the same
// time would mix their jobs.
std::atomic<const void*> g_officeOwner{nullptr};

} // namespace

struct LibreOfficeEngine::Private
{
    explicit Private(LibreOfficeOptions o) : options(std::move(o)), own(options.sofficePath) {}

    LibreOfficeOptions options;
    OfficeProcess own;
    OfficeLink link;
    bool borrowed = false;      // the link goes to the office named by options.borrowedPipe
    bool borrowGivenUp = false; // that office failed once: this engine uses an office of its own from then on
    bool officeBroken = false;  // hung or ended: the next start() replaces it
    // Connects to the office that prepare() started and warms it up while the run reads the host.
    std::thread preparing;

    // The open workbook.
    QString path;
    Reference<css::lang::XComponent> document;
    Reference<css::sheet::XSpreadsheet> firstSheet;
    QString filter;      // the import the office read it with: the format it is saved in
    int markedSheet = 0; // the sheet the file marks as active, which is the one printed
    QDate nullDate;
    std::chrono::milliseconds budget{0}; // what is left of the workbook's time limit

    Reference<css::frame::XDesktop2> desktop() const { return link.desktop(); }

    // Runs one call into the office under a time limit, and turns UNO's failures into UserError.
    // what names the step for the error text ("writing cell B7").
    // limitShown is the limit the error text names (the workbook's whole limit for workbook calls).
    void call(const QString& what, std::chrono::milliseconds limit, const std::function<void()>& body,
              std::chrono::milliseconds limitShown = std::chrono::milliseconds(0))
    {
        if (limitShown.count() == 0)
            limitShown = limit;
        try {
            link.call(limit, body);
        } catch (const OfficeLink::Failure& f) {
            throw failure(what, f, limitShown);
        }
    }

    // A call on the open workbook: its time counts against the workbook's limit.
    void documentCall(const QString& what, const std::function<void()>& body)
    {
        if (!document.is())
            throw UserError(QStringLiteral("No workbook is open for %1.").arg(what));
        const auto started = std::chrono::steady_clock::now();
        try {
            call(what, std::max(budget, std::chrono::milliseconds(1)), body,
                 std::chrono::seconds(options.documentSeconds));
        } catch (...) {
            budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            throw;
        }
        budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }

    UserError failure(const QString& what, const OfficeLink::Failure& f, std::chrono::milliseconds limit)
    {
        // What happens next: an office of this program is started again; a borrowed one is left to its owner.
        const QString next = borrowed ? QStringLiteral("the next workbook uses an office of this program's own")
                                      : QStringLiteral("it is started again for the next workbook");
        if (f.kind == OfficeLink::Failure::Kind::TimedOut) {
            markBroken();
            return UserError(QStringLiteral("LibreOffice did not finish %1 within %2 s and was %3; %4.")
                                 .arg(what)
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                                 .arg(borrowed ? QStringLiteral("left") : QStringLiteral("ended"), next));
        }
        if (f.kind == OfficeLink::Failure::Kind::Gone || (!borrowed && !own.running())) {
            markBroken();
            return UserError(QStringLiteral("LibreOffice ended unexpectedly while %1; %2.").arg(what, next));
        }
        const QString detail =
            f.message.trimmed().isEmpty() ? QStringLiteral("LibreOffice gave no reason") : f.message.trimmed();
        return UserError(QStringLiteral("Failed %1: %2").arg(what, detail));
    }

    void markBroken()
    {
        officeBroken = true;
        dropDocument();
    }

    void dropDocument()
    {
        document.clear();
        firstSheet.clear();
        path.clear();
        filter.clear();
        markedSheet = 0;
    }

    Reference<css::frame::XModel> model() const { return Reference<css::frame::XModel>(document, UNO_QUERY_THROW); }

    Reference<css::sheet::XSpreadsheetView> view() const
    {
        return Reference<css::sheet::XSpreadsheetView>(model()->getCurrentController(), UNO_QUERY_THROW);
    }

    Reference<css::sheet::XSpreadsheet> activeSheet() const { return view()->getActiveSheet(); }

    Reference<css::table::XCell> cell(const QString& reference) const
    {
        Reference<css::table::XCellRange> sheetRange(firstSheet, UNO_QUERY_THROW);
        Reference<css::table::XCellRange> range = sheetRange->getCellRangeByName(toOU(reference));
        if (!range.is())
            throw css::uno::RuntimeException(toOU(QStringLiteral("there is no cell %1").arg(reference)));
        return range->getCellByPosition(0, 0);
    }

    void finishPreparing()
    {
        if (!preparing.joinable())
            return;
        preparing.join();
        if (link.isConnected())
            own.noteIpcSocket();
    }

    bool borrow();
    void claimOwnOffice();
    void releaseOwnOffice();
    void startOwnOffice();
    void stopOffice();
    void closeDocument();
};

LibreOfficeEngine::LibreOfficeEngine(LibreOfficeOptions options) : d(std::make_unique<Private>(std::move(options))) {}

LibreOfficeEngine::~LibreOfficeEngine()
{
    d->finishPreparing();
    d->closeDocument();
    d->stopOffice();
}

qint64 LibreOfficeEngine::officeProcessId() const
{
    return d->own.pid();
}

bool LibreOfficeEngine::usesBorrowedOffice() const
{
    return d->borrowed && d->link.isConnected();
}

void LibreOfficeEngine::prepare()
{
    // An office of its own starts now, while the run reads the host; start() connects to it later.
    if (!d->options.borrowedPipe.isEmpty() && !d->borrowGivenUp)
        return;
    if (d->own.launched() || d->preparing.joinable())
        return;
    try {
        d->claimOwnOffice();
        d->own.launch();
    } catch (const UserError&) {
        // start() tries again and reports.
        d->own.end();
        d->releaseOwnOffice();
        return;
    }
    // Connecting and a short warm-up wait for the office; they run beside the run's work on the host (the
    // formats' warm-up would take longer than that work). Bounded like a start; start() waits for them. A
    // failure here leaves start() to try in its usual way.
    d->link.setOverrunAction([this] { d->own.kill(); });
    d->preparing = std::thread([this, pipe = d->own.pipeName()] {
        try {
            d->link.connect(pipe, std::chrono::seconds(d->options.startSeconds), [this] { return d->own.alive(); });
            const QString scratch =
                d->options.warmFormats ? d->own.profileFolder() + QStringLiteral("/tmp") : QString();
            d->link.call(std::chrono::seconds(d->options.startSeconds),
                         [this, scratch] { warmUpOffice(d->link, scratch); });
        } catch (const UserError&) {
            d->link.disconnect();
        } catch (const OfficeLink::Failure&) {
            d->link.disconnect();
        }
    });
}

void LibreOfficeEngine::start()
{
    d->finishPreparing();
    if (d->link.isConnected() && !d->officeBroken) {
        try {
            d->call(QStringLiteral("answering"), std::chrono::seconds(kPingSeconds),
                    [this] { d->desktop()->getCurrentFrame(); });
            return;
        } catch (const UserError&) {
            d->officeBroken = true;
        }
    }
    // An office started by prepare() and not yet connected to is kept.
    if (d->link.isConnected() || d->officeBroken)
        d->stopOffice();
    if (d->borrow())
        return;
    d->startOwnOffice();
}

bool LibreOfficeEngine::Private::borrow()
{
    if (options.borrowedPipe.isEmpty() || borrowGivenUp)
        return false;
    // An office lent to this run: never ended here, only disconnected from.
    link.setOverrunAction({});
    try {
        link.connect(options.borrowedPipe, std::chrono::seconds(options.borrowSeconds));
        borrowed = true;
        return true;
    } catch (const UserError& e) {
        borrowGivenUp = true;
        std::fprintf(stderr, "rxbook: the office passed on in %s is not used (%s); this run starts its own.\n",
                     KeptOffice::kLentPipeVariable, qPrintable(e.text()));
        return false;
    }
}

void LibreOfficeEngine::Private::claimOwnOffice()
{
    const void* expected = nullptr;
    if (!g_officeOwner.compare_exchange_strong(expected, this) && expected != this)
        throw UserError(QStringLiteral("LibreOffice could not be started: this program already runs an office for "
                                       "another part of it."));
}

void LibreOfficeEngine::Private::releaseOwnOffice()
{
    const void* self = this;
    g_officeOwner.compare_exchange_strong(self, nullptr);
}

void LibreOfficeEngine::Private::startOwnOffice()
{
    claimOwnOffice();
    try {
        startAndConnect(own, link, std::chrono::seconds(options.startSeconds));
    } catch (const OfficeStartError& e) {
        releaseOwnOffice();
        // Only a program that could not be run points at the installation; an office that ran and died says
        // how it ended and what it wrote, which is where the cause is.
        throw UserError(
            e.officeRan()
                ? QStringLiteral("The spreadsheet program LibreOffice could not be started: %1.").arg(e.text())
                : QStringLiteral("The spreadsheet program LibreOffice could not be started: "
                                 "%1. Check that LibreOffice Calc is installed (Debian package "
                                 "libreoffice-calc).")
                      .arg(e.text()));
    }
    officeBroken = false;
}

void LibreOfficeEngine::Private::stopOffice()
{
    dropDocument();
    if (borrowed) {
        link.disconnect();
        borrowed = false;
        if (officeBroken)
            borrowGivenUp = true;
    } else if (own.launched()) {
        if (officeBroken)
            link.disconnect();
        endOffice(own, link);
        releaseOwnOffice();
    }
    officeBroken = false;
}

void LibreOfficeEngine::Private::closeDocument()
{
    if (!document.is())
        return;
    const Reference<css::lang::XComponent> closing = document;
    dropDocument();
    try {
        call(QStringLiteral("closing the workbook"), std::chrono::seconds(kCloseSeconds),
             [&] { closeDocumentOf(closing); });
    } catch (const UserError&) {
        // A workbook that does not close goes with the office; the next start() replaces a broken one.
    }
}

void LibreOfficeEngine::open(const QString& path)
{
    d->finishPreparing();
    d->closeDocument();
    if (!d->link.isConnected() || d->officeBroken)
        throw UserError(QStringLiteral("LibreOffice is not running; the workbook %1 was not opened.").arg(path));
    const QFileInfo info(path);
    if (!info.isFile())
        throw UserError(QStringLiteral("The workbook %1 does not exist.").arg(path));
    using Cause = WorkbookRefused::Cause;

    // The file is judged before the office sees it: the office opens a cut-short or damaged workbook without a
    // word, skipping what it cannot read or reading the bytes as text.
    if (const std::optional<QString> damage = workbookfile::damageInFile(info.absoluteFilePath()))
        throw WorkbookRefused(Cause::Damaged, path, *damage);

    d->budget = std::chrono::seconds(d->options.documentSeconds);
    if (!d->borrowed)
        d->own.noteDocumentFolder(info.absolutePath());
    // An .xlsx is loaded hidden: without a view to build and lay out, loading and writing take a third of the
    // time. A hidden load takes none of the file's view settings, so the office would take the first sheet as
    // the active one; the sheet the file marks as active is read from the file itself and selected below, and
    // again before printing. (Saving keeps the file's own mark: without a view the office writes back what it
    // read.) An .xls is loaded with a view: hidden, the office applies the file's view settings only when it
    // prints, over the sheet selected here, and a file with two window records then prints the last window's
    // sheet where Excel shows the first's. Other files, which the reader does not know, are loaded with a view
    // that takes their view settings, and the office's active sheet is the marked one; so is a workbook whose mark
    // the reader cannot see (encrypted, even with Excel's default password) or that marks none.
    const QString suffix = info.suffix().toLower();
    const bool readsMark = suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx");
    const std::optional<int> markedInFile =
        readsMark ? activesheet::markedInFile(info.absoluteFilePath()) : std::optional<int>();
    const bool hidden = suffix == QLatin1String("xlsx") && markedInFile;
    Reference<css::lang::XComponent> loaded;
    const rtl::Reference<OfficeQuestions> questions = new OfficeQuestions;
    QString loadError;
    const auto started = std::chrono::steady_clock::now();
    d->call(QStringLiteral("opening the workbook %1").arg(path), d->budget, [&] {
        Reference<css::frame::XComponentLoader> loader(d->desktop(), UNO_QUERY_THROW);
        // A template is a document from outside: its macros never run and its links are never updated.
        const Sequence<css::beans::PropertyValue> args = properties(
            {property("Hidden", Any(hidden)),
             property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
             property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
             property("InteractionHandler", Any(Reference<css::task::XInteractionHandler>(questions.get())))});
        try {
            loaded = loader->loadComponentFromURL(
                toOU(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)), OUString("_blank"), 0,
                args);
        } catch (const css::lang::IllegalArgumentException& e) {
            loadError = toQ(e.Message);
        } catch (const css::io::IOException& e) {
            loadError = toQ(e.Message);
        }
    });
    d->budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::vector<OfficeQuestions::Question> asked = questions->questions();
    const auto askedAbout = [&](OfficeQuestions::Kind kind) {
        return std::find_if(asked.begin(), asked.end(), [&](const auto& q) { return q.kind == kind; });
    };
    // What the office asked says best what is wrong with the file; a password comes first, since an encrypted
    // file cannot be judged any further.
    const auto refusalFromQuestions = [&]() -> std::optional<WorkbookRefused> {
        if (auto q = askedAbout(OfficeQuestions::Kind::Password); q != asked.end())
            return WorkbookRefused(Cause::PasswordProtected, path, q->text);
        if (auto q = askedAbout(OfficeQuestions::Kind::Repair); q != asked.end())
            return WorkbookRefused(Cause::RepairedByOffice, path, q->text);
        if (auto q = askedAbout(OfficeQuestions::Kind::TextImportOptions); q != asked.end())
            return WorkbookRefused(Cause::NotAWorkbook, path, q->text);
        if (!asked.empty())
            return WorkbookRefused(Cause::Damaged, path, asked.front().text);
        return std::nullopt;
    };
    if (!loaded.is()) {
        if (std::optional<WorkbookRefused> refused = refusalFromQuestions())
            throw *refused;
        QFile file(info.absoluteFilePath());
        const bool container =
            file.open(QIODevice::ReadOnly) && workbookfile::containerOf(file.read(8)) != workbookfile::Container::Other;
        const QString reason = loadError.trimmed().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(loadError);
        throw WorkbookRefused(container ? Cause::Damaged : Cause::NotAWorkbook, path,
                              container ? QStringLiteral("LibreOffice could not read it%1").arg(reason)
                                        : QStringLiteral("LibreOffice recognises no workbook in it%1").arg(reason));
    }
    d->document = loaded;
    d->path = path;

    std::optional<WorkbookRefused> refused;
    QString problem;
    d->documentCall(QStringLiteral("opening the workbook %1").arg(path), [&] {
        // The import the office chose after its own detection, and whether it had to repair the file.
        QString filter;
        bool repaired = false;
        for (const css::beans::PropertyValue& p : Reference<css::frame::XModel>(loaded, UNO_QUERY_THROW)->getArgs()) {
            OUString text;
            if (p.Name == "FilterName" && (p.Value >>= text))
                filter = toQ(text);
            else if (p.Name == "RepairPackage")
                p.Value >>= repaired;
        }
        Reference<css::sheet::XSpreadsheetDocument> spreadsheet(loaded, UNO_QUERY);
        const QString mismatch = importMismatch(suffix, spreadsheet.is() ? filter : QString(), filter);
        if (!mismatch.isEmpty()) {
            refused.emplace(Cause::NotAWorkbook, path, mismatch);
            return;
        }
        if (repaired) {
            refused.emplace(Cause::RepairedByOffice, path, QStringLiteral("LibreOffice repaired it while opening it"));
            return;
        }
        // Loaded, but only after a question that was answered "no": what it would have kept is not sure.
        if ((refused = refusalFromQuestions()))
            return;
        Reference<css::frame::XStorable> storable(loaded, UNO_QUERY_THROW);
        if (storable->isReadonly()) {
            problem = QStringLiteral("The workbook %1 opened read-only and cannot be saved; check that the file "
                                     "is writable.")
                          .arg(path);
            return;
        }
        Reference<css::container::XIndexAccess> sheets(spreadsheet->getSheets(), UNO_QUERY_THROW);
        if (sheets->getCount() < 1) {
            problem = QStringLiteral("The workbook %1 has no worksheet.").arg(path);
            return;
        }
        d->filter = filter;
        d->firstSheet.set(sheets->getByIndex(0), UNO_QUERY_THROW);
        // The sheet printed is decided here, once: the one the file marks, or for a file loaded with its view
        // the one the office shows.
        int marked = markedInFile.value_or(0);
        if (!markedInFile && !hidden) {
            const OUString shown = Reference<css::container::XNamed>(d->activeSheet(), UNO_QUERY_THROW)->getName();
            for (sal_Int32 i = 0; i < sheets->getCount(); ++i)
                if (Reference<css::container::XNamed>(sheets->getByIndex(i), UNO_QUERY_THROW)->getName() == shown)
                    marked = i;
        }
        d->markedSheet = marked >= 0 && marked < sheets->getCount() ? marked : 0;
        d->view()->setActiveSheet(
            Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(d->markedSheet), UNO_QUERY_THROW));
        css::util::Date date;
        Reference<css::beans::XPropertySet>(loaded, UNO_QUERY_THROW)->getPropertyValue(OUString("NullDate")) >>= date;
        d->nullDate = QDate(date.Year, date.Month, date.Day);
    });
    if (refused) {
        d->closeDocument();
        throw *refused;
    }
    if (!problem.isEmpty()) {
        d->closeDocument();
        throw UserError(problem);
    }
}

void LibreOfficeEngine::write(const QString& cellReference, const CellValue& value)
{
    // The workbook is named: a failure here is what the user hears of a workbook that was not printed.
    QString lockedOn;
    d->documentCall(QStringLiteral("writing cell %1 of the workbook %2").arg(cellReference, d->path), [&] {
        const Reference<css::table::XCell> target = d->cell(cellReference);
        // The office writes through a sheet's protection; the spreadsheet program the templates are made for
        // refuses to change a locked cell of a protected sheet, and so does this engine.
        const Reference<css::util::XProtectable> protectable(d->firstSheet, UNO_QUERY);
        if (protectable.is() && protectable->isProtected()) {
            css::util::CellProtection protection;
            Reference<css::beans::XPropertySet>(target, UNO_QUERY_THROW)
                ->getPropertyValue(OUString("CellProtection")) >>= protection;
            if (protection.IsLocked) {
                lockedOn = sheetName(d->firstSheet);
                return;
            }
        }
        if (const auto* text = std::get_if<QString>(&value)) {
            Reference<css::text::XTextRange>(target, UNO_QUERY_THROW)->setString(toOU(*text));
        } else if (const auto* whole = std::get_if<qint64>(&value)) {
            target->setValue(static_cast<double>(*whole));
        } else if (const auto* number = std::get_if<double>(&value)) {
            target->setValue(*number);
        } else if (const auto* when = std::get_if<QDateTime>(&value)) {
            // A date is the count of days since the workbook's null date, the time of day its fraction.
            const QDateTime local = when->toLocalTime();
            const double serial = static_cast<double>(d->nullDate.daysTo(local.date())) +
                                  local.time().msecsSinceStartOfDay() / 86'400'000.0;
            target->setValue(serial);
        }
    });
    if (!lockedOn.isEmpty())
        throw UserError(QStringLiteral("The cell %1 of the workbook %2 is locked and its sheet \"%3\" is protected, "
                                       "so it cannot be changed. Unprotect the sheet or unlock the cell in the "
                                       "template.")
                            .arg(cellReference, d->path, lockedOn));
}

void LibreOfficeEngine::save()
{
    const QString filter = d->filter;
    d->documentCall(QStringLiteral("saving the workbook %1").arg(d->path), [&] {
        const Reference<css::frame::XStorable> storable(d->document, UNO_QUERY_THROW);
        if (listed(kReadOnlyImports, filter))
            storable->storeAsURL(storable->getLocation(),
                                 properties({property("FilterName", Any(OUString::createFromAscii(kBinaryExcelExport))),
                                             property("Overwrite", Any(true))}));
        else
            storable->store();
    });
    // What was written must open again as a workbook of its format, or it is not printed as one.
    const workbookfile::Container expected = containerOfFormat(filter);
    QFile saved(d->path);
    const bool read = saved.open(QIODevice::ReadOnly);
    const QByteArray bytes = read ? saved.readAll() : QByteArray();
    std::optional<QString> damage = workbookfile::damageIn(bytes);
    if (!read)
        damage = QStringLiteral("it cannot be read back (%1)").arg(saved.errorString());
    else if (expected != workbookfile::Container::Other && workbookfile::containerOf(bytes) != expected)
        damage = QStringLiteral("it was not written in its format (%1)").arg(filter);
    if (damage)
        throw UserError(QStringLiteral("LibreOffice did not save the workbook %1 whole: %2.").arg(d->path, *damage));
}

void LibreOfficeEngine::printActiveSheet()
{
    d->documentCall(QStringLiteral("printing the workbook %1").arg(d->path), [&] {
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(d->document, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        const Reference<css::sheet::XSpreadsheet> marked(sheets->getByIndex(d->markedSheet), UNO_QUERY_THROW);
        const Reference<css::sheet::XSpreadsheetView> view = d->view();
        // The office prints the selected sheets; a workbook saved with several sheets selected would
        // print them all, so the selection is narrowed to the marked sheet first. Moving to another sheet and
        // back selects only the sheet moved to.
        for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
            Reference<css::sheet::XSpreadsheet> other(sheets->getByIndex(i), UNO_QUERY_THROW);
            if (other != marked) {
                view->setActiveSheet(other);
                break;
            }
        }
        view->setActiveSheet(marked);
        // The sheet decided at open is the one the office is about to print, or nothing is printed.
        const QString shown = sheetName(view->getActiveSheet());
        if (shown != sheetName(marked))
            throw UserError(QStringLiteral("LibreOffice would print the sheet \"%1\" of the workbook %2, not the "
                                           "sheet \"%3\" the workbook marks as active; it was not printed.")
                                .arg(shown, d->path, sheetName(marked)));
        steptimes::mark(QStringLiteral("print: sheet selected"));
        const Reference<css::view::XPrintable> printable(d->document, UNO_QUERY_THROW);
        // Without any printer the office falls back to a "Generic Printer" that prints nowhere and
        // reports success; CUPS queue names cannot contain blanks, so no real printer has that name.
        OUString printer;
        for (const css::beans::PropertyValue& p : printable->getPrinter())
            if (p.Name == "Name")
                p.Value >>= printer;
        if (printer.isEmpty() || printer == "Generic Printer")
            throw UserError(QStringLiteral("No printer: LibreOffice finds no default printer, so the workbook %1 was "
                                           "not printed. Set up a default printer (CUPS) and print it again.")
                                .arg(d->path));
        steptimes::mark(QStringLiteral("print: printer found"));
        const Sequence<css::beans::PropertyValue> options = properties({property("Wait", Any(true))});
        printable->print(options);
    });
}

void LibreOfficeEngine::quit()
{
    d->closeDocument();
}

CellContent LibreOfficeEngine::read(const QString& cellReference)
{
    CellContent content;
    d->documentCall(QStringLiteral("reading cell %1").arg(cellReference), [&] {
        const Reference<css::table::XCell> target = d->cell(cellReference);
        switch (target->getType()) {
        case css::table::CellContentType_VALUE:
            content.type = CellContent::Type::Value;
            break;
        case css::table::CellContentType_TEXT:
            content.type = CellContent::Type::Text;
            break;
        case css::table::CellContentType_FORMULA:
            content.type = CellContent::Type::Formula;
            break;
        default:
            content.type = CellContent::Type::Empty;
            break;
        }
        content.value = target->getValue();
        content.text = toQ(Reference<css::text::XTextRange>(target, UNO_QUERY_THROW)->getString());
        sal_Int32 key = 0;
        Reference<css::beans::XPropertySet>(target, UNO_QUERY_THROW)->getPropertyValue(OUString("NumberFormat")) >>=
            key;
        Reference<css::util::XNumberFormatsSupplier> supplier(d->document, UNO_QUERY_THROW);
        const Reference<css::beans::XPropertySet> format = supplier->getNumberFormats()->getByKey(key);
        OUString code;
        sal_Int16 type = 0;
        format->getPropertyValue(OUString("FormatString")) >>= code;
        format->getPropertyValue(OUString("Type")) >>= type;
        content.formatString = toQ(code);
        content.dateFormat = (type & css::util::NumberFormat::DATE) != 0;
    });
    return content;
}

QString LibreOfficeEngine::activeSheetName()
{
    QString name;
    d->documentCall(QStringLiteral("reading the active sheet"), [&] {
        name = toQ(Reference<css::container::XNamed>(d->activeSheet(), UNO_QUERY_THROW)->getName());
    });
    return name;
}

int LibreOfficeEngine::sheetCount()
{
    int count = 0;
    d->documentCall(QStringLiteral("counting the sheets"), [&] {
        Reference<css::container::XIndexAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(d->document, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        count = sheets->getCount();
    });
    return count;
}

void LibreOfficeEngine::setActiveSheet(const QString& name)
{
    d->documentCall(QStringLiteral("activating the sheet %1").arg(name), [&] {
        Reference<css::container::XNameAccess> sheets(
            Reference<css::sheet::XSpreadsheetDocument>(d->document, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        if (!sheets->hasByName(toOU(name)))
            throw css::uno::RuntimeException(toOU(QStringLiteral("there is no sheet %1").arg(name)));
        d->view()->setActiveSheet(Reference<css::sheet::XSpreadsheet>(sheets->getByName(toOU(name)), UNO_QUERY_THROW));
        Reference<css::container::XIndexAccess> byIndex(sheets, UNO_QUERY_THROW);
        for (sal_Int32 i = 0; i < byIndex->getCount(); ++i)
            if (Reference<css::container::XNamed>(byIndex->getByIndex(i), UNO_QUERY_THROW)->getName() == toOU(name))
                d->markedSheet = i;
    });
}

void LibreOfficeEngine::saveCopyAs(const QString& path, const QString& password)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString filter;
    if (suffix == QLatin1String("xls"))
        filter = QStringLiteral("MS Excel 97");
    else if (suffix == QLatin1String("xlsx"))
        filter = QStringLiteral("Calc MS Excel 2007 XML");
    else if (suffix == QLatin1String("ods"))
        filter = QStringLiteral("calc8");
    else
        throw UserError(QStringLiteral("No workbook format is known for %1.").arg(path));
    d->documentCall(QStringLiteral("saving a copy as %1").arg(path), [&] {
        Sequence<css::beans::PropertyValue> args =
            properties({property("FilterName", Any(toOU(filter))), property("Overwrite", Any(true))});
        if (!password.isEmpty()) {
            args.realloc(args.getLength() + 1);
            args.getArray()[args.getLength() - 1] = property("Password", Any(toOU(password)));
        }
        Reference<css::frame::XStorable>(d->document, UNO_QUERY_THROW)
            ->storeToURL(toOU(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)),
                         args);
    });
}
