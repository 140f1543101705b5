#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/App/AppStateLog.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Logs a rule's failed action and shows it: `notice` followed by the error's
// description (the description alone for an empty notice).
void reportRuleFailure(const QPointer<StatusBoard> &board, const QString &logFormat, const QString &notice)
{
    const QString description = errorDescription(std::current_exception());
    qCCritical(lcAppState).noquote() << logFormat.arg(description);
    if (board)
        board->setTransientError(notice + description);
}

} // namespace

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
    // Nothing here reaches back into the state: the pipeline talks to the
    // account manager, the published accounts, the platform's hooks, the
    // status board and the message actions, which it holds for as long as
    // its own work runs.
    const std::shared_ptr<MessageActions> actions = m_actions;
    const QPointer<StatusBoard> board(&m_statusBoard);
    const QPointer<AccountRoster> roster(&m_roster);
    return NewMessagePipeline::Host{
        m_accountManager.get(),
        [roster](const QString &accountID) -> std::optional<QString> {
            if (roster)
                for (const Account &account : roster->accounts())
                    if (account.id == accountID)
                        return account.email;
            return std::nullopt;
        },
        [hook = m_hooks.spotlightIndex](QString accountID, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            if (hook)
                co_await hook(std::move(accountID), std::move(envelopes));
        },
        [hook = m_hooks.newSenders](const QList<MessageEnvelope> &envelopes) { NewSender::handOff(hook, envelopes); },
        [board](QString notice) {
            if (board)
                board->setTransientError(std::move(notice));
        },
        // What a rule does to arriving mail is taken by the message actions
        // (the same rows, the same server changes) without touching the
        // selection. It is offered for no undo: it happens in the background
        // whenever mail comes, and would take the offer of the user's own
        // last change, so that Undo reversed the rule's instead.
        [actions, board](QSet<QString> ids, QString folder) -> orvane::Task<> {
            try {
                co_await actions->moveByName(std::move(ids), std::move(folder), {.checkFolder = false});
            } catch (...) {
                reportRuleFailure(board, u"Move failed: %1"_s, u"Could not move — "_s);
            }
        },
        [actions, board](QSet<QString> ids, MessageFlag flag, bool value) -> orvane::Task<> {
            if (flag != MessageFlag::read && flag != MessageFlag::starred)
                co_return;
            const bool star = flag == MessageFlag::starred;
            try {
                if (star)
                    co_await actions->setStarred(std::move(ids), value);
                else
                    co_await actions->setRead(std::move(ids), value);
            } catch (...) {
                reportRuleFailure(board, star ? u"Toggle star failed: %1"_s : u"Toggle read failed: %1"_s, QString());
            }
        },
        [weakActions = std::weak_ptr<MessageActions>(m_actions)](const QStringList &ids) {
            if (const std::shared_ptr<MessageActions> actions = weakActions.lock())
                for (const QString &id : ids)
                    actions->mirrorFlag(id, MessageFlag::read, true, u"rule read mark"_s);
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
