#pragma once

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Support/ComposeRequest.h"
#include "OrvaneUI/Support/MailCounts.h"
#include "OrvaneUI/Support/MessageListState.h"
#include "OrvaneUI/Support/ViewServices.h"

// The views' services made from the desktop state, the parts it was built
// with (the selection, the status board, the roster, the server folders, the
// star toggles, the key presence) and the message actions it was handed (their
// undo offer and server mirrors): its engines, its counts and list fields and
// its actions. The desktop program's composition root fills
// its views' set from it, and the tests fill theirs the same way; the views
// themselves never see the state.

namespace orvane {

namespace stateviews {

inline orvane::Task<> noTask()
{
    co_return;
}

inline orvane::Task<BigQueryExportResult> noExport()
{
    co_return BigQueryExportResult{false, 0, QStringLiteral("BigQuery export handler not configured")};
}

inline orvane::Task<MailFolder> noFolder()
{
    throw MailProviderError::notConnected();
    co_return MailFolder{};
}

inline orvane::Task<bool> noCopy()
{
    co_return false;
}

// A folder of the message's IMAP account applied as a label: the server
// copies the message there and it stays where it is; offered for undo. A
// failure is shown to the user.
inline orvane::Task<bool> copyToFolder(QPointer<MessageActions> actions, QPointer<AppState> state, QString id,
                                       QString folder)
{
    try {
        if (actions)
            co_await actions->copyToFolder(std::move(id), std::move(folder), {.offerUndo = true});
        co_return bool(actions);
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(AppState::logger()).noquote() << QStringLiteral("Copy to folder failed: %1").arg(description);
        if (state)
            state->setTransientError(QStringLiteral("Could not copy — ") + description);
    }
    co_return false;
}

// One of the state's tasks, run while the state lives; none after.
template<typename... Arguments>
auto stateTask(AppState &state, orvane::Task<> (AppState::*task)(Arguments...))
{
    return [target = QPointer<AppState>(&state), task](Arguments... arguments) {
        return target ? (target.data()->*task)(std::move(arguments)...) : noTask();
    };
}

// The state's form of a command: the action that works (awaited until its
// local change is made, started and left to run otherwise), or the member
// that does its whole work at once.
struct CommandForms {
    void (AppState::*start)() = nullptr;
    orvane::Task<> (AppState::*awaited)() = nullptr;
};

inline CommandForms formsOf(MailCommand command)
{
    switch (command) {
    case MailCommand::archive:
        return {nullptr, &AppState::archiveSelected};
    case MailCommand::trash:
        return {nullptr, &AppState::deleteSelected};
    case MailCommand::markAsSpam:
        return {nullptr, &AppState::markAsSpamSelected};
    case MailCommand::toggleRead:
        return {nullptr, &AppState::toggleReadSelected};
    case MailCommand::toggleStar:
        return {nullptr, &AppState::toggleStarSelected};
    case MailCommand::pin:
        return {nullptr, &AppState::pinSelected};
    case MailCommand::setAside:
        return {nullptr, &AppState::setAsideSelected};
    case MailCommand::markDone:
        return {nullptr, &AppState::markDoneSelected};
    case MailCommand::returnSetAsideToInbox:
        return {nullptr, &AppState::returnSetAsideSelectedToInbox};
    case MailCommand::reply:
        return {&AppState::replyToSelected};
    case MailCommand::replyAll:
        return {&AppState::replyAllToSelected};
    case MailCommand::forward:
        return {&AppState::forwardSelected};
    case MailCommand::undo:
        return {nullptr, &AppState::undoLastAction};
    case MailCommand::previousMessage:
        return {&AppState::navigateToPreviousMessage};
    case MailCommand::nextMessage:
        return {&AppState::navigateToNextMessage};
    case MailCommand::previousAccount:
        return {&AppState::selectPreviousAccount};
    case MailCommand::nextAccount:
        return {&AppState::selectNextAccount};
    case MailCommand::extendSelectionToPrevious:
        return {&AppState::extendSelectionToPrevious};
    case MailCommand::extendSelectionToNext:
        return {&AppState::extendSelectionToNext};
    }
    return {};
}

// The state's counts, read where the state keeps them; their signals are
// the state's own.
class StateMailCounts : public MailCounts {
public:
    explicit StateMailCounts(AppState &state) : MailCounts(&state), m_state(state)
    {
        setObjectName(name());
        connect(&state, &AppState::unreadCountPerAccountChanged, this, &MailCounts::unreadCountPerAccountChanged);
        connect(&state, &AppState::breachAlertCountChanged, this, &MailCounts::breachAlertCountChanged);
        connect(&state, &AppState::outboxCountChanged, this, &MailCounts::outboxCountChanged);
    }
    static QString name() { return QStringLiteral("orvane.viewServices.counts"); }

