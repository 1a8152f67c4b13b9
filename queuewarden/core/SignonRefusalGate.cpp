#include "queuewarden/core/SignonRefusalGate.h"

#include "queuewarden/core/HostCaller.h"
#include "queuewarden/core/QueueReader.h"
#include "queuewarden/core/Registration.h"
#include "queuewarden/core/RequestEntry.h"
#include "shared/core/SignonRefusals.h"

#include <QDateTime>

SignonRefusalGate::SignonRefusalGate(std::shared_ptr<ServerQueues> queues, HostCaller& calls,
                                     Registration& registration, QObject* parent)
    : QObject(parent), m_queues(std::move(queues)), m_calls(calls), m_registration(registration)
{
}

QString SignonRefusalGate::recorded() const
{
    const QueueLocation& where = m_registration.where();
    if (where.host.isEmpty() || m_registration.user().isEmpty() || !m_queues->onHost())
        return {};
    const auto refusal = SignonRefusals().find(where.host, m_registration.user(), m_registration.password());
    return refusal ? SignonRefusals::notSentText(*refusal) : QString();
}

void SignonRefusalGate::tell(const QString& text)
{
    const QString& host = m_registration.where().host;
    const QString& user = m_registration.user();
    const auto refusal = SignonRefusals().find(host, user, m_registration.password());
    const QString key = refusal ? refusal->when.toString(Qt::ISODateWithMs) + refusal->kind : text;
    if (key == m_told)
        return;
    m_told = key;
    emit logLine(QStringLiteral("The host refused the sign-on: %1 Requests are answered \"Process Error\" until the "
                                "settings hold another user or password.")
                     .arg(text));
    m_registration.markRefused();
    emit statusChanged(
        QStringLiteral("Host %1 refused the sign-on of user %2: store the current password in the settings.")
            .arg(host, user));
    emit refused(text);
}

void SignonRefusalGate::takeRequests(int readBoundSeconds, std::function<bool()> mayRead)
{
    if (m_taking || !mayRead())
        return;
    m_taking = true;
    const std::shared_ptr<ServerQueues> queues = m_queues;
    auto entry = std::make_shared<QString>();
    auto timedOut = std::make_shared<bool>(false);
    const auto read = [queues, entry, timedOut] {
        try {
            QString sender;
            *entry = queues->readWithSender(QueueReader::kReadWaitSeconds, &sender);
        } catch (const DataQueueTimeout&) {
            *timedOut = true;
        }
    };
    m_calls.call(
        QStringLiteral("Reading a request while the sign-on is refused"), readBoundSeconds, read,
        [this, entry, timedOut, readBoundSeconds, mayRead](const HostCallResult& result) {
            m_taking = false;
            const QString why = QStringLiteral("the host refused the sign-on of user %1 with the stored "
                                               "password; the program was not started, since it would "
                                               "sign on with it")
                                    .arg(m_registration.user());
            // A request taken is always answered, even when new settings signed on meanwhile.
            if (result.ok() && !*timedOut && !isQuitEntry(*entry))
                emit refusedRequest(*entry, why);
            if (recorded().isEmpty() || !mayRead())
                return;
            if (!result.ok()) {
                // The host calls' own session is gone too: requests wait in the queue for the
                // settings to change; nothing signs on meanwhile.
                if (!result.signonRefused)
                    emit logLine(
                        QStringLiteral("Requests cannot be taken while the sign-on is refused: %1").arg(result.error));
                return;
            }
            takeRequests(readBoundSeconds, mayRead);
        });
}
