#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class HostCaller;
class Registration;
class ServerQueues;

// The server while the host refuses its stored sign-on: nothing signs on with that user and password again (the
// host counts every try towards disabling the user), the refusal is told once however many parts of the server
// meet it, and requests that arrive are still taken through the host calls' connection (which may still be
// signed on) and handed back to be answered "Process Error" at once.
class SignonRefusalGate : public QObject
{
    Q_OBJECT

public:
    // registration: whose host, user and password count; its outcome becomes Refused when a refusal is told.
    SignonRefusalGate(std::shared_ptr<ServerQueues> queues, HostCaller& calls, Registration& registration,
                      QObject* parent = nullptr);

    // The refusal recorded for the registration's host, user and password; empty when there is none.
    QString recorded() const;
    // Says once per refusal (log, statusChanged, refused) that the host refused the stored sign-on.
    void tell(const QString& text);
    // Takes requests one after the other while the refusal stands and mayRead() holds, each read bounded by
    // readBoundSeconds: each one taken comes as refusedRequest(). Does nothing while it already takes them.
    void takeRequests(int readBoundSeconds, std::function<bool()> mayRead);

signals:
    void logLine(const QString& line);
    void statusChanged(const QString& status);
    void refused(const QString& text);
    // A request taken while the sign-on is refused; why: the text for its "Process Error".
    void refusedRequest(const QString& entry, const QString& why);

private:
    const std::shared_ptr<ServerQueues> m_queues;
    HostCaller& m_calls;
    Registration& m_registration;
    QString m_told; // the refusal last told
    bool m_taking = false;
};