    QHash<QString, qint64> unreadCountPerAccount() const override { return m_state.unreadCountPerAccount(); }
    qint64 breachAlertCount() const override { return m_state.breachAlertCount(); }
    qint64 outboxCount() const override { return m_state.outboxCount(); }

private:
    AppState &m_state;
};

// The message list's shared fields, kept by the state.
class StateMessageListState : public MessageListState {
public:
    StateMessageListState(AppState &state, MessageActions &actions) : MessageListState(&state), m_state(state)
    {
        setObjectName(name());
        connect(&state, &AppState::searchQueryChanged, this, &MessageListState::searchQueryChanged);
        connect(&state, &AppState::isSearchingChanged, this, &MessageListState::isSearchingChanged);
        connect(&state, &AppState::messageSortOrderChanged, this, &MessageListState::sortOrderChanged);
        connect(&state, &AppState::pendingRemovalIDsChanged, this, &MessageListState::pendingRemovalIDsChanged);
        connect(&state, &AppState::messageListRefreshTokenChanged, this, &MessageListState::refreshRequested);
        connect(&actions, &MessageActions::undoApplied, this, &MessageListState::undoApplied);
    }
    static QString name() { return QStringLiteral("orvane.viewServices.listState"); }

    QString searchQuery() const override { return m_state.searchQuery(); }
    void setSearchQuery(QString query) override { m_state.setSearchQuery(std::move(query)); }
    bool isSearching() const override { return m_state.isSearching(); }
    void setIsSearching(bool searching) override { m_state.setIsSearching(searching); }
    MessageSortOrder sortOrder() const override { return m_state.messageSortOrder(); }
    void setSortOrder(MessageSortOrder order) override { m_state.setMessageSortOrder(order); }
    QSet<QString> pendingRemovalIDs() const override { return m_state.pendingRemovalIDs(); }
    void setPendingRemovalIDs(QSet<QString> ids) override { m_state.setPendingRemovalIDs(std::move(ids)); }
    void setVisibleMessageIDs(QStringList ids) override { m_state.setVisibleMessageIDs(std::move(ids)); }
    void modifyVisibleMessageIDs(const std::function<void(QStringList &)> &change) override
    {
        m_state.modifyVisibleMessageIDs(change);
    }
    void requestRefresh() override { m_state.signalListRefresh(); }

private:
    AppState &m_state;
};

// The state's compose flag, a request the window takes back at once.
class StateComposeRequest : public ComposeRequest {
public:
    explicit StateComposeRequest(AppState &state) : ComposeRequest(&state), m_state(state)
    {
        setObjectName(name());
        connect(&state, &AppState::isComposeWindowOpenChanged, this, &ComposeRequest::askedChanged);
    }
    static QString name() { return QStringLiteral("orvane.viewServices.composeRequest"); }

