#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"
#include "OrvaneDomain/App/AppStateLog.h"
#include "OrvaneDomain/App/DesktopMessageActions.h"

#include "OrvaneDomain/Actions/BootTimeClock.h"
#include "OrvaneDomain/App/PipelineHost.h"
#include "OrvaneDomain/App/UnreadCounts.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Outbox/OutboxCounts.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QJsonDocument>

#include <array>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAppStateCategory, "AppState")
ORVANE_LOG_CATEGORY(lcAppStatePointsOfInterest, "AppState.PointsOfInterest")

namespace {

// The reaction of a field that has none.
struct NoReaction {
    void operator()() const {}
};

// A write through a field's accessor (the observation rules in the header):
// the reaction runs on every store, the change signal only when the write
// is announced.
template<typename T, typename Reaction = NoReaction>
void store(AppState &state, T &field, T value, void (AppState::*changed)(), Reaction react = {})
{
    const bool announce = assignObserved(field, std::move(value));
    react();
    if (announce)
        (state.*changed)();
}

// An in-place change: always announced.
template<typename T, typename Change, typename Reaction = NoReaction>
void modify(AppState &state, T &field, Change &&change, void (AppState::*changed)(), Reaction react = {})
{
    std::forward<Change>(change)(field);
    react();
    (state.*changed)();
}

QStringList sortedList(const QSet<QString> &ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

orvane::Task<> backfillBundlesOf(QPointer<AppState> state, qint64 limit)
{
    if (state)
        co_await state->catchUpBundleAssignments(limit);
}

} // namespace

AppState::AppState(std::shared_ptr<AccountManager> accountManager, Store store, PlatformHooks hooks,
                   Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_parts(collaborators.parts ? collaborators.parts : std::make_shared<AppStateParts>())
    , m_hooks(std::move(hooks))
    , m_unreadCountReads([self = QPointer<AppState>(this),
                          database = &store.database] { return readUnreadCountsInto(self, *database); },
                         QStringLiteral("AppState.unreadCounts"))
    , m_accountManager(std::move(accountManager))
    , m_database(store.database)
    , m_repository(store.repository)
    , m_clock(collaborators.clock ? collaborators.clock : BootTimeClock::shared())
    , m_backgroundWork(collaborators.backgroundWork ? std::move(collaborators.backgroundWork)
                                                    : std::make_shared<BackgroundWork>())
{
    Q_ASSERT(m_accountManager);
    // The actions first: the parts below pass on their undo offer.
    const QPointer<AppState> self(this);
    m_actions = collaborators.messageActions
        ? std::move(collaborators.messageActions)
        : makeDesktopMessageActions({m_database, m_repository.changes(), *m_accountManager, m_parts->statusBoard,
                                     m_hooks, std::move(collaborators.serverPropagation), collaborators.clock});
    m_bundleCatchUp = std::make_shared<BundleCatchUp>(
        [self](qint64 limit) { return backfillBundlesOf(self, limit); },
        [self]() { return self ? self->m_clock : net::ContinuousClock::system(); }, m_backgroundWork->stopToken());
    m_automationEngine = std::move(collaborators.automationEngine);
    m_blockedSenderManager = std::move(collaborators.blockedSenders);
    m_reauthenticationCoordinatorFactory = std::move(collaborators.reauthentication);
    m_screenerDecisionHandler = std::move(collaborators.screenerDecisions);
    m_followUpScanHandler = std::move(collaborators.followUpScan);
    m_bootstrapServices =
        collaborators.bootstrap ? std::move(collaborators.bootstrap) : std::make_shared<BootstrapServices>();
    m_recoveryServices =
        collaborators.recovery ? std::move(collaborators.recovery) : std::make_shared<RecoveryServices>();
    m_notificationsObserved = std::move(collaborators.notificationsObserved);
    m_outbox = collaborators.outbox;
    m_outboxPolicies = collaborators.outboxPolicies;
    if (m_outbox)
        connect(m_outbox, &OutboxCounts::countsChanged, this, &AppState::outboxCountChanged);
    // The parts' changes reach the views under the state's own names.
    connect(&m_parts->roster, &AccountRoster::accountsChanged, this, &AppState::accountsChanged);
    connect(&m_parts->serverFolders, &ServerFolderCache::foldersChanged, this, &AppState::serverFoldersPerAccountChanged);
    connect(&m_parts->starUpdates, &StarUpdates::starsChanged, this, &AppState::starUpdateTokenChanged);
    connect(&m_parts->selection, &MessageSelection::accountIDChanged, this, &AppState::selectedAccountIDChanged);
    connect(&m_parts->selection, &MessageSelection::messageIDsChanged, this, &AppState::selectedMessageIDsChanged);
    connect(&m_parts->selection, &MessageSelection::folderPathChanged, this, &AppState::selectedFolderPathChanged);
    connect(&m_parts->statusBoard, &StatusBoard::syncStatusPerAccountChanged, this, &AppState::syncStatusPerAccountChanged);
    connect(&m_parts->statusBoard, &StatusBoard::globalSyncStatusChanged, this, &AppState::globalSyncStatusChanged);
    connect(&m_parts->statusBoard, &StatusBoard::isBootstrapCompleteChanged, this, &AppState::isBootstrapCompleteChanged);
    connect(&m_parts->statusBoard, &StatusBoard::isBootstrappingChanged, this, &AppState::isBootstrappingChanged);
    connect(&m_parts->statusBoard, &StatusBoard::bootstrapErrorChanged, this, &AppState::bootstrapErrorChanged);
    connect(&m_parts->statusBoard, &StatusBoard::transientErrorChanged, this, &AppState::transientErrorChanged);
    connect(&m_parts->statusBoard, &StatusBoard::backupStatusMessageChanged, this, &AppState::backupStatusMessageChanged);
    connect(&m_actions->undoOffer(), &UndoOffer::actionChanged, this, &AppState::lastUndoableActionChanged);
    connect(m_actions.get(), &MessageActions::serverTasksChanged, this, &AppState::propagationTasksChanged);
    connect(&m_parts->aiKeys, &AIKeyPresence::presentChanged, this, &AppState::hasAnyAIKeyChanged);
    // The state's one observer of the account manager, there from the start;
    // the bootstrap switches on what it passes on.
    m_accountsObserver = std::make_shared<AccountsObserver>(this);
    m_accountManager->addObserver(m_accountsObserver);
    // Derived values tell their readers whenever a source announces.
    connect(this, &AppState::selectedMessageIDsChanged, this, &AppState::selectedMessageIDChanged);
    connect(this, &AppState::selectedMessageIDsChanged, this, &AppState::hasMultipleSelectionChanged);
    connect(this, &AppState::unreadCountPerAccountChanged, this, &AppState::totalUnreadCountChanged);
    // The sidebar's folders of an account whose server deleted or renamed
    // one are read again.
    connect(m_accountManager.get(), &AccountManager::serverFoldersChanged, this, [this](const QString &accountID) {
        if (!serverFoldersPerAccount().contains(accountID))
            return;
        modifyServerFoldersPerAccount([&](auto &cache) { cache.remove(accountID); });
        detach(fetchServerFolders(accountID), QStringLiteral("server folders after a sync pass"));
    });
    // The unread counts and the badge follow every stored change that can
    // alter them: the user's own reading, trashing, emptying and undoing, and
    // another program's writes, not only the sync passes' reports. The reads
    // coalesce, so a burst of changes costs one or two.
    connect(&m_repository.changes(), &MessageChanges::changed, this, [this](const MessageChange &change) {
        static const QSet<QString> counted{QStringLiteral("isRead"), QStringLiteral("isInbox"),
                                           QStringLiteral("isTrashed"), QStringLiteral("accountID")};
        if (std::any_of(change.columns.cbegin(), change.columns.cend(),
                        [](const QString &column) { return counted.contains(column); }))
            detach(refreshUnreadCounts(), QStringLiteral("AppState.changedUnreadCounts"));
    });
    connect(m_accountManager.get(), &AccountManager::syncNotice, this,
            [this](const QString &, const QString &text) { setTransientError(text); });
    // Changes that waited for their server in an earlier run, or were cut
    // off by its end, go out again once the account has synced.
    if (m_actions->propagation())
        connect(m_accountManager.get(), &AccountManager::syncPassSucceeded, m_actions.get(),
                &MessageActions::replay);
    if (collaborators.newMessagePipeline)
        m_pipeline = collaborators.newMessagePipeline(
            desktopPipelineHost(*m_accountManager, m_actions, m_parts->statusBoard, m_parts->roster, m_hooks));
    // Rule actions that read a message's body wait in the pipeline until
    // the body is stored.
    if (m_pipeline)
        connect(m_accountManager.get(), &AccountManager::bodiesStored, this,
                [this](const QString &accountID, const QStringList &messageIDs) {
                    orvane::detach(m_pipeline->bodiesStored(accountID, messageIDs),
                                   QStringLiteral("AppState rule actions on stored bodies"));
                });
}

const QLoggingCategory &AppState::logger()
{
    return lcAppStateCategory();
}

const QLoggingCategory &AppState::signpostLog()
{
    return lcAppStatePointsOfInterest();
}

// --- Selection

void AppState::setSelectedAccountIDText(const QString &accountID)
{
    setSelectedAccountID(nonEmpty(accountID));
}

QStringList AppState::selectedMessageIDList() const
{
    return sortedList(selectedMessageIDs());
}

void AppState::setSelectedMessageIDList(const QStringList &ids)
{
    setSelectedMessageIDs(QSet<QString>(ids.cbegin(), ids.cend()));
}

// --- Search and overlays

void AppState::setSearchQuery(QString query)
{
    store(*this, m_searchQuery, std::move(query), &AppState::searchQueryChanged);
}

void AppState::setIsSearching(bool searching)
{
    store(*this, m_isSearching, searching, &AppState::isSearchingChanged);
}

// --- Sync status, folders and unread counts

QVariantMap AppState::syncStatusPerAccountMap() const
{
    return m_parts->statusBoard.syncStatusPerAccountMap();
}

QVariantMap AppState::globalSyncStatusMap() const
{
    return StatusBoard::syncStatusMap(globalSyncStatus());
}

QVariantMap AppState::serverFoldersPerAccountMap() const
{
    QVariantMap map;
    for (auto it = serverFoldersPerAccount().cbegin(); it != serverFoldersPerAccount().cend(); ++it)
        map.insert(it.key(), QJsonDocument::fromJson(json::encode(it.value())).toVariant());
    return map;
}

void AppState::setUnreadCountPerAccount(QHash<QString, qint64> counts)
{
    store(*this, m_unreadCountPerAccount, std::move(counts), &AppState::unreadCountPerAccountChanged);
}

void AppState::modifyUnreadCountPerAccount(const std::function<void(QHash<QString, qint64> &)> &change)
{
    modify(*this, m_unreadCountPerAccount, change, &AppState::unreadCountPerAccountChanged);
}

QVariantMap AppState::unreadCountPerAccountMap() const
{
    QVariantMap map;
    for (auto it = m_unreadCountPerAccount.cbegin(); it != m_unreadCountPerAccount.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

qint64 AppState::totalUnreadCount() const
{
    qint64 total = 0;
    for (const qint64 count : m_unreadCountPerAccount)
        total += count;
    return total;
}

// --- Language-model keys and compose switches

void AppState::setIsComposeWindowOpen(bool open)
{
    store(*this, m_isComposeWindowOpen, open, &AppState::isComposeWindowOpenChanged);
}

void AppState::setComposeContext(std::optional<ComposeContext> context)
{
    store(*this, m_composeContext, std::move(context), &AppState::composeContextChanged);
}

QVariant AppState::composeContextVariant() const
{
    return m_composeContext ? QVariant::fromValue(*m_composeContext) : QVariant();
}

// --- Message list

// Every store hands the rows to the account manager, which fetches their
// bodies first.

void AppState::setVisibleMessageIDs(QStringList ids)
{
    store(*this, m_visibleMessageIDs, std::move(ids), &AppState::visibleMessageIDsChanged,
          [this] { m_accountManager->setVisibleMessageIDs(m_visibleMessageIDs); });
}

void AppState::modifyVisibleMessageIDs(const std::function<void(QStringList &)> &change)
{
    modify(*this, m_visibleMessageIDs, change, &AppState::visibleMessageIDsChanged,
           [this] { m_accountManager->setVisibleMessageIDs(m_visibleMessageIDs); });
}

void AppState::setPendingRemovalIDs(QSet<QString> ids)
{
    store(*this, m_pendingRemovalIDs, std::move(ids), &AppState::pendingRemovalIDsChanged);
}

void AppState::modifyPendingRemovalIDs(const std::function<void(QSet<QString> &)> &change)
{
    modify(*this, m_pendingRemovalIDs, change, &AppState::pendingRemovalIDsChanged);
}

QStringList AppState::pendingRemovalIDList() const
{
    return sortedList(m_pendingRemovalIDs);
}

void AppState::setMessageSortOrder(MessageSortOrder order)
{
    store(*this, m_messageSortOrder, order, &AppState::messageSortOrderChanged);
}

void AppState::setMessageSortOrderName(const QString &name)
{
    if (const std::optional<MessageSortOrder> order = fromString<MessageSortOrder>(name))
        setMessageSortOrder(*order);
    else
        qCWarning(lcAppState) << "Ignoring unknown sort order" << name;
}

// --- Accounts

void AppState::setAccounts(QList<Account> accounts)
{
    m_parts->roster.setAccounts(std::move(accounts));
}

void AppState::modifyAccounts(const std::function<void(QList<Account> &)> &change)
{
    m_parts->roster.modifyAccounts(change);
}

// --- Change signals

void AppState::updateBreachAlertCount(qint64 count)
{
    store(*this, m_breachAlertCount, count, &AppState::breachAlertCountChanged);
}

void AppState::signalListRefresh()
{
    // Unsigned, so the counter wraps to 0 after its largest value.
    modify(*this, m_messageListRefreshToken, [](quint64 &token) { ++token; }, &AppState::messageListRefreshTokenChanged);
}

qint64 AppState::outboxCount() const
{
    if (!m_outbox)
        return 0;
    return m_outbox->pendingCount() + m_outbox->failedCount();
}

// --- Undo offer

QVariant AppState::lastUndoableActionVariant() const
{
    return lastUndoableAction() ? QVariant::fromValue(*lastUndoableAction()) : QVariant();
}

} // namespace orvane
