#include "OrvaneDomain/App/PipelineHost.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/AppStateLog.h"
#include "OrvaneDomain/App/StatusBoard.h"

#include <QPointer>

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

NewMessagePipeline::Host desktopPipelineHost(AccountManager &accountManager, std::shared_ptr<MessageActions> actions,
                                             StatusBoard &statusBoard, AccountRoster &accounts, const PlatformHooks &hooks)
{
    // Nothing here reaches back into the state: the pipeline talks to the
    // account manager, the published accounts, the platform's hooks, the
    // status board and the message actions, which it holds for as long as
    // its own work runs.
    const QPointer<StatusBoard> board(&statusBoard);
    const QPointer<AccountRoster> roster(&accounts);
    return NewMessagePipeline::Host{
        &accountManager,
        [roster](const QString &accountID) -> std::optional<QString> {
            if (roster)
                for (const Account &account : roster->accounts())
                    if (account.id == accountID)
                        return account.email;
            return std::nullopt;
        },
        [hooks](QString accountID, QList<MessageEnvelope> envelopes) {
            return hooks.indexInSpotlight(std::move(accountID), std::move(envelopes));
        },
        [hooks](const QList<MessageEnvelope> &envelopes) { hooks.handOffNewSenders(envelopes); },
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
        [weakActions = std::weak_ptr<MessageActions>(actions)](const QStringList &ids) {
            if (const std::shared_ptr<MessageActions> actions = weakActions.lock())
                for (const QString &id : ids)
                    actions->mirrorFlag(id, MessageFlag::read, true, u"rule read mark"_s);
        },
        // An IMAP keyword, as the user's own Add Label makes it. A Gmail
        // label is a folder whose list the running sync pass holds, and a
        // label no keyword can spell is refused there: both stay on the row.
        [manager = QPointer<AccountManager>(&accountManager), actions,
         board](QString accountID, QString id, QString label) -> orvane::Task<bool> {
            if (!manager)
                co_return false;
            for (const Account &account : manager->accounts())
                if (account.id == accountID && account.provider == EmailProvider::gmail)
                    co_return false;
            try {
                co_await actions->applyLabel(std::move(id), std::move(label));
            } catch (const MessageActionError &error) {
                if (error.kind() == MessageActionError::Kind::refused)
                    co_return false;
                reportRuleFailure(board, u"Label failed: %1"_s, u"Could not label — "_s);
            } catch (...) {
                reportRuleFailure(board, u"Label failed: %1"_s, u"Could not label — "_s);
            }
            co_return true;
        },
    };
}

} // namespace orvane
