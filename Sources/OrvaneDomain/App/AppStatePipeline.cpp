#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"

#include "OrvaneCore/Async/Async.h"

namespace orvane {

void AppState::connectPipelineToStoredBodies()
{
    // Rule actions that read a message's body wait in the pipeline until
    // the body is stored.
    connect(m_accountManager.get(), &AccountManager::bodiesStored, this,
            [this](const QString &accountID, const QStringList &messageIDs) {
                orvane::detach(m_pipeline->bodiesStored(accountID, messageIDs),
                               QStringLiteral("AppState rule actions on stored bodies"));
            });
}

NewMessagePipeline::Host AppState::pipelineHost()
{
    QPointer<AppState> self(this);
    return NewMessagePipeline::Host{
        m_accountManager.get(),
        [self](const QString &accountID) -> std::optional<QString> {
            if (self)
                for (const Account &account : self->accounts())
                    if (account.id == accountID)
                        return account.email;
            return std::nullopt;
        },
        [self](QString accountID, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            if (self)
                co_await self->indexInSpotlight(std::move(accountID), std::move(envelopes));
        },
        [self](const QList<MessageEnvelope> &envelopes) {
            if (self)
                self->handOffNewSenders(envelopes);
        },
        [self](QString notice) {
            if (self)
                self->setTransientError(std::move(notice));
        },
        [self](QSet<QString> ids, QString folder) -> orvane::Task<> {
            if (self)
                co_await self->moveMessagesForRule(std::move(ids), std::move(folder));
        },
        [self](QSet<QString> ids, MessageFlag flag, bool value) -> orvane::Task<> {
            if (self)
                co_await self->setFlagForRule(std::move(ids), flag, value);
        },
        [self](const QStringList &ids) {
            if (self)
                for (const QString &id : ids)
                    self->keepFlagPropagation(id, MessageFlag::read, true);
        },
    };
}

void AppState::installPostSyncHandler()
{
    accountsObserver().forwardsNewMail = true;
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
