#include "LibreOfficeEngine.h"

#include "HostError.h"
#include "OfficeProfile.h"
#include "ProcessSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <signal.h>
#include <sys/prctl.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace css = com::sun::star;
using rtl::OUString;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// The office's own program folder: the client side of UNO (types, the URL resolver) comes from there,
// whatever start script the engine is told to use.
constexpr char kUreProgramDir[] = "/usr/lib/libreoffice/program";
constexpr int kConnectRetryMilliseconds = 100;
// The office's exit code that asks for a new start, and how often the engine follows it.
constexpr int kRestartExitCode = 81;
constexpr int kStartAttempts = 3;
// Short limits for calls that must not hold up the run: a liveness check, closing a workbook, ending
// the office.
constexpr int kPingSeconds = 15;
constexpr int kCloseSeconds = 30;
constexpr int kTerminateSeconds = 15;
constexpr int kKillWaitMilliseconds = 5000;

OUString toOU(const QString& s)
{
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), static_cast<sal_Int32>(s.size()));
}

QString toQ(const OUString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

css::beans::PropertyValue property(const char* name, const Any& value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

Sequence<css::beans::PropertyValue> properties(std::initializer_list<css::beans::PropertyValue> list)
{
    return Sequence<css::beans::PropertyValue>(list.begin(), static_cast<sal_Int32>(list.size()));
}

// Only one office per program: it is expensive, and two engines writing to printers at the same time would
// mix their jobs.
std::atomic<const void*> g_officeOwner{nullptr};

// The local UNO environment that talks to the office. Made once per process and never torn down: UNO's
// own shutdown at exit is not safe to run from static destructors.
Reference<css::uno::XComponentContext> localContext()
{
    static std::mutex mutex;
    static Reference<css::uno::XComponentContext>* context = nullptr;
    std::lock_guard lock(mutex);
    if (!context) {
        // The bridge builds its proxies from type descriptions: the office's own interfaces (frame, sheet)
        // are in offapi.rdb, which the runtime's unorc does not name.
        const QString programDir = QUrl::fromLocalFile(QLatin1String(kUreProgramDir)).toString();
        rtl::Bootstrap::set(OUString("URE_MORE_TYPES"), toOU(programDir + QStringLiteral("/types/offapi.rdb")));
        const QString ini = programDir + QStringLiteral("/unorc");
        context = new Reference<css::uno::XComponentContext>(cppu::defaultBootstrap_InitialComponentContext(toOU(ini)));
    }
    return *context;
}

// The version that the office compares with its profile; a profile that already names it skips the slow
// first-start work (about 0.6 s instead of 4 to 5 s).
QString officeSetupVersion()
{
    static const QString version = [] {
        QFile file(QLatin1String(kUreProgramDir) + QStringLiteral("/../share/registry/main.xcd"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        static const QRegularExpression re(QStringLiteral(R"(oor:name="ooSetupVersion">\s*<value>([^<]+)</value>)"));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(file.readAll()));
        return m.hasMatch() ? m.captured(1) : QString();
    }();
    return version;
}

QString registryItem(const QString& path, const QString& name, const QString& value)
{
    return QStringLiteral("<item oor:path=\"%1\"><prop oor:name=\"%2\" oor:op=\"fuse\"><value>%3</value></prop></item>\n")
        .arg(path, name, value);
}

// Ends a process group and everything in it when a call into the office takes longer than allowed. A call
// blocked on a hung office returns (with an error) as soon as the office's end closes the pipe.
class Watchdog
{
public:
    Watchdog() : m_thread([this](std::stop_token stop) { run(stop); }) {}

    void arm(pid_t group, std::chrono::steady_clock::time_point deadline)
    {
        {
            std::lock_guard lock(m_mutex);
            m_group = group;
            m_deadline = deadline;
            m_armed = true;
            m_fired = false;
        }
        m_cv.notify_all();
    }

    // True when the watchdog ended the office during the armed period.
    bool disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        return m_fired;
    }

private:
    void run(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            if (!m_armed) {
                m_cv.wait(lock, stop, [this] { return m_armed; });
                continue;
            }
            const auto deadline = m_deadline;
            if (m_cv.wait_until(lock, stop, deadline, [this, deadline] { return !m_armed || m_deadline != deadline; }))
                continue;
            if (m_armed && std::chrono::steady_clock::now() >= m_deadline && m_group > 0) {
                ::kill(-m_group, SIGKILL);
                m_fired = true;
                m_armed = false;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    pid_t m_group = 0;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
    std::jthread m_thread;  // last: starts after the members above exist, stops before they go
};

} // namespace

struct LibreOfficeEngine::Private
{
    explicit Private(LibreOfficeOptions o) : options(std::move(o)) {}

    LibreOfficeOptions options;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<QTemporaryDir> profile;
    QString pipeName;
    // Folders of the workbooks the running office opened: an office that dies while saving leaves its
    // temporary file there.
    QSet<QString> documentFolders;
    qint64 officePid = 0;  // kept: QProcess forgets the id once it has seen the office end
    Reference<css::frame::XDesktop2> desktop;
    bool officeBroken = false;  // hung or ended: the next start() replaces it

    // The open workbook.
    QString path;
    Reference<css::lang::XComponent> document;
    Reference<css::sheet::XSpreadsheet> firstSheet;
    QDate nullDate;
    std::chrono::milliseconds budget{0};  // what is left of the workbook's time limit

    Watchdog watchdog;

    pid_t group() const
    {
        return process && process->processId() > 0 ? static_cast<pid_t>(process->processId()) : 0;
    }

    bool processRunning()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return false;
        process->waitForFinished(0);  // lets QProcess notice an office that ended meanwhile
        return process->state() != QProcess::NotRunning;
    }

    // Runs one call into the office under a time limit, and turns UNO's failures into HostError.
    // what names the step for the error text ("writing cell B7").
    // limitShown is the limit the error text names (the workbook's whole limit for workbook calls).
    void call(const QString& what, std::chrono::milliseconds limit, const std::function<void()>& body,
              std::chrono::milliseconds limitShown = std::chrono::milliseconds(0))
    {
        if (limitShown.count() == 0)
            limitShown = limit;
        const auto started = std::chrono::steady_clock::now();
        watchdog.arm(group(), started + limit);
        try {
            body();
        } catch (const css::lang::DisposedException& e) {
            // The bridge is gone: the office ended or broke the connection.
            const bool fired = watchdog.disarm();
            throw failure(what, toQ(e.Message), fired, limitShown, true);
        } catch (const css::uno::Exception& e) {
            const bool fired = watchdog.disarm();
            throw failure(what, toQ(e.Message), fired, limitShown);
        } catch (...) {
            watchdog.disarm();
            throw;
        }
        const bool fired = watchdog.disarm();
        if (fired)
            throw failure(what, QString(), true, limitShown);
    }

    // A call on the open workbook: its time counts against the workbook's limit.
    void documentCall(const QString& what, const std::function<void()>& body)
    {
        if (!document.is())
            throw HostError(QStringLiteral("No workbook is open for %1.").arg(what));
        const auto started = std::chrono::steady_clock::now();
        try {
            call(what, std::max(budget, std::chrono::milliseconds(1)), body, std::chrono::seconds(options.documentSeconds));
        } catch (...) {
            budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            throw;
        }
        budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }

    HostError failure(const QString& what, const QString& message, bool timedOut, std::chrono::milliseconds limit,
                      bool bridgeGone = false)
    {
        if (timedOut) {
            markBroken();
            return HostError(QStringLiteral("LibreOffice did not finish %1 within %2 s and was ended; it is started "
                                            "again for the next workbook.")
                                 .arg(what)
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        }
        if (bridgeGone || !processRunning()) {
            markBroken();
            return HostError(QStringLiteral("LibreOffice ended unexpectedly while %1; it is started again for the "
                                            "next workbook.")
                                 .arg(what));
        }
        const QString detail = message.trimmed().isEmpty() ? QStringLiteral("LibreOffice gave no reason") : message.trimmed();
        return HostError(QStringLiteral("Failed %1: %2").arg(what, detail));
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

    void startOffice();
    void connect();
    void stopOffice();
    void closeDocument();
};

LibreOfficeEngine::LibreOfficeEngine(LibreOfficeOptions options) : d(std::make_unique<Private>(std::move(options))) {}

LibreOfficeEngine::~LibreOfficeEngine()
{
    d->closeDocument();
    d->stopOffice();
}

qint64 LibreOfficeEngine::officeProcessId() const
{
    return d->group();
}

void LibreOfficeEngine::start()
{
    if (d->desktop.is() && !d->officeBroken && d->processRunning()) {
        try {
            d->call(QStringLiteral("answering"), std::chrono::seconds(kPingSeconds),
                    [this] { d->desktop->getCurrentFrame(); });
            return;
        } catch (const HostError&) {
            d->officeBroken = true;
        }
    }
    if (d->process)
        d->stopOffice();
    d->startOffice();
}

void LibreOfficeEngine::Private::startOffice()
{
    const void* expected = nullptr;
    if (!g_officeOwner.compare_exchange_strong(expected, this) && expected != this)
        throw HostError(QStringLiteral("LibreOffice could not be started: this program already runs an office for "
                                       "another part of it."));

    auto fail = [this](const QString& reason) {
        stopOffice();
        return HostError(QStringLiteral("The spreadsheet program LibreOffice could not be started: %1. Check that "
                                        "LibreOffice Calc is installed (Debian package libreoffice-calc).")
                             .arg(reason));
    };

    // What offices of killed runs left behind goes first: nothing else would ever remove it.
    officeprofile::removeStale(QDir::tempPath(), officeprofile::pipeFolders());
    profile = std::make_unique<QTemporaryDir>(officeprofile::folderTemplate(QDir::tempPath()));
    if (!profile->isValid())
        throw fail(QStringLiteral("no private profile folder in %1 (%2)").arg(QDir::tempPath(), profile->errorString()));
    QDir(profile->path()).mkpath(QStringLiteral("user"));
    QFile registry(profile->path() + QStringLiteral("/user/registrymodifications.xcu"));
    if (!registry.open(QIODevice::WriteOnly))
        throw fail(QStringLiteral("cannot write %1").arg(registry.fileName()));
    QString items;
    const QString version = officeSetupVersion();
    if (!version.isEmpty())
        items += registryItem(QStringLiteral("/org.openoffice.Setup/Product"), QStringLiteral("ooSetupLastVersion"), version);
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("FirstRun"),
                          QStringLiteral("false"));
    // No lock files beside the workbooks: an office ended by force would leave them behind.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Misc"), QStringLiteral("UseLocking"),
                          QStringLiteral("false"));
    // No macro runs in this office, whatever a document or a load asks for.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Common/Security/Scripting"),
                          QStringLiteral("DisableMacrosExecution"), QStringLiteral("true"));
    // Printing prints the selected sheets, which the engine narrows to the active one.
    items += registryItem(QStringLiteral("/org.openoffice.Office.Calc/Print/Other"), QStringLiteral("AllSheets"),
                          QStringLiteral("false"));
    registry.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                                  "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n%1</oor:items>\n")
                       .arg(items)
                       .toUtf8());
    registry.close();

    // The office's own temporary files go into the profile too, so that they go with it.
    QDir(profile->path()).mkpath(QStringLiteral("tmp"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), profile->path() + QStringLiteral("/tmp"));

    pipeName = officeprofile::pipeName();
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProgram(options.sofficePath);
    process->setArguments({QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"),
                           QStringLiteral("--norestore"), QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                           QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile->path()).toString(),
                           QStringLiteral("--accept=pipe,name=%1;urp;").arg(pipeName)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so that ending it by force ends everything it started; and it ends with this
    // program even when the program ends without cleaning up (a crash, an abort).
    process->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        processsetup::restoreDefaultSignalsInChild();
    });
    // On the first start with a new profile the office sets the profile up and ends asking to be started
    // again (what its start script would do for it).
    for (int attempt = 0;; ++attempt) {
        process->start();
        if (!process->waitForStarted())
            throw fail(QStringLiteral("%1 did not run (%2)").arg(options.sofficePath, process->errorString()));
        officePid = process->processId();
        try {
            connect();
            break;
        } catch (const HostError& e) {
            const bool restartAsked = process->state() == QProcess::NotRunning
                && process->exitStatus() == QProcess::NormalExit && process->exitCode() == kRestartExitCode;
            if (!restartAsked || attempt + 1 >= kStartAttempts)
                throw fail(e.text());
        }
    }
    officeBroken = false;
}