    bool isAsked() const override { return m_state.isComposeWindowOpen(); }
    std::optional<ComposeContext> context() const override { return m_state.composeContext(); }
    void withdraw() override { m_state.setIsComposeWindowOpen(false); }

private:
    AppState &m_state;
};

// One face of each kind per state, a child of it: every set made from the
// state shares it, and it goes with the state.
template<typename Face, typename... Sources>
Face *stateFace(AppState &state, Sources &...sources)
{
    // Found by name: only the face itself takes that name.
    if (QObject *made = state.findChild<QObject *>(Face::name(), Qt::FindDirectChildrenOnly))
        return static_cast<Face *>(made);
    return new Face(state, sources...);
}

} // namespace stateviews

// The services a program with that state offers its views: the parts and the
// message actions it was built with (`parts`, `messageActions`, which the
// caller made and handed to it), its engines and its actions. The state and
// the parts outlive the views; each action does nothing once the state (or,
// for the mirrors, the message actions) is gone.
inline ViewServices stateViewServices(AppState &state, AppStateParts &parts, MessageActions &messageActions)
{
    ViewServices services;
    services.automationEngine = state.automationEngine();
    services.blockedSenders = state.blockedSenderManager();
    services.statusBoard = &parts.statusBoard;
    services.fileScreenerDecision = [target = QPointer<AppState>(&state)](QString email,
                                                                          ScreenerEntry::ScreenerDecision decision) {
        if (!target)
            return stateviews::noTask();
        return decision == ScreenerEntry::ScreenerDecision::approve ? target->approveScreenerSender(std::move(email))
                                                                    : target->rejectScreenerSender(std::move(email));
    };
    services.openCompose = [target = QPointer<AppState>(&state)](ComposeContext context) {
        if (target)
            target->openComposeWindow(std::move(context));
    };
    services.accounts = &parts.roster;
    services.accountManager = &state.accountManager();
    services.reloadAccounts = stateviews::stateTask(state, &AppState::loadAccounts);
    services.signInAgain = stateviews::stateTask(state, &AppState::reauthenticateAccount);
    services.aiKeys = &parts.aiKeys;
    services.selection = &parts.selection;
    services.undoOffer = &messageActions.undoOffer();
    services.serverFolders = &parts.serverFolders;
    const QPointer<AppState> target(&state);
    services.runMailCommand = [target](MailCommand command) {
        const stateviews::CommandForms forms = stateviews::formsOf(command);
        if (!target)
            return;
        if (forms.awaited)
            orvane::detach((target.data()->*forms.awaited)(), QStringLiteral("AppState mail command"));
        else if (forms.start)
            (target.data()->*forms.start)();
    };
    services.awaitMailCommand = [target](MailCommand command) {
        const stateviews::CommandForms forms = stateviews::formsOf(command);
        if (!target)
            return stateviews::noTask();
        if (forms.awaited)
            return (target.data()->*forms.awaited)();
        if (forms.start)
            (target.data()->*forms.start)();
        return stateviews::noTask();
    };
    services.moveToInbox = stateviews::stateTask(state, &AppState::moveToInbox);
    services.hideFromList = [target](QSet<QString> ids, bool hidden) {
        if (target)
            target->modifyPendingRemovalIDs([&](QSet<QString> &pending) {
                if (hidden)
                    pending.unite(ids);
                else
                    pending.subtract(ids);
            });
    };
    // The views' own row changes reach the servers through the program's
    // message actions, as the state's do.
    const QPointer<MessageActions> actions(&messageActions);
    services.storeMoves = [actions](QString folder, std::shared_ptr<QList<PendingServerChange>> stored) {
        return actions ? actions->storingMoves(std::move(folder), std::move(stored)) : MessageWriting::AlsoWrite();
    };
    services.sendMoves = [actions](QList<PendingServerChange> stored, QString context) {
        if (actions)
            actions->sendStoredMoves(std::move(stored), std::move(context));
    };
    services.mirrorFlag = [actions](QString id, MessageFlag flag, bool value, QString context) {
        if (actions)
            actions->mirrorFlag(std::move(id), flag, value, std::move(context));
    };
    services.starUpdates = &parts.starUpdates;
    // Fixed when the state was made, so a copy is the state's own.
    services.openMeetingLink = state.openMeetingLinkHandler();
    services.addToCalendar = state.addToCalendarHandler();
    services.syncAllAccounts = stateviews::stateTask(state, &AppState::syncAllAccounts);
    services.searchMail = [target](QString query) {
        if (!target)
            return;
        target->setSearchQuery(std::move(query));
        target->setIsSearching(true);
    };
    services.visibleMessageIDs = [target] { return target ? target->visibleMessageIDs() : QStringList(); };
    services.exportAnalytics = [target] {
        return target ? target->triggerBigQueryExport() : stateviews::noExport();
    };
    services.suspendForRestore = stateviews::stateTask(state, &AppState::suspendForBackupRestore);
    services.resumeAfterRestore = stateviews::stateTask(state, &AppState::resumeAfterBackupRestore);
    services.syncAccount = stateviews::stateTask(state, &AppState::syncAccount);
    services.counts = stateviews::stateFace<stateviews::StateMailCounts>(state);
    services.listState = stateviews::stateFace<stateviews::StateMessageListState>(state, messageActions);
    services.composeRequest = stateviews::stateFace<stateviews::StateComposeRequest>(state);
    services.fetchServerFolders = stateviews::stateTask(state, &AppState::fetchServerFolders);
    services.renameServerFolder = [target](MailFolder folder, QString newName, QString accountID) {
        return target ? target->renameFolder(std::move(folder), std::move(newName), std::move(accountID))
                      : stateviews::noFolder();
    };
    services.deleteServerFolder = stateviews::stateTask(state, &AppState::deleteFolder);
    services.emptyServerFolder = stateviews::stateTask(state, &AppState::emptyFolder);
    services.emptyAllTrash = stateviews::stateTask(state, &AppState::emptyAllTrash);
    services.emptyAllSpam = stateviews::stateTask(state, &AppState::emptyAllSpam);
    services.reconnectAccount = stateviews::stateTask(state, &AppState::reconnectAccount);
    services.copyToAccountFolder = [target, actions](QString id, QString folder) {
        return actions ? stateviews::copyToFolder(actions, target, std::move(id), std::move(folder))
                       : stateviews::noCopy();
    };
    return services;
}

} // namespace orvane
