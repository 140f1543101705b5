#include "OrvaneDomain/App/AppState.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/App/AppStateLog.h"

#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/ViewSelection.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/AfterActionBehavior.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

const QString inboxFolder = u"INBOX"_s;

// Logs a failed change and shows it to the user: `notice` followed by the
// error's description (the description alone for an empty notice).
void reportFailure(AppState *state, const QString &logFormat, const QString &notice, std::exception_ptr failure)
{
    const QString description = errorDescription(failure);
    qCCritical(lcAppState).noquote() << logFormat.arg(description);
    if (state)
        state->setTransientError(notice + description);
}

// What one of the selection's actions says when it fails.
struct FailureTexts {
    QString log;
    QString notice;
};

using IdsAction = orvane::Task<ActionResult> (MessageActions::*)(QSet<QString>, ActionOptions);

// Runs an action of the message actions on `ids` and reports its failure;
// the actions are held here, as the state may go meanwhile. Answers whether
// it succeeded.
orvane::Task<bool> act(QPointer<AppState> state, std::shared_ptr<MessageActions> actions, IdsAction action,
                       QSet<QString> ids, ActionOptions options, FailureTexts texts)
{
    try {
        co_await ((*actions).*action)(std::move(ids), std::move(options));
        co_return true;
    } catch (...) {
        reportFailure(state, texts.log, texts.notice, std::current_exception());
    }
    co_return false;
}

// Runs an action on rows taken out of the list for it. A refused or failed
// action left the store as it was, so the lists read their rows again and
// the messages show where they still are.
orvane::Task<> actOnTakenOut(QPointer<AppState> state, std::shared_ptr<MessageActions> actions, IdsAction action,
                             QSet<QString> ids, ActionOptions options, FailureTexts texts)
{
    const QSet<QString> taken = ids;
    if (co_await act(state, std::move(actions), action, std::move(ids), std::move(options), std::move(texts)))
        co_return;
    if (!state)
        co_return;
    state->modifyPendingRemovalIDs([&taken](QSet<QString> &pending) { pending.subtract(taken); });
    state->signalListRefresh();
}

// Takes the selection out of the list for an action that removes it: the
// selection is cleared, the rows wait for their removal and, unless
// `stayVisible`, leave the visible rows. Answers the ids.
QSet<QString> takeSelectionOut(AppState &state, bool stayVisible = false)
{
    const QSet<QString> ids = state.selectedMessageIDs();
    if (ids.isEmpty())
        return ids;
    state.setSelectedMessageIDs({});
    state.modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    if (!stayVisible)
        state.modifyVisibleMessageIDs([&ids](QStringList &rows) {
            rows.removeIf([&ids](const QString &id) { return ids.contains(id); });
        });
    return ids;
}

// The account a reply or forward of the message is written from, else
// `fallback`.
using ComposeAccountLookup =
    std::function<orvane::Task<std::optional<QString>>(QString messageID, std::optional<QString> fallback)>;

// With exactly one message selected, opens the compose window for it in
// `mode` once `accountOf` has answered, from a task of its own; the account
// selected when the task starts is the fallback.
void startReply(AppState &state, ComposeContext::Mode (*mode)(QString messageID), ComposeAccountLookup accountOf)
{
    const std::optional<QString> messageID = state.selectedMessageID();
    if (!messageID)
        return;
    orvane::detach(
        [](QPointer<AppState> self, QString id, ComposeContext::Mode (*makeMode)(QString),
           ComposeAccountLookup lookup) -> orvane::Task<> {
            if (!self)
                co_return;
            const std::optional<QString> fallback = self->selectedAccountID();
            const std::optional<QString> account = co_await lookup(id, fallback);
            if (!self)
                co_return;
            ComposeContext context;
            context.mode = makeMode(id);
            context.accountID = account;
            self->openComposeWindow(std::move(context));
        }(QPointer<AppState>(&state), *messageID, mode, std::move(accountOf)),
        u"AppState reply"_s);
}

} // namespace