void LibreOfficeEngine::Private::connect()
{
    Reference<css::uno::XComponentContext> local;
    try {
        local = localContext();
    } catch (const css::uno::Exception& e) {
        throw HostError(QStringLiteral("the UNO runtime in %1 is not usable (%2)").arg(QLatin1String(kUreProgramDir), toQ(e.Message)));
    }
    const OUString url = toOU(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(pipeName));
    QElapsedTimer timer;
    timer.start();
    const auto limit = std::chrono::seconds(options.startSeconds);
    Reference<css::uno::XComponentContext> remote;
    while (!remote.is()) {
        if (!processRunning())
            throw HostError(QStringLiteral("it ended (exit code %1) before it accepted a connection").arg(process->exitCode()));
        if (timer.elapsed() >= std::chrono::milliseconds(limit).count())
            throw HostError(QStringLiteral("it did not accept a connection within %1 s").arg(options.startSeconds));
        try {
            call(QStringLiteral("accepting the connection"), limit, [&] {
                Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
                remote.set(resolver->resolve(url), UNO_QUERY_THROW);
            });
        } catch (const HostError&) {
            // The pipe is not there yet (NoConnectException) or the office is still starting up.
            QThread::msleep(kConnectRetryMilliseconds);
        }
    }
    try {
        call(QStringLiteral("starting"), limit, [&] { desktop = css::frame::Desktop::create(remote); });
    } catch (const HostError& e) {
        throw HostError(QStringLiteral("its desktop is not available (%1)").arg(e.text()));
    }
}

