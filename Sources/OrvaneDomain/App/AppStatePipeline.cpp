#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

namespace orvane {

void AppState::installPostSyncHandler()
{
    QPointer<AppState> self(this);
    m_accountManager->postSyncHandler = [self](QString accountID, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
        if (self)
            co_await self->processNewMessages(std::move(accountID), std::move(envelopes));
    };
}

orvane::Task<> AppState::processNewMessages(QString accountID, QList<MessageEnvelope> messages)
{
    NewMessagePipeline pipeline(*this);
    co_await pipeline.run(std::move(accountID), std::move(messages));
}

orvane::Task<> AppState::backfillBundleAssignments(qint64 limit)
{
    NewMessagePipeline pipeline(*this);
    co_await pipeline.backfillBundleAssignments(limit);
}

orvane::Task<std::optional<QString>> AppState::bundleID(QString fromAddress, std::optional<QString> subject,
                                                        std::optional<QString> snippet, bool useAI)
{
    NewMessagePipeline pipeline(*this);
    co_return co_await pipeline.bundleID(std::move(fromAddress), std::move(subject),
                                                          std::move(snippet), useAI);
}

orvane::Task<> AppState::executeRuleAction(RuleAction action, MessageEnvelope message, QString accountID)
{
    NewMessagePipeline pipeline(*this);
    co_await pipeline.executeRuleAction(std::move(action), std::move(message), std::move(accountID));
}

} // namespace orvane
