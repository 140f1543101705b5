// The sender screener: while it is switched on, mail from a sender neither
// seen before nor approved on any account waits for the user's decision.

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"

namespace orvane {

bool NewMessagePipeline::isOwnMail(const QString &accountID, const MessageEnvelope &message) const
{
    const std::optional<QString> own = m_host.accountEmail ? m_host.accountEmail(accountID) : std::nullopt;
    return own && !own->isEmpty() && message.fromAddress.compare(*own, Qt::CaseInsensitive) == 0;
}

orvane::Task<QSet<QString>> NewMessagePipeline::rejectedSenders(QList<MessageEnvelope> messages)
{
    if (messages.isEmpty() || !screenerSwitchedOn())
        co_return {};
    QSet<QString> senders;
    for (const MessageEnvelope &message : messages)
        senders.insert(foldedAddress(message.fromAddress));
    try {
        // A decision is the sender's on every account; an approval anywhere
        // lets the sender through, as the screener itself reads it.
        co_return co_await database().read([senders](DatabaseConnection &db) {
            QSet<QString> rejected;
            for (const QString &sender : senders) {
                const qint64 found =
                    db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM screener_queue\n"
                                                   "WHERE orvane_fold_address(senderEmail) = ? "
                                                   "AND decision = 'rejected' AND NOT EXISTS (SELECT 1 FROM screener_queue WHERE "
                                                   "orvane_fold_address(senderEmail) = ? AND decision = 'approved')"),
                                    {sender, sender})
                        .value_or(0);
                if (found > 0)
                    rejected.insert(sender);
            }
            return rejected;
        });
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Screener check failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
    co_return {};
}

orvane::Task<> NewMessagePipeline::screenUnknownSenders(QString accountID, QList<MessageEnvelope> working)
{
    // The user is never an unknown sender to be held.
    working.removeIf([&](const MessageEnvelope &m) { return isOwnMail(accountID, m); });
    if (!screenerSwitchedOn() || working.isEmpty())
        co_return;
    struct Held {
        QString id;
        QString sender; // folded
        std::optional<QString> name;
    };
    QList<Held> messages;
    for (const MessageEnvelope &message : working)
        messages.append({message.id, foldedAddress(message.fromAddress), message.fromName});
    DatabaseManager &database = this->database();
    try {
        // All tests in one read. The contacts phase has already counted this
        // batch, so a count above 1 means the sender wrote before.
        const QList<Held> held = co_await database.read([messages](DatabaseConnection &db) {
            QList<Held> unknown;
            for (const Held &message : messages) {
                const qint64 known = db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM contacts\nWHERE "
                                                                    "orvane_fold_address(email) = ? "
                                                                    "AND messageCount > 1"),
                                                     {message.sender})
                                         .value_or(0);
                if (known > 0)
                    continue;
                const qint64 approved = db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM screener_queue\nWHERE "
                                                                       "orvane_fold_address(senderEmail) = ? "
                                                                       "AND decision = 'approved'"),
                                                        {message.sender})
                                            .value_or(0);
                if (approved > 0)
                    continue;
                unknown.append(message);
            }
            return unknown;
        });
        if (held.isEmpty())
            co_return;
        const QString queueTime = timestampText(now());
        QList<MessageStateStore::ScreenerHold> holds;
        for (const Held &message : held)
            holds.append({message.id, message.sender, message.name});
        const qint64 queued = co_await state().holdForScreener(std::move(holds), accountID, queueTime);
        qCInfo(NewMessagePipeline::logger(), "Screener: queued %lld message(s) from unknown senders", qlonglong(queued));
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Screener check failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

} // namespace orvane
