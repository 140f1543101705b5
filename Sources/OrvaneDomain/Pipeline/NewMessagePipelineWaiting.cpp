// Once per stored message: the pipeline takes each row it runs, and runs the
// mail the background agent stored while the desktop program was away.

#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// The row's state once the pipeline has taken it; 1 is waiting for it.
constexpr int pipelineTaken = 2;

QList<EmailAddress> waitingRowAddresses(const QStringList &addresses)
{
    QList<EmailAddress> list;
    list.reserve(addresses.size());
    for (const QString &address : addresses)
        list.append(EmailAddress{address, std::nullopt});
    return list;
}

} // namespace

MessageEnvelope NewMessagePipeline::envelopeFromRow(const Message &row)
{
    return MessageEnvelope{
        .id = row.id,
        .providerUID = row.providerUID.value_or(row.id),
        .threadID = row.threadID,
        .messageIDHeader = row.messageIDRfc5322,
        .inReplyTo = row.inReplyTo,
        .references = {},
        .fromAddress = row.fromAddress,
        .fromName = row.fromName,
        .toAddresses = waitingRowAddresses(row.toAddresses),
        .ccAddresses = waitingRowAddresses(row.ccAddresses),
        .bccAddresses = {},
        .replyToAddresses = {},
        .subject = row.subject,
        .snippet = row.snippet,
        .date = row.date,
        .receivedDate = row.receivedDate,
        .isRead = row.isRead,
        .isStarred = row.isStarred,
        .isDraft = row.isDraft,
        .isTrashed = row.isTrashed,
        .hasAttachments = row.hasAttachments,
        .size = row.size,
        .folderPath = row.folderPath,
        .labels = row.labels,
        .bodyHTML = std::nullopt,
        .bodyText = std::nullopt,
        .attachments = {},
        .listUnsubscribeHeader = row.listUnsubscribeHeader,
    };
}

orvane::Task<QList<MessageEnvelope>> NewMessagePipeline::claim(QList<MessageEnvelope> messages)
{
    QStringList ids;
    for (const MessageEnvelope &message : messages)
        ids.append(message.id);
    QSet<QString> takenBefore;
    try {
        // The look and the mark in one transaction: no other run takes the
        // same row in between. An envelope without a row of its own is a
        // further copy of a message the store holds already (moved into
        // another folder by the user, a rule or the server): the pipeline
        // ran that message when it arrived, so neither its rules nor its
        // notification come again.
        takenBefore = co_await state().claimForPipeline(ids, pipelineTaken);
    } catch (...) {
        // Without the mark the batch still runs: new mail is never dropped
        // for a failed bookkeeping write.
        qCCritical(NewMessagePipeline::logger(), "Marking new mail as taken failed: %s",
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
        co_return messages;
    }
    if (!takenBefore.isEmpty()) {
        qCInfo(NewMessagePipeline::logger(), "Pipeline: %lld message(s) already processed, skipped",
               qlonglong(takenBefore.size()));
        messages.removeIf([&](const MessageEnvelope &m) { return takenBefore.contains(m.id); });
    }
    co_return messages;
}

orvane::Task<> NewMessagePipeline::markWaiting(DatabaseManager &database, MessageChanges &changes,
                                               QStringList messageIDs, Arrival arrival)
{
    if (messageIDs.isEmpty())
        co_return;
    co_await MessageStateStore(database, changes).markWaitingForPipeline(messageIDs, arrival == Arrival::firstSync);
}

orvane::Task<> NewMessagePipeline::runWaiting(QString accountID)
{
    if (m_runningWaiting.contains(accountID)) {
        m_waitingAgain.insert(accountID);
        co_return;
    }
    const std::shared_ptr<NewMessagePipeline> self = shared_from_this();
    m_runningWaiting.insert(accountID);
    int rounds = 0;
    do {
        m_waitingAgain.remove(accountID);
        bool ran = false;
        bool failed = false;
        // The mail of the account's first pass first: it is the older.
        for (const Arrival arrival : {Arrival::firstSync, Arrival::arriving}) {
            QList<MessageEnvelope> waiting;
            try {
                for (const Message &row : co_await state().waitingForPipeline(accountID, waitingBatchLimit,
                                                                              arrival == Arrival::firstSync))
                    waiting.append(envelopeFromRow(row));
            } catch (...) {
                qCCritical(NewMessagePipeline::logger(), "Reading waiting new mail failed: %s",
                           qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
                failed = true;
                break;
            }
            if (waiting.isEmpty())
                continue;
            ran = true;
            qCInfo(NewMessagePipeline::logger(), "Pipeline: %lld message(s) stored by the agent for account %s",
                   qlonglong(waiting.size()), qUtf8Printable(privateValue(accountID)));
            co_await run(accountID, waiting, arrival);
            // A full round may have left more behind it.
            if (waiting.size() >= waitingBatchLimit)
                m_waitingAgain.insert(accountID);
        }
        if (failed || !ran)
            break;
    } while (m_waitingAgain.contains(accountID) && ++rounds < 50);
    m_runningWaiting.remove(accountID);
}

} // namespace orvane
