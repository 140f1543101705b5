#include "OrvaneDomain/App/PostSyncHandler.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppStateLog.h"

namespace orvane {

using namespace Qt::StringLiterals;

void installPostSyncHandler(AppState &state)
{
    state.m_accountsObserver->forwardsNewMail = true;
}

// Each call holds the pipeline for as long as it runs, whatever happens to
// this object meanwhile.

orvane::Task<> AppState::processNewMessages(QString accountID, QList<MessageEnvelope> messages)
{
    if (const std::shared_ptr<NewMessagePipeline> pipeline = m_pipeline)
        co_await pipeline->run(std::move(accountID), std::move(messages));
}

orvane::Task<> AppState::backfillBundleAssignments(qint64 limit)
{
    if (const std::shared_ptr<NewMessagePipeline> pipeline = m_pipeline)
        co_await pipeline->backfillBundleAssignments(limit);
}

orvane::Task<> AppState::catchUpBundleAssignments(qint64 limit)
{
    if (const std::shared_ptr<NewMessagePipeline> pipeline = m_pipeline)
        co_await pipeline->catchUpBundleAssignments(limit);
}

orvane::Task<std::optional<QString>> AppState::bundleID(QString fromAddress, std::optional<QString> subject,
                                                        std::optional<QString> snippet, bool useAI)
{
    const std::shared_ptr<NewMessagePipeline> pipeline = m_pipeline;
    if (!pipeline)
        co_return std::nullopt;
    co_return co_await pipeline->bundleID(std::move(fromAddress), std::move(subject), std::move(snippet), useAI);
}

orvane::Task<> AppState::executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID)
{
    if (const std::shared_ptr<NewMessagePipeline> pipeline = m_pipeline)
        co_await pipeline->executeRuleAction(std::move(action), std::move(message), std::move(accountID));
}

} // namespace orvane