// --- Folder moves. An archive or delete in the list of one server folder
// acts on the copy there when the message lies in other folders too.

orvane::Task<> AppState::archiveSelected()
{
    const std::optional<QString> acted = FolderCopies::actedFolder(ViewSelection::parse(selectedFolderPath()));
    const QSet<QString> ids = takeSelectionOut(*this);
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Archiving %1 message(s)"_s.arg(ids.size());
    co_await actOnTakenOut(this, m_actions, &MessageActions::archive, ids, {.offerUndo = true, .actedFolder = acted},
                 {u"Archive failed: %1"_s, u"Could not archive — "_s});
}

orvane::Task<> AppState::deleteSelected()
{
    const std::optional<QString> acted = FolderCopies::actedFolder(ViewSelection::parse(selectedFolderPath()));
    const QSet<QString> ids = takeSelectionOut(*this);
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Deleting %1 message(s)"_s.arg(ids.size());
    co_await actOnTakenOut(this, m_actions, &MessageActions::trash, ids, {.offerUndo = true, .actedFolder = acted},
                 {u"Delete failed: %1"_s, u"Could not delete — "_s});
}

orvane::Task<> AppState::markAsSpamSelected()
{
    const QSet<QString> ids = takeSelectionOut(*this);
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Marking %1 message(s) as spam"_s.arg(ids.size());
    co_await actOnTakenOut(this, m_actions, &MessageActions::markSpam, ids, {.offerUndo = true},
                 {u"Spam failed: %1"_s, QString()});
}

orvane::Task<> AppState::moveToInbox(QSet<QString> ids)
{
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Moving %1 message(s) to Inbox"_s.arg(ids.size());
    setSelectedMessageIDs({});
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    co_await actOnTakenOut(this, m_actions, &MessageActions::moveToInbox, ids, {},
                 {u"Move to inbox failed: %1"_s, u"Could not move to inbox — "_s});
}

std::optional<QString> AppState::nextMessageIDAfterAction(const QSet<QString> &removing) const
{
    const AfterActionBehavior behavior =
        fromString<AfterActionBehavior>(UserDefaults::standard().stringForKey(prefkeys::generalAfterActionBehavior))
            .value_or(AfterActionBehavior::returnToList);
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_visibleMessageIDs.size(); ++i)
        if (removing.contains(m_visibleMessageIDs.at(i)))
            last = i;
    if (last < 0 || behavior == AfterActionBehavior::returnToList)
        return std::nullopt;
    const qsizetype step = behavior == AfterActionBehavior::openNext ? 1 : -1;
    for (qsizetype i = last + step; i >= 0 && i < m_visibleMessageIDs.size(); i += step)
        if (!removing.contains(m_visibleMessageIDs.at(i)))
            return m_visibleMessageIDs.at(i);
    return std::nullopt;
}

// --- Undo

orvane::Task<> AppState::undoLastAction()
{
    const QPointer<AppState> guard(this);
    const std::shared_ptr<MessageActions> actions = m_actions;
    try {
        co_await actions->undo();
    } catch (...) {
        reportFailure(guard, u"Undo failed: %1"_s, u"Undo failed — "_s, std::current_exception());
    }
}

// --- Read, star and pin

orvane::Task<> AppState::toggleReadSelected()
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Toggling read state for %1 message(s)"_s.arg(ids.size());
    noteReadStateSetByHand(ids);
    co_await act(this, m_actions, &MessageActions::toggleRead, ids, {.offerUndo = true},
                 {u"Toggle read failed: %1"_s, QString()});
}

