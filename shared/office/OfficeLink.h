#pragma once

// Only for the libraries that call UNO (tm_calls_uno): it carries UNO types.

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "shared/core/UserError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The connection to an office that listens on a named pipe, and calls into it under a time limit. A call that
// overruns its limit cuts the connection, which makes the blocked call return at once, and then runs the
// overrun action (ending the office, for an office of this program's own). Whoever holds the link never waits
// longer than a call's limit for a hung office.
class OfficeLink
{
public:
    // What a failed call() throws.
    struct Failure
    {
        enum class Kind {
            Failed,   // the office answered with an error (message)
            TimedOut, // the limit ran out; the connection was cut
            Gone      // the connection broke: the office ended or was cut
        };
        Kind kind = Kind::Failed;
        QString message;
    };

    OfficeLink();
    ~OfficeLink(); // disconnect()
    OfficeLink(const OfficeLink&) = delete;
    OfficeLink& operator=(const OfficeLink&) = delete;

    // Connects to the office on pipeName: the name must be a valid pipe name whose socket file belongs to this
    // user. With officeStarting, waits up to limit for the office to open its pipe, as long as officeStarting()
    // says it still runs; without, the pipe must be there now. Throws UserError with the reason.
    void connect(const QString& pipeName, std::chrono::milliseconds limit,
                 const std::function<bool()>& officeStarting = {});
    bool isConnected() const;
    // Drops the connection; never ends the office. Harmless when not connected.
    void disconnect();

    // Runs body under limit. Throws Failure; anything else body throws passes through.
    void call(std::chrono::milliseconds limit, const std::function<void()>& body);
    void setOverrunAction(std::function<void()> action);

    // The office's desktop; empty when not connected.
    com::sun::star::uno::Reference<com::sun::star::frame::XDesktop2> desktop() const;
    // The office's component context; empty when not connected.
    com::sun::star::uno::Reference<com::sun::star::uno::XComponentContext> remoteContext() const;
    // The local UNO environment of this process.
    static com::sun::star::uno::Reference<com::sun::star::uno::XComponentContext> localContext();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class OfficeProcess;

// Why an office could not be started and connected.
class OfficeStartError : public UserError
{
public:
    OfficeStartError(const QString& text, bool ran) : UserError(text), m_ran(ran) {}
    // Whether the office program ran at all; false when it could not be run (not installed, no profile folder).
    bool officeRan() const { return m_ran; }

private:
    bool m_ran;
};

// Starts office (unless it was launched already) and connects link to it within limit, starting it again
// when it asks for that after setting up its profile; notes the office's second socket once it answers. The
// link's overrun action ends the office. Throws OfficeStartError with the reason (an office that ended says how,
// with its last lines on standard error); the office is ended then.
void startAndConnect(OfficeProcess& office, OfficeLink& link, std::chrono::seconds limit);

// How long an office may take to end when asked.
constexpr std::chrono::seconds kOfficeEndLimit{15};

// Asks the office to end (within limit), then ends what is left of it and removes its files.
void endOffice(OfficeProcess& office, OfficeLink& link, std::chrono::seconds limit = kOfficeEndLimit);

// Makes a fresh office quicker for its first workbook: a blank workbook is made hidden (the spreadsheet
// module, the printer list) and, with a scratchFolder, stored there in each workbook format and loaded again
// (their filters), once hidden and once with a view (the first view costs an office half a second). Nothing is
// printed. Runs inside link.call(); throws UNO errors.
void warmUpOffice(OfficeLink& link, const QString& scratchFolder);

// Closes a document without saving it; one that refuses is disposed of.
void closeDocumentOf(const com::sun::star::uno::Reference<com::sun::star::lang::XComponent>& component);

// A named argument of an office call ("Hidden", true), and a list of them.
com::sun::star::beans::PropertyValue property(const char* name, const com::sun::star::uno::Any& value);
com::sun::star::uno::Sequence<com::sun::star::beans::PropertyValue>
properties(std::initializer_list<com::sun::star::beans::PropertyValue> list);

// UNO's strings and Qt's, without a detour through UTF-8.
rtl::OUString toOUString(const QString& s);
QString toQString(const rtl::OUString& s);