void LibreOfficeEngine::Private::stopOffice()
{
    dropDocument();
    if (process && processRunning() && desktop.is() && !officeBroken) {
        try {
            call(QStringLiteral("ending"), std::chrono::seconds(kTerminateSeconds), [this] { desktop->terminate(); });
        } catch (const HostError&) {
            // The office ends as it terminates, which may break this very call; the wait below decides.
        }
    }
    desktop.clear();
    if (process) {
        if (!process->waitForFinished(kTerminateSeconds * 1000) && group() > 0) {
            ::kill(-group(), SIGKILL);
            process->waitForFinished(kKillWaitMilliseconds);
        } else if (officePid > 0) {
            // The office has ended; make sure nothing it started stays behind in its group.
            ::kill(-static_cast<pid_t>(officePid), SIGKILL);
        }
        process.reset();
        // The office names its temporary files "lu<its process id>...tmp".
        for (const QString& folder : std::as_const(documentFolders))
            for (const QFileInfo& left :
                 QDir(folder).entryInfoList({QStringLiteral("lu%1*.tmp").arg(officePid)}, QDir::Files | QDir::Hidden))
                QFile::remove(left.absoluteFilePath());
    }
    documentFolders.clear();
    officePid = 0;
    profile.reset();
    // An office ended by force leaves its pipe's socket file behind.
    if (!pipeName.isEmpty()) {
        for (const QString& folder : officeprofile::pipeFolders())
            QFile::remove(officeprofile::pipeFile(folder, pipeName));
        pipeName.clear();
    }
    officeBroken = false;
    const void* self = this;
    g_officeOwner.compare_exchange_strong(self, nullptr);
}

