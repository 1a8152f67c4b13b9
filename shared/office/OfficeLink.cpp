/*
 * Links this process to an office over a named pipe and keeps each guarded call into it within a
 * time limit. connect() waits for the pipe, builds a UNO bridge on it and fetches the office's
 * context and desktop; call() then runs a body while a watchdog thread waits to dispose of the
 * bridge if the limit passes. The bridge is the state both threads touch, so a mutex guards it.
 * The functions at the end build on this: they start, warm up and end an office, and close its
 * documents.
 */
#include "shared/office/OfficeLink.h"

#include "shared/core/UserError.h"
#include "shared/office/OfficeProcess.h"
#include "shared/office/OfficeProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

// A freshly started office opens its pipe after a few hundred milliseconds; looking often costs nothing.
constexpr int kConnectRetryMilliseconds = 20;

// Both string types hold UTF-16, so the units are copied as they are; the length counts units, and
// a character outside the basic plane takes two.
rtl::OUString toOUString(const QString& s)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), static_cast<sal_Int32>(s.size()));
}

QString toQString(const rtl::OUString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

css::beans::PropertyValue property(const char* name, const css::uno::Any& value)
{
    css::beans::PropertyValue p;
    // createFromAscii() takes ASCII only, so a name with other characters does not belong here.
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

css::uno::Sequence<css::beans::PropertyValue> properties(std::initializer_list<css::beans::PropertyValue> list)
{
    return css::uno::Sequence<css::beans::PropertyValue>(list.begin(), static_cast<sal_Int32>(list.size()));
}

namespace {

// Runs an action when a call takes longer than allowed: the action cuts the connection, so that the blocked
// call returns (with an error) at once.
class Watchdog
{
public:
    Watchdog() : m_thread([this](std::stop_token stop) { run(stop); }) {}

    // Replaces whatever was armed before: there is one deadline and one action at a time. Clearing
    // m_fired keeps an earlier overrun from being charged to the new period.
    void arm(std::chrono::steady_clock::time_point deadline, std::function<void()> action)
    {
        {
            std::lock_guard lock(m_mutex);
            m_deadline = deadline;
            m_action = std::move(action);
            m_armed = true;
            m_fired = false;
        }
        // Wakes the thread whether it waits for work or still sleeps towards an older deadline.
        m_cv.notify_all();
    }

    // True when the action ran during the armed period.
    bool disarm()
    {
        // Needs no notify: the thread wakes at the old deadline at the latest, finds nothing armed
        // and goes back to waiting. The action may still be running when this returns true,
        // because m_fired is set before it starts.
        std::lock_guard lock(m_mutex);
        m_armed = false;
        return m_fired;
    }

private:
    // Waits in two stages, first to be armed, then for the deadline. Armed at 0 s for 10 s and
    // disarmed at 2 s, it sleeps on; armed again at 3 s for 10 s, it is woken, sees 13 s instead
    // of 10 s and starts a new wait.
    void run(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            if (!m_armed) {
                m_cv.wait(lock, stop, [this] { return m_armed; });
                continue;
            }
            const auto deadline = m_deadline;
            // True means disarmed or armed anew, so the loop looks at the state again; false means
            // the deadline passed or a stop was requested.
            if (m_cv.wait_until(lock, stop, deadline, [this, deadline] { return !m_armed || m_deadline != deadline; }))
                continue;
            // Tells those two apart: on a stop before the deadline the action must not run.
            if (m_armed && std::chrono::steady_clock::now() >= m_deadline) {
                // Set before the action runs, so that the call it breaks already finds the flag
                // when it disarms.
                m_fired = true;
                m_armed = false;
                // Copied and run without the lock, so that disarm() in the failing call is not
                // held up and arm() may replace m_action meanwhile.
                const std::function<void()> action = m_action;
                lock.unlock();
                if (action)
                    action();
                lock.lock();
            }
        }
    }

    std::mutex m_mutex;
    // The _any variant, because its waits accept a stop token; the jthread's destructor can thus
    // end a wait at once.
    std::condition_variable_any m_cv;
    std::chrono::steady_clock::time_point m_deadline;
    std::function<void()> m_action;
    bool m_armed = false;
    bool m_fired = false;
    std::jthread m_thread; // last: starts after the members above exist, stops before they go
};

} // namespace

struct OfficeLink::Private
{
    std::mutex mutex; // guards bridge: the watchdog cuts it from its own thread
    Reference<css::lang::XComponent> bridge;
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    std::function<void()> overrunAction;
    // Last, so it is destroyed first: its thread has been joined before the bridge and the action
    // it uses go.
    Watchdog watchdog;

    // Disposes of the bridge outside the mutex, working on its own reference, so that a slow
    // dispose() holds nobody up. The member stays set; disconnect() clears it.
    void cut()
    {
        Reference<css::lang::XComponent> cutting;
        {
            std::lock_guard lock(mutex);
            cutting = bridge;
        }
        if (cutting.is()) {
            try {
                cutting->dispose();
            } catch (const css::uno::Exception&) {
                // A bridge already gone is cut.
            }
        }
    }
};

OfficeLink::OfficeLink() : d(std::make_unique<Private>()) {}

OfficeLink::~OfficeLink()
{
    disconnect();
}

Reference<css::uno::XComponentContext> OfficeLink::localContext()
{
    // Made once per process and never torn down: UNO's own shutdown at exit is not safe to run from static
    // destructors.
    static std::mutex mutex;
    static Reference<css::uno::XComponentContext>* context = nullptr;
    std::lock_guard lock(mutex);
    if (!context) {
        // The bridge builds its proxies from type descriptions: the office's own interfaces (frame, sheet)
        // are in offapi.rdb, which the runtime's unorc does not name.
        const QString programDir = QUrl::fromLocalFile(QLatin1String(OfficeProcess::kProgramFolder)).toString();
        // Has to be set before the context is made below, which is when the bootstrap values are
        // read.
        rtl::Bootstrap::set(rtl::OUString("URE_MORE_TYPES"),
                            toOUString(programDir + QStringLiteral("/types/offapi.rdb")));
        const QString ini = programDir + QStringLiteral("/unorc");
        // If this throws, context stays null and the next caller tries again.
        context =
            new Reference<css::uno::XComponentContext>(cppu::defaultBootstrap_InitialComponentContext(toOUString(ini)));
    }
    return *context;
}

// The watchdog thread reads the action without a lock, so set it between calls, not during one.
void OfficeLink::setOverrunAction(std::function<void()> action)
{
    d->overrunAction = std::move(action);
}

bool OfficeLink::isConnected() const
{
    // Tells that a desktop was fetched and not yet dropped, not that the office still lives.
    return d->desktop.is();
}

Reference<css::frame::XDesktop2> OfficeLink::desktop() const
{
    return d->desktop;
}

// Calls must not be nested: the link has one watchdog, so an inner call would replace the outer
// deadline and leave the rest of the outer body without a limit.
void OfficeLink::call(std::chrono::milliseconds limit, const std::function<void()>& body)
{
    d->watchdog.arm(std::chrono::steady_clock::now() + limit, [this] {
        d->cut();
        if (d->overrunAction)
            d->overrunAction();
    });
    const auto fail = [](Failure::Kind kind, const QString& message) {
        Failure f;
        f.kind = kind;
        f.message = message;
        return f;
    };
    try {
        body();
    } catch (const css::lang::DisposedException& e) {
        // The bridge is gone: the office ended, broke the connection, or the watchdog cut it.
        const bool fired = d->watchdog.disarm();
        // A cut bridge and a dead office raise the same exception; only the watchdog's flag tells
        // them apart.
        throw fail(fired ? Failure::Kind::TimedOut : Failure::Kind::Gone, toQString(e.Message));
    } catch (const css::uno::Exception& e) {
        const bool fired = d->watchdog.disarm();
        throw fail(fired ? Failure::Kind::TimedOut : Failure::Kind::Failed, toQString(e.Message));
    } catch (...) {
        d->watchdog.disarm();
        throw;
    }
    // The body came through, but the limit passed before it was disarmed. The connection is being
    // cut, so the result counts as a timeout.
    if (d->watchdog.disarm())
        throw fail(Failure::Kind::TimedOut, QString());
}

void OfficeLink::connect(const QString& pipeName, std::chrono::milliseconds limit,
                         const std::function<bool()>& officeStarting)
{
    disconnect();
    // Checked first because the name is put into the connection string below.
    if (!officeprofile::isValidPipeName(pipeName))
        throw UserError(QStringLiteral("\"%1\" is no office pipe name").arg(pipeName));
    Reference<css::uno::XComponentContext> local;
    try {
        local = localContext();
    } catch (const css::uno::Exception& e) {
        throw UserError(QStringLiteral("the UNO runtime in %1 is not usable (%2)")
                            .arg(QLatin1String(OfficeProcess::kProgramFolder), toQString(e.Message)));
    }

    QElapsedTimer timer;
    timer.start();
    Reference<css::connection::XConnection> connection;
    while (!connection.is()) {
        // Looked at again on each round: until the socket file is there and belongs to this user,
        // no connection is tried. A NoConnectException leads to the same waiting, any other UNO
        // error ends it.
        if (officeprofile::pipeBelongsToThisUser(pipeName)) {
            try {
                connection = css::connection::Connector::create(local)->connect(
                    toOUString(QStringLiteral("pipe,name=%1").arg(pipeName)));
                break;
            } catch (const css::connection::NoConnectException&) {
            } catch (const css::uno::Exception& e) {
                throw UserError(QStringLiteral("the connection failed (%1)").arg(toQString(e.Message)));
            }
        }
        // Without officeStarting there is a single try, whatever the limit.
        if (!officeStarting)
            throw UserError(QStringLiteral("no office of this user listens on pipe %1").arg(pipeName));
        // Asked before the time, so an office that died is reported as such and not as slow.
        if (!officeStarting())
            throw UserError(QStringLiteral("it ended before it accepted a connection"));
        if (timer.elapsed() >= limit.count())
            throw UserError(QStringLiteral("it did not accept a connection within %1 s")
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        QThread::msleep(kConnectRetryMilliseconds);
    }

    // The handshake gets what the waiting left over: with a limit of 60 s and a pipe found after
    // 2.5 s, 57.5 s. If the limit is already used up it still gets 1 ms, never a negative time.
    const auto remaining = std::max(std::chrono::milliseconds(1), limit - std::chrono::milliseconds(timer.elapsed()));
    try {
        call(remaining, [&] {
            Reference<css::bridge::XBridge> bridge = css::bridge::BridgeFactory::create(local)->createBridge(
                rtl::OUString(), rtl::OUString("urp"), connection, nullptr);
            {
                // Stored before the first remote request, so that the watchdog has something to
                // cut if the office accepts the pipe but never answers.
                std::lock_guard lock(d->mutex);
                d->bridge.set(bridge, UNO_QUERY_THROW);
            }
            d->context.set(bridge->getInstance(rtl::OUString("StarOffice.ComponentContext")), UNO_QUERY_THROW);
            d->desktop = css::frame::Desktop::create(d->context);
        });
    } catch (const Failure& f) {
        // Drops a half-made connection, so that isConnected() is false after any failure here.
        disconnect();
        throw UserError(f.kind == Failure::Kind::TimedOut
                            ? QStringLiteral("it did not answer within %1 s")
                                  .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                            : QStringLiteral("its desktop is not available (%1)").arg(f.message));
    }
}

Reference<css::uno::XComponentContext> OfficeLink::remoteContext() const
{
    return d->context;
}

void OfficeLink::disconnect()
{
    // The desktop and the context are proxies that work through the bridge, so they are released
    // while it still exists.
    d->desktop.clear();
    d->context.clear();
    d->cut();
    // Locked only after cut(), which takes the same non-recursive mutex itself.
    std::lock_guard lock(d->mutex);
    d->bridge.clear();
}

void startAndConnect(OfficeProcess& office, OfficeLink& link, std::chrono::seconds limit)
{
    constexpr int kStartAttempts = 3;
    // The action keeps a reference to office, which must therefore outlive the link's calls.
    link.setOverrunAction([&office] { office.kill(); });
    // Launches at most three times, and each connect() gets the full limit, so the whole can take
    // a multiple of it. On a repeat, launch() starts the process again on the profile it already
    // has.
    for (int attempt = 0;; ++attempt) {
        try {
            office.launch();
            link.connect(office.pipeName(), limit, [&office] { return office.running(); });
            office.noteIpcSocket();
            return;
        } catch (const UserError& e) {
            // On its first start with a new profile the office may set the profile up and end asking to be
            // started again (what its start script would do for it).
            const bool restartAsked = office.launched() && office.askedForRestart();
            if (restartAsked && attempt + 1 < kStartAttempts)
                continue;
            // False when launch() itself failed, since no process is kept then; officeRan() passes
            // this on to the caller.
            const bool ran = office.launched();
            // How it ended is read before end() removes the profile that holds its standard error.
            const QString how = ran ? office.howItEnded() : QString();
            const QString reason = how.isEmpty() ? e.text() : QStringLiteral("%1: %2").arg(e.text(), how);
            office.end();
            throw OfficeStartError(reason, ran);
        }
    }
}

// limit bounds the terminate() call and then, counted anew, the wait for the process to end. The
// answer of terminate() is not looked at: an office that declines is killed when the wait is over.
void endOffice(OfficeProcess& office, OfficeLink& link, std::chrono::seconds limit)
{
    bool asked = false;
    if (link.isConnected() && office.running()) {
        try {
            link.call(limit, [&link] { link.desktop()->terminate(); });
            asked = true;
        } catch (const OfficeLink::Failure&) {
            // The office ends as it terminates, which may break this very call; the wait below decides.
            asked = true;
        }
    }
    link.disconnect();
    // 15 s becomes a wait of 15000 ms; an office that could not be asked gets 0 and is killed at
    // once if it still runs.
    office.end(asked ? static_cast<int>(std::chrono::milliseconds(limit).count()) : 0);
}

// component must not be empty, as it is used directly when it offers no XCloseable.
void closeDocumentOf(const Reference<css::lang::XComponent>& component)
{
    Reference<css::util::XCloseable> closeable(component, UNO_QUERY);
    try {
        if (closeable.is())
            closeable->close(true);
        else
            component->dispose();
    } catch (const css::util::CloseVetoException&) {
        // Something in the office objected to the closing; disposing does not ask.
        component->dispose();
    }
}

// An interface that is missing throws through UNO_QUERY_THROW, which the surrounding call() turns
// into a Failure.
void warmUpOffice(OfficeLink& link, const QString& scratchFolder)
{
    Reference<css::frame::XComponentLoader> loader(link.desktop(), UNO_QUERY_THROW);
    const css::uno::Sequence<css::beans::PropertyValue> hidden = properties({property("Hidden", css::uno::Any(true))});
    const Reference<css::lang::XComponent> blank =
        loader->loadComponentFromURL(rtl::OUString("private:factory/scalc"), rtl::OUString("_blank"), 0, hidden);
    // Filter names and file names belong together by index.
    const QStringList formats{QStringLiteral("Calc MS Excel 2007 XML"), QStringLiteral("MS Excel 97")};
    const QStringList names{QStringLiteral("warm-up.xlsx"), QStringLiteral("warm-up.xls")};
    QStringList urls;
    // With an empty scratchFolder nothing is stored, urls stays empty and the loading loop at the
    // end has nothing to do.
    for (qsizetype i = 0; !scratchFolder.isEmpty() && i < formats.size(); ++i) {
        const QString url = QUrl::fromLocalFile(QDir(scratchFolder).filePath(names.at(i))).toString(QUrl::FullyEncoded);
        // storeToURL() writes a copy and leaves the document's own location alone, so one blank
        // workbook serves both formats.
        Reference<css::frame::XStorable>(blank, UNO_QUERY_THROW)
            ->storeToURL(toOUString(url), properties({property("FilterName", css::uno::Any(toOUString(formats.at(i)))),
                                                      property("Overwrite", css::uno::Any(true))}));
        urls << url;
    }
    // The returned settings are dropped; the call is made for the printer setup the office does to
    // answer it.
    Reference<css::view::XPrintable>(blank, UNO_QUERY_THROW)->getPrinter();
    closeDocumentOf(blank);
    // Workbooks load hidden, as the engine loads them.
    for (const QString& url : std::as_const(urls))
        closeDocumentOf(loader->loadComponentFromURL(toOUString(url), rtl::OUString("_blank"), 0, hidden));
}