orvane::Task<> AppState::toggleStarSelected()
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Toggling star for %1 message(s)"_s.arg(ids.size());
    const QPointer<AppState> guard(this);
    const std::shared_ptr<MessageActions> actions = m_actions;
    ActionResult result;
    try {
        result = co_await actions->toggleStarred(ids, {.offerUndo = true});
    } catch (...) {
        reportFailure(guard, u"Toggle star failed: %1"_s, QString(), std::current_exception());
        co_return;
    }
    if (!guard)
        co_return;
    // The rows that show the star take its new state from here.
    QHash<QString, bool> stars;
    for (const QString &id : std::as_const(result.changed))
        stars.insert(id, result.nowSet.contains(id));
    signalStarUpdate(std::move(stars));
}

orvane::Task<> AppState::pinSelected()
{
    const QSet<QString> ids = selectedMessageIDs();
    if (ids.isEmpty())
        co_return;
    qCInfo(lcAppState).noquote() << u"Pinning %1 message(s)"_s.arg(ids.size());
    modifyPendingRemovalIDs([&ids](QSet<QString> &pending) { pending.unite(ids); });
    orvane::detach(
        [](QPointer<AppState> self, std::shared_ptr<MessageActions> actions, QSet<QString> pinned) -> orvane::Task<> {
            try {
                co_await actions->togglePinned(pinned);
            } catch (...) {
                reportFailure(self, u"Pin failed: %1"_s, QString(), std::current_exception());
                // The rows left the list for their new place: they show
                // where they still are.
                if (self) {
                    self->modifyPendingRemovalIDs([&pinned](QSet<QString> &pending) { pending.subtract(pinned); });
                    self->signalListRefresh();
                }
            }
        }(QPointer<AppState>(this), m_actions, ids),
        u"AppState pin"_s);
}

// --- Set aside, done and back to the inbox

orvane::Task<> AppState::setAsideSelected()
{
    const QSet<QString> ids = takeSelectionOut(*this);
    if (ids.isEmpty())
        co_return;
    co_await actOnTakenOut(this, m_actions, &MessageActions::setAside, ids, {},
                 {u"Set aside persistence failed: %1"_s, u"Could not set aside — "_s});
}

orvane::Task<> AppState::markDoneSelected()
{
    const QSet<QString> ids = takeSelectionOut(*this);
    if (ids.isEmpty())
        co_return;
    co_await actOnTakenOut(this, m_actions, &MessageActions::markDone, ids, {},
                 {u"Mark done persistence failed: %1"_s, u"Could not mark done — "_s});
}

orvane::Task<> AppState::returnSetAsideSelectedToInbox()
{
    const QSet<QString> ids = takeSelectionOut(*this, true);
    if (ids.isEmpty())
        co_return;
    co_await actOnTakenOut(this, m_actions, &MessageActions::returnToInbox, ids, {},
                 {u"Return to inbox failed: %1"_s, u"Could not return to inbox — "_s});
}

// --- Compose

void AppState::openComposeWindow(ComposeContext context)
{
    setComposeContext(std::move(context));
    setIsComposeWindowOpen(true);
}

void AppState::replyToSelected()
{
    startReply(*this, &ComposeContext::Mode::reply, std::bind_front(&AppState::composeAccountID, this));
}

void AppState::replyAllToSelected()
{
    startReply(*this, &ComposeContext::Mode::replyAll, std::bind_front(&AppState::composeAccountID, this));
}

void AppState::forwardSelected()
{
    startReply(*this, &ComposeContext::Mode::forward, std::bind_front(&AppState::composeAccountID, this));
}

orvane::Task<std::optional<QString>> AppState::composeAccountID(QString messageID, std::optional<QString> fallback)
{
    std::optional<Message> message;
    try {
        message = co_await m_repository.messages().fetchMessage(messageID);
    } catch (...) {
        qCCritical(lcAppState).noquote() << u"Reply/forward account lookup failed for %1: %2"_s.arg(
            messageID, errorDescription(std::current_exception()));
        co_return fallback;
    }
    if (!message) {
        qCCritical(lcAppState).noquote()
            << u"Reply/forward account lookup returned no message for %1; falling back to current selection"_s.arg(
                   messageID);
        co_return fallback;
    }
    co_return message->accountID;
}

} // namespace orvane
