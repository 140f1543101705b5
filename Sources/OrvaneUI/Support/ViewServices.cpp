#include "OrvaneUI/Support/ViewServices.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/App/UndoOffer.h"
#include "OrvaneUI/Support/ComposeRequest.h"
#include "OrvaneUI/Support/MailCounts.h"
#include "OrvaneUI/Support/MessageListState.h"

#include <QQmlEngine>

namespace orvane {

namespace {

QString installedViewServicesName()
{
    return QStringLiteral("orvane.viewServices");
}

// Kept as a child of the engine, so the set lives as long as the models the
// engine makes and a second engine (a test's) keeps its own.
class InstalledViewServices : public QObject {
public:
    InstalledViewServices(ViewServices services, QQmlEngine *engine) : QObject(engine), services(std::move(services))
    {
        setObjectName(installedViewServicesName());
    }
    ViewServices services;
};

InstalledViewServices *installedViewServices(const QQmlEngine &engine)
{
    // Found by name: only install() makes an object of that name.
    return static_cast<InstalledViewServices *>(
        engine.findChild<QObject *>(installedViewServicesName(), Qt::FindDirectChildrenOnly));
}

orvane::Task<> noStateTask()
{
    co_return;
}

orvane::Task<BigQueryExportResult> viewServicesNoExport()
{
    co_return BigQueryExportResult{false, 0, QStringLiteral("BigQuery export handler not configured")};
}

orvane::Task<MailFolder> viewServicesNoFolder()
{
    throw MailProviderError::notConnected();
    co_return MailFolder{};
}

orvane::Task<bool> viewServicesNoCopy()
{
    co_return false;
}

// One of the state's tasks, run while the state lives; none after.
template<typename... Arguments>
auto stateTask(AppState &state, orvane::Task<> (AppState::*task)(Arguments...))
{
    return [target = QPointer<AppState>(&state), task](Arguments... arguments) {
        return target ? (target.data()->*task)(std::move(arguments)...) : noStateTask();
    };
}

// The state's two forms of a command: the member that starts it and
// returns, and the one that waits for the local change (none for the
// commands that start no work of their own).
struct ViewServicesCommandForms {
    void (AppState::*start)() = nullptr;
    orvane::Task<> (AppState::*awaited)() = nullptr;
};

ViewServicesCommandForms viewServicesFormsOf(MailCommand command)
{
    switch (command) {
    case MailCommand::archive:
        return {&AppState::archiveSelected, &AppState::archiveSelectedAsync};
    case MailCommand::trash:
        return {&AppState::deleteSelected, &AppState::deleteSelectedAsync};
    case MailCommand::markAsSpam:
        return {&AppState::markAsSpamSelected, &AppState::markAsSpamSelectedAsync};
    case MailCommand::toggleRead:
        return {&AppState::toggleReadSelected, &AppState::toggleReadSelectedAsync};
    case MailCommand::toggleStar:
        return {&AppState::toggleStarSelected, &AppState::toggleStarSelectedAsync};
    case MailCommand::pin:
        return {&AppState::pinSelected, &AppState::pinSelectedAsync};
    case MailCommand::setAside:
        return {&AppState::setAsideSelected, &AppState::setAsideSelectedAsync};
    case MailCommand::markDone:
        return {&AppState::markDoneSelected, &AppState::markDoneSelectedAsync};
    case MailCommand::returnSetAsideToInbox:
        return {&AppState::returnSetAsideSelectedToInbox, &AppState::returnSetAsideSelectedToInboxAsync};
    case MailCommand::reply:
        return {&AppState::replyToSelected};
    case MailCommand::replyAll:
        return {&AppState::replyAllToSelected};
    case MailCommand::forward:
        return {&AppState::forwardSelected};
    case MailCommand::undo:
        return {&AppState::undoLastAction, &AppState::undoLastActionAsync};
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
    explicit StateMessageListState(AppState &state) : MessageListState(&state), m_state(state)
    {
        setObjectName(name());
        connect(&state, &AppState::searchQueryChanged, this, &MessageListState::searchQueryChanged);
        connect(&state, &AppState::isSearchingChanged, this, &MessageListState::isSearchingChanged);
        connect(&state, &AppState::messageSortOrderChanged, this, &MessageListState::sortOrderChanged);
        connect(&state, &AppState::pendingRemovalIDsChanged, this, &MessageListState::pendingRemovalIDsChanged);
        connect(&state, &AppState::messageListRefreshTokenChanged, this, &MessageListState::refreshRequested);
        connect(&state, &AppState::undoApplied, this, &MessageListState::undoApplied);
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
template<typename Face>
Face *stateFace(AppState &state)
{
    // Found by name: only the face itself takes that name.
    if (QObject *made = state.findChild<QObject *>(Face::name(), Qt::FindDirectChildrenOnly))
        return static_cast<Face *>(made);
    return new Face(state);
}

} // namespace

void ViewServices::run(MailCommand command) const
{
    if (runMailCommand)
        runMailCommand(command);
}

orvane::Task<> ViewServices::await(MailCommand command) const
{
    return awaitMailCommand ? awaitMailCommand(command) : noStateTask();
}

void ViewServices::showTransientError(const QString &text) const
{
    if (statusBoard)
        statusBoard->setTransientError(text);
}

ViewServices ViewServices::fromState(AppState &state)
{
    ViewServices services;
    services.automationEngine = state.automationEngine();
    services.blockedSenders = state.blockedSenderManager();
    services.statusBoard = &state.statusBoard();
    services.fileScreenerDecision = [target = QPointer<AppState>(&state)](QString email,
                                                                          ScreenerEntry::ScreenerDecision decision) {
        if (!target)
            return noStateTask();
        return decision == ScreenerEntry::ScreenerDecision::approve ? target->approveScreenerSender(std::move(email))
                                                                    : target->rejectScreenerSender(std::move(email));
    };
    services.openCompose = [target = QPointer<AppState>(&state)](ComposeContext context) {
        if (target)
            target->openComposeWindow(std::move(context));
    };
    services.accounts = &state.roster();
    services.accountManager = &state.accountManager();
    services.reloadAccounts = stateTask(state, &AppState::loadAccounts);
    services.signInAgain = stateTask(state, &AppState::reauthenticateAccount);
    services.aiKeys = &state.aiKeyPresence();
    services.selection = &state.selection();
    services.undoOffer = &state.undoOffer();
    services.serverFolders = &state.serverFolders();
    const QPointer<AppState> target(&state);
    services.runMailCommand = [target](MailCommand command) {
        if (const auto start = viewServicesFormsOf(command).start; target && start)
            (target.data()->*start)();
    };
    services.awaitMailCommand = [target](MailCommand command) {
        const ViewServicesCommandForms forms = viewServicesFormsOf(command);
        if (!target)
            return noStateTask();
        if (forms.awaited)
            return (target.data()->*forms.awaited)();
        if (forms.start)
            (target.data()->*forms.start)();
        return noStateTask();
    };
    services.moveToInbox = stateTask(state, &AppState::moveToInboxAsync);
    services.hideFromList = [target](QSet<QString> ids, bool hidden) {
        if (target)
            target->modifyPendingRemovalIDs([&](QSet<QString> &pending) {
                if (hidden)
                    pending.unite(ids);
                else
                    pending.subtract(ids);
            });
    };
    services.mirrorMove = [target](QSet<QString> ids, QString folder, QHash<QString, ServerLocation> locations,
                                   QString context) {
        if (!target)
            return;
        target->appendPropagationTask(AccountTaskHandle::start(
            [target, ids, folder, locations](CancellationToken token) -> orvane::Task<> {
                if (target)
                    co_await target->propagateToServer(ids, folder, locations, std::move(token));
            },
            std::move(context)));
    };
    services.mirrorFlag = [target](QString id, MessageFlag flag, bool value, QString context) {
        if (!target)
            return;
        target->appendPropagationTask(AccountTaskHandle::start(
            [target, id, flag, value](CancellationToken token) -> orvane::Task<> {
                if (target)
                    co_await target->propagateFlag(id, flag, value, std::nullopt, std::move(token));
            },
            std::move(context)));
    };
    services.starUpdates = &state.starUpdates();
    // Fixed when the state was made, so a copy is the state's own.
    services.openMeetingLink = state.openMeetingLinkHandler();
    services.addToCalendar = state.addToCalendarHandler();
    services.syncAllAccounts = stateTask(state, &AppState::syncAllAccounts);
    services.searchMail = [target](QString query) {
        if (!target)
            return;
        target->setSearchQuery(std::move(query));
        target->setIsSearching(true);
    };
    services.visibleMessageIDs = [target] { return target ? target->visibleMessageIDs() : QStringList(); };
    services.exportAnalytics = [target] {
        return target ? target->triggerBigQueryExport() : viewServicesNoExport();
    };
    services.suspendForRestore = stateTask(state, &AppState::suspendForBackupRestore);
    services.resumeAfterRestore = stateTask(state, &AppState::resumeAfterBackupRestore);
    services.syncAccount = stateTask(state, &AppState::syncAccount);
    services.counts = stateFace<StateMailCounts>(state);
    services.listState = stateFace<StateMessageListState>(state);
    services.composeRequest = stateFace<StateComposeRequest>(state);
    services.fetchServerFolders = stateTask(state, &AppState::fetchServerFolders);
    services.renameServerFolder = [target](MailFolder folder, QString newName, QString accountID) {
        return target ? target->renameFolder(std::move(folder), std::move(newName), std::move(accountID))
                      : viewServicesNoFolder();
    };
    services.deleteServerFolder = stateTask(state, &AppState::deleteFolder);
    services.emptyServerFolder = stateTask(state, &AppState::emptyFolder);
    services.emptyAllTrash = stateTask(state, &AppState::emptyAllTrash);
    services.emptyAllSpam = stateTask(state, &AppState::emptyAllSpam);
    services.reconnectAccount = stateTask(state, &AppState::reconnectAccount);
    services.copyToAccountFolder = [target](QString id, QString folder) {
        return target ? target->copyToAccountFolder(std::move(id), std::move(folder)) : viewServicesNoCopy();
    };
    return services;
}

void ViewServices::followAccounts(QObject *receiver, QPointer<AccountRoster> &followed,
                                  const std::function<void()> &changed) const
{
    if (followed)
        QObject::disconnect(followed, nullptr, receiver, nullptr);
    followed = this->accounts;
    if (followed)
        QObject::connect(followed, &AccountRoster::accountsChanged, receiver, changed);
    changed();
}

void ViewServices::install(QQmlEngine &engine, ViewServices services)
{
    delete installedViewServices(engine);
    new InstalledViewServices(std::move(services), &engine);
}

const ViewServices &ViewServices::of(const QObject *made)
{
    static const ViewServices none;
    const QQmlEngine *engine = made ? qmlEngine(made) : nullptr;
    return engine ? installedOn(*engine) : none;
}

const ViewServices &ViewServices::installedOn(const QQmlEngine &engine)
{
    static const ViewServices none;
    const InstalledViewServices *installed = installedViewServices(engine);
    return installed ? installed->services : none;
}

} // namespace orvane
