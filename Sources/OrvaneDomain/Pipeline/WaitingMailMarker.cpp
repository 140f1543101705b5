/*
 * Hands the ids of a synced batch to NewMessagePipeline::markWaiting in one call, after working
 * out from the manager's accounts whether the batch belongs to an account's first pass. An
 * exception from that call ends in the log, so it does not reach the code that told this observer.
 */
#include "OrvaneDomain/Pipeline/WaitingMailMarker.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

namespace orvane {

orvane::Task<> WaitingMailMarker::newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes)
{
    QStringList ids;
    for (const MessageEnvelope &envelope : envelopes)
        ids.append(envelope.id);
    // The pass records its success after it has told its observers.
    auto arrival = NewMessagePipeline::Arrival::arriving;
    // With the manager gone, or no account of this id listed, the arrival stays `arriving`.
    if (const std::shared_ptr<AccountManager> manager = m_manager.lock())
        for (const Account &account : manager->accounts())
            if (account.id == accountID && !account.lastSyncedAt)
                arrival = NewMessagePipeline::Arrival::firstSync;
    try {
        co_await NewMessagePipeline::markWaiting(m_database, m_changes, ids, arrival);
    } catch (...) {
        qCCritical(NewMessagePipeline::logger(), "Marking %lld new message(s) of %s for the pipeline failed: %s",
                   qlonglong(ids.size()), qUtf8Printable(privateValue(accountID)),
                   qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
    }
}

} // namespace orvane