void LibreOfficeEngine::Private::closeDocument()
{
    if (!document.is())
        return;
    const Reference<css::lang::XComponent> closing = document;
    dropDocument();
    try {
        call(QStringLiteral("closing the workbook"), std::chrono::seconds(kCloseSeconds), [&] {
            Reference<css::util::XCloseable> closeable(closing, UNO_QUERY);
            try {
                if (closeable.is())
                    closeable->close(true);
                else
                    closing->dispose();
            } catch (const css::util::CloseVetoException&) {
                closing->dispose();
            }
        });
    } catch (const HostError&) {
        // A workbook that does not close goes with the office; the next start() replaces a broken one.
    }
}

void LibreOfficeEngine::open(const QString& path)
{
    d->closeDocument();
    if (!d->desktop.is() || d->officeBroken)
        throw HostError(QStringLiteral("LibreOffice is not running; the workbook %1 was not opened.").arg(path));
    const QFileInfo info(path);
    if (!info.isFile())
        throw HostError(QStringLiteral("The workbook %1 does not exist.").arg(path));

    d->budget = std::chrono::seconds(d->options.documentSeconds);
    Reference<css::lang::XComponent> loaded;
    const auto started = std::chrono::steady_clock::now();
    d->call(QStringLiteral("opening the workbook %1").arg(path), d->budget, [&] {
        Reference<css::frame::XComponentLoader> loader(d->desktop, UNO_QUERY_THROW);
        // Not loaded hidden: a hidden view does not take the file's view settings, so every workbook
        // would have its first sheet active (and LibreOffice 7.4's view has no working
        // XSelectedSheetsSupplier to ask otherwise). The office runs headless, so nothing is shown.
        // A template is a document from outside: its macros never run and its links are never updated.
        const Sequence<css::beans::PropertyValue> args =
            properties({property("Hidden", Any(false)),
                        property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
                        property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE))});
        loaded = loader->loadComponentFromURL(toOU(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)),
                                              OUString("_blank"), 0, args);
    });
    d->budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!loaded.is())
        throw HostError(QStringLiteral("LibreOffice could not open the workbook %1.").arg(path));
    d->document = loaded;
    d->path = path;
    d->documentFolders.insert(info.absolutePath());

    QString problem;
    d->documentCall(QStringLiteral("opening the workbook %1").arg(path), [&] {
        Reference<css::sheet::XSpreadsheetDocument> spreadsheet(loaded, UNO_QUERY);
        if (!spreadsheet.is()) {
            problem = QStringLiteral("The file %1 is not a workbook.").arg(path);
            return;
        }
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
        d->firstSheet.set(sheets->getByIndex(0), UNO_QUERY_THROW);
        css::util::Date date;
        Reference<css::beans::XPropertySet>(loaded, UNO_QUERY_THROW)->getPropertyValue(OUString("NullDate")) >>= date;
        d->nullDate = QDate(date.Year, date.Month, date.Day);
    });
    if (!problem.isEmpty()) {
        d->closeDocument();
        throw HostError(problem);
    }
}

