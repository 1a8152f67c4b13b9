/*
 * Runs one office for its owner from warm-up to end, and reports on its health. start() launches
 * and connects it through startAndConnect(), then warms it up and hooks in a load counter inside a
 * timed link call; check() later uses the same link to clear leftovers and see whether the office
 * answers. Process, link and counter live together in Private and are torn down by stop(), which
 * start() and the destructor also call, so a restart begins from nothing.
 */
#include "shared/office/KeptOffice.h"

#include "shared/core/UserError.h"
#include "shared/office/OfficeLink.h"
#include "shared/office/OfficeProcess.h"

#include <QDir>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/DocumentEvent.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/theGlobalEventBroadcaster.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <atomic>

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// Counts the documents the office loads, whoever loads them.
class LoadCounter : public cppu::WeakImplHelper1<css::document::XDocumentEventListener>
{
public:
    // Called from a UNO thread rather than the owner's, hence the atomic count.
    void SAL_CALL documentEventOccured(const css::document::DocumentEvent& event) override
    {
        if (event.EventName == "OnLoadFinished")
            ++m_loaded;
    }
    void SAL_CALL disposing(const css::lang::EventObject&) override {}

    int loaded() const { return m_loaded.load(); }
    void reset() { m_loaded = 0; }

private:
    std::atomic<int> m_loaded{0};
};

} // namespace

struct KeptOffice::Private
{
    // process is built from the options member, which is declared first and so already filled; o
    // has been moved from by then.
    explicit Private(Options o) : options(std::move(o)), process(options.sofficePath) {}

    Options options;
    OfficeProcess process;
    // Declared after process, so it is destroyed before it: the link's overrun action holds a
    // reference to process.
    OfficeLink link;
    rtl::Reference<LoadCounter> counter;

    void warmUp();
};

KeptOffice::KeptOffice(Options options) : d(std::make_unique<Private>(std::move(options))) {}

KeptOffice::~KeptOffice()
{
    stop();
}

void KeptOffice::start()
{
    // The launch and the warm-up below each get the whole limit, so with 60 s a start can last
    // longer than a minute.
    stop();
    const auto limit = std::chrono::seconds(d->options.startSeconds);
    startAndConnect(d->process, d->link, limit);
    try {
        d->link.call(limit, [this] { d->warmUp(); });
    } catch (const OfficeLink::Failure& f) {
        // A failed warm-up can leave a live office behind, unlike a failed startAndConnect(),
        // which ends it itself.
        stop();
        throw UserError(f.kind == OfficeLink::Failure::Kind::TimedOut
                            ? QStringLiteral("its warm-up did not end within %1 s").arg(d->options.startSeconds)
                            : QStringLiteral("its warm-up failed (%1)").arg(f.message));
    }
}

void KeptOffice::Private::warmUp()
{
    warmUpOffice(link, process.profileFolder() + QStringLiteral("/tmp"));
    // Hooked in after the warm-up, so that the warm-up's own loads stay out of the count.
    counter = new LoadCounter;
    Reference<css::document::XDocumentEventBroadcaster> events(
        css::frame::theGlobalEventBroadcaster::get(link.remoteContext()), UNO_QUERY_THROW);
    events->addDocumentEventListener(Reference<css::document::XDocumentEventListener>(counter.get()));
}

bool KeptOffice::isRunning()
{
    // The link alone does not tell: it keeps its desktop after the office has died, until it is
    // disconnected.
    return d->link.isConnected() && d->process.running();
}

KeptOffice::Health KeptOffice::check()
{
    Health health;
    if (!d->link.isConnected() || !d->process.running()) {
        health.problem = QStringLiteral("it is not running");
        return health;
    }
    try {
        d->link.call(std::chrono::seconds(d->options.answerSeconds), [&] {
            // What a program left open (it was ended in the middle of a workbook) is closed unsaved.
            Reference<css::container::XEnumeration> open = d->link.desktop()->getComponents()->createEnumeration();
            while (open->hasMoreElements()) {
                Reference<css::lang::XComponent> component(open->nextElement(), UNO_QUERY);
                if (component.is()) {
                    closeDocumentOf(component);
                    ++health.leftOpen;
                }
            }
            d->link.desktop()->getCurrentFrame();
        });
        health.answers = true;
    } catch (const OfficeLink::Failure& f) {
        health.problem = f.kind == OfficeLink::Failure::Kind::TimedOut
                             ? QStringLiteral("it did not answer within %1 s").arg(d->options.answerSeconds)
                         : f.message.isEmpty() ? QStringLiteral("its connection broke")
                                               : f.message;
        // After a timeout the overrun action has already gone for the office; after an error or a
        // broken connection only this line ends it. The link stays as it is until stop().
        d->process.kill();
    }
    return health;
}

int KeptOffice::workbooksLoaded() const
{
    return d->counter.is() ? d->counter->loaded() : 0;
}

qint64 KeptOffice::residentKiB() const
{
    return d->process.residentKiB();
}

QString KeptOffice::pipeName() const
{
    return d->link.isConnected() ? d->process.pipeName() : QString();
}

qint64 KeptOffice::processId() const
{
    return d->process.pid();
}

void KeptOffice::stop()
{
    d->counter.clear();
    // A second stop() finds no launched process and skips this, since endOffice() leaves none.
    if (d->process.launched())
        endOffice(d->process, d->link);
    d->link.disconnect();
}

void KeptOffice::kill()
{
    // Only sends a signal; the process and link objects are left for stop() on the owner's thread.
    d->process.kill();
}
