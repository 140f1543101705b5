// The phases that follow the rules: every sender counted in the contacts
// table, then the subscription tracker and the receipt detector over the
// working list.

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"

namespace orvane {

orvane::Task<> NewMessagePipeline::countContacts(QList<MessageEnvelope> messages)
{
    struct Sender {
        QString address;
        std::optional<QString> name;
    };
    // Every message of the batch, blocked senders' included, in order.
    QList<Sender> senders;
    for (const MessageEnvelope &message : messages)
        senders.append({message.fromAddress, message.fromName});
    if (senders.isEmpty())
        co_return;
    const QDateTime batchTime = now();
    try {
        co_await database().write([senders, batchTime](DatabaseConnection &db) {
            // Counting each sender just before writing it, in this one
            // transaction, makes k messages of a new sender one row of k.
            for (const Sender &sender : senders) {
                const QString email = foldedAddress(sender.address);
                if (email.isEmpty())
                    continue;
                const qint64 count =
                    db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM contacts WHERE email = ?"), {email})
                        .value_or(0);
                if (count != 0) {
                    db.execute(QStringLiteral("UPDATE contacts\nSET messageCount = messageCount + 1, lastSeenDate = ?, "
                                              "updatedAt = ?\nWHERE email = ?"),
                               {batchTime, batchTime, email});
                } else {
                    db.execute(QStringLiteral("INSERT OR IGNORE INTO contacts\n"
                                              "    (id, email, name, firstSeenDate, lastSeenDate, messageCount, "
                                              "createdAt, updatedAt)\nVALUES (?, ?, ?, ?, ?, 1, ?, ?)"),
                               {newRecordID(), email, sender.name, batchTime, batchTime, batchTime, batchTime});
                }
            }
        });
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Contact extraction failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

orvane::Task<> NewMessagePipeline::trackSubscriptions(QString accountID, QList<MessageEnvelope> working)
{
    const std::shared_ptr<SubscriptionTracker> tracker = m_services.subscriptionTracker;
    if (!tracker)
        co_return;
    // No body is fetched for this: the tracker decides from the envelope,
    // with the read state the message arrived with.
    co_await tracker->processMessages(working, accountID);
}

orvane::Task<> NewMessagePipeline::trackSubscription(MessageEnvelope envelope, std::optional<MessageBody> body,
                                                     QString accountID)
{
    const std::shared_ptr<SubscriptionTracker> tracker = m_services.subscriptionTracker;
    if (!tracker)
        co_return;
    const bool wasRead = envelope.isRead;
    co_await tracker->processMessage(std::move(envelope), std::move(body), wasRead, std::move(accountID));
}

orvane::Task<> NewMessagePipeline::detectReceipts(QList<MessageEnvelope> working)
{
    const std::shared_ptr<ReceiptDetector> detector = m_services.receiptDetector;
    if (!detector)
        co_return;
    // Read once: a change takes effect with the next batch.
    const QString endpoint = UserDefaults::standard().stringForKey(QStringLiteral("orvane.coinrill.preinsertURL"));
    for (const MessageEnvelope &message : working) {
        const std::optional<DetectedReceipt> receipt = co_await detector->detectReceipt(message, std::nullopt);
        if (!receipt)
            continue;
        qCInfo(NewMessagePipeline::logger(), "Receipt detected: %s %s %s from %s", qUtf8Printable(privateValue(receipt->vendor)),
               qUtf8Printable(receipt->currency), qUtf8Printable(privateValue(receipt->amount.toString())),
               qUtf8Printable(privateValue(message.fromAddress)));
        if (endpoint.isEmpty())
            continue;
        try {
            co_await detector->submitToCoinrill(*receipt, endpoint);
        } catch (...) {
            // Not retried: the receipt is dropped and the next message checked.
            qCCritical(NewMessagePipeline::logger(), "Coinrill submission failed for %s: %s",
                       qUtf8Printable(privateValue(receipt->vendor)),
                       qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        }
    }
}

} // namespace orvane