void LibreOfficeEngine::write(const QString& cellReference, const CellValue& value)
{
    // The workbook is named: a failure here is what the user hears of a workbook that was not printed.
    d->documentCall(QStringLiteral("writing cell %1 of the workbook %2").arg(cellReference, d->path), [&] {
        const Reference<css::table::XCell> target = d->cell(cellReference);
        if (const auto* text = std::get_if<QString>(&value)) {
            Reference<css::text::XTextRange>(target, UNO_QUERY_THROW)->setString(toOU(*text));
        } else if (const auto* whole = std::get_if<qint64>(&value)) {
            target->setValue(static_cast<double>(*whole));
        } else if (const auto* number = std::get_if<double>(&value)) {
            target->setValue(*number);
        } else if (const auto* when = std::get_if<QDateTime>(&value)) {
            // A date is the count of days since the workbook's null date, the time of day its fraction.
            const QDateTime local = when->toLocalTime();
            const double serial = static_cast<double>(d->nullDate.daysTo(local.date()))
                + local.time().msecsSinceStartOfDay() / 86'400'000.0;
            target->setValue(serial);
        }
    });
}

void LibreOfficeEngine::save()
{
    d->documentCall(QStringLiteral("saving the workbook %1").arg(d->path),
                    [&] { Reference<css::frame::XStorable>(d->document, UNO_QUERY_THROW)->store(); });
}

void LibreOfficeEngine::printActiveSheet()
{
    d->documentCall(QStringLiteral("printing the workbook %1").arg(d->path), [&] {
        const Reference<css::sheet::XSpreadsheet> active = d->activeSheet();
        const Reference<css::sheet::XSpreadsheetView> view = d->view();
        // The office prints the selected sheets; a workbook saved with several sheets selected would
        // print them all, so the selection is narrowed to the active sheet first.
        {
            Reference<css::container::XIndexAccess> sheets(
                Reference<css::sheet::XSpreadsheetDocument>(d->document, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
            // Moving to another sheet and back selects only the sheet moved to.
            for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
                Reference<css::sheet::XSpreadsheet> other(sheets->getByIndex(i), UNO_QUERY_THROW);
                if (other != active) {
                    view->setActiveSheet(other);
                    break;
                }
            }
        }
        view->setActiveSheet(active);
        const Reference<css::view::XPrintable> printable(d->document, UNO_QUERY_THROW);
        // Without any printer the office falls back to a "Generic Printer" that prints nowhere and
        // reports success; CUPS queue names cannot contain blanks, so no real printer has that name.
        OUString printer;
        for (const css::beans::PropertyValue& p : printable->getPrinter())
            if (p.Name == "Name")
                p.Value >>= printer;
        if (printer.isEmpty() || printer == "Generic Printer")
            throw HostError(QStringLiteral("No printer: LibreOffice finds no default printer, so the workbook %1 was "
                                           "not printed. Set up a default printer (CUPS) and print it again.")
                                .arg(d->path));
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
        case css::table::CellContentType_VALUE: content.type = CellContent::Type::Value; break;
        case css::table::CellContentType_TEXT: content.type = CellContent::Type::Text; break;
        case css::table::CellContentType_FORMULA: content.type = CellContent::Type::Formula; break;
        default: content.type = CellContent::Type::Empty; break;
        }
        content.value = target->getValue();
        content.text = toQ(Reference<css::text::XTextRange>(target, UNO_QUERY_THROW)->getString());
        sal_Int32 key = 0;
        Reference<css::beans::XPropertySet>(target, UNO_QUERY_THROW)->getPropertyValue(OUString("NumberFormat")) >>= key;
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
    });
}

void LibreOfficeEngine::saveCopyAs(const QString& path)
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
        throw HostError(QStringLiteral("No workbook format is known for %1.").arg(path));
    d->documentCall(QStringLiteral("saving a copy as %1").arg(path), [&] {
        const Sequence<css::beans::PropertyValue> args =
            properties({property("FilterName", Any(toOU(filter))), property("Overwrite", Any(true))});
        Reference<css::frame::XStorable>(d->document, UNO_QUERY_THROW)
            ->storeToURL(toOU(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)), args);
    });
}
