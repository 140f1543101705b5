#include "OrvaneUI/MessageList/MessageListViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MessageSortOrder.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/StarUpdates.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneUI/Support/MessageListState.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"
#include "OrvaneUI/MessageList/SearchQuery.h"
#include "OrvaneUI/Sidebar/SelectionTags.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"

#include "Platform/Reachability/NetworkMonitor.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcMessageList, "com.orvane.app.MessageList")

namespace {

template<typename Rows>
QSet<QString> threadIDsOf(const Rows &messages)
{
    QSet<QString> threads;
    for (const auto &message : messages) {
        if (message.threadID)
            threads.insert(*message.threadID);
    }
    return threads;
}

// "a/b/c" -> ["a", "b/c"]; empty pieces dropped.
QStringList splitOnce(const QString &tag)
{
    const qsizetype slash = tag.indexOf(u'/');
    QStringList pieces = slash < 0 ? QStringList{tag} : QStringList{tag.left(slash), tag.mid(slash + 1)};
    pieces.removeAll(QString());
    return pieces;
}

} // namespace

const QLoggingCategory &MessageListViewModel::logger()
{
    return lcMessageList();
}

MessageListViewModel::MessageListViewModel(ViewServices view, UserDefaults &defaults, Services services,
                                           QObject *parent)
    : QObject(parent), m_view(std::move(view)), m_defaults(defaults), m_services(std::move(services))
{
    Q_ASSERT_X(m_view.selection && m_view.listState, "MessageListViewModel", "needs the selection and list state");
    const QPointer<AccountManager> manager = m_view.accountManager;
    if (!m_services.data && m_view.repository)
        m_services.data = std::make_shared<RepositoryMessageListData>(*m_view.repository);
    if (!m_services.clock)
        m_services.clock = net::ContinuousClock::system();
    if (!m_services.now)
        m_services.now = [] { return QDateTime::currentDateTime(); };
    if (!m_services.viewportSink) {
        m_services.viewportSink = [manager](QStringList ids) {
            if (manager)
                manager->setVisibleMessageIDs(ids);
        };
    }
    if (!m_services.writes && m_view.repository)
        m_services.writes = &m_view.repository->state();
    Q_ASSERT_X(m_services.data && m_services.writes, "MessageListViewModel", "needs the store or its own data");
    if (!m_services.modifiers)
        m_services.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    if (!m_services.runBackfillBatch) {
        m_services.runBackfillBatch = [manager](
                                          QString accountID, std::optional<QString> folder) -> orvane::Task<qint64> {
            if (!manager || !manager->backfillCoordinator())
                co_return 0;
            const auto coordinator = manager->backfillCoordinator();
            co_return co_await coordinator->runOneBatch(std::move(accountID), std::move(folder));
        };
    }
    if (!m_services.hasMoreToBackfill) {
        m_services.hasMoreToBackfill = [manager](
                                           QString accountID) -> orvane::Task<bool> {
            if (!manager || !manager->backfillCoordinator())
                co_return false;
            const auto coordinator = manager->backfillCoordinator();
            co_return co_await coordinator->hasMoreToBackfill(std::move(accountID));
        };
    }

    m_model.canFetchMoreHook = [this] { return canFetchMorePages(); };
    m_model.fetchMoreHook = [this] { fetchMore(); };
    MessageListModel::Context context;
    context.now = m_services.now;
    context.accountSyncFailed = [manager](const QString &accountID) {
        if (!manager)
            return false;
        const auto &statuses = manager->syncStatuses();
        const auto it = statuses.constFind(accountID);
        return it != statuses.cend() && it->state() == SyncState::error;
    };
    m_model.setContext(std::move(context));

    m_search = std::make_unique<MessageListSearch>(*this);
    m_actions = std::make_unique<MessageListActions>(*this);
    reloadSettings();

    connect(m_view.selection, &MessageSelection::folderPathChanged, this, [this] {
        Q_EMIT titleChanged();
        Q_EMIT categoryChanged();
        const QString tag = selection().folderPath();
        if (ViewSelection::parse(tag).showsOutbox())
            return;
        selection().setMessageIDs({});
        selection().setCursorIndex(std::nullopt);
        selection().setAnchorIndex(std::nullopt);
        listState().setIsSearching(false);
        m_optimisticallyRemovedIDs.clear();
        orvane::detach(loadMessages(tag), u"MessageList selection load"_s);
    });
    connect(m_view.listState, &MessageListState::refreshRequested, this, [this] {
        if (ViewSelection::parse(selection().folderPath()).showsOutbox())
            return;
        if (listState().isSearching())
            orvane::detach(performSearch(), u"MessageList refresh search"_s);
        else
            orvane::detach(loadMessages(selection().folderPath()), u"MessageList refresh load"_s);
    });
    connect(m_view.listState, &MessageListState::isSearchingChanged, this, [this] {
        Q_EMIT m_search->searchChanged();
        Q_EMIT titleChanged();
        if (listState().isSearching())
            orvane::detach(performSearch(), u"MessageList search"_s);
        else
            orvane::detach(loadMessages(selection().folderPath()), u"MessageList search end"_s);
    });
    if (m_view.statusBoard) {
        connect(m_view.statusBoard, &StatusBoard::isBootstrapCompleteChanged, this, [this] {
            if (!isBootstrapComplete())
                return;
            orvane::detach(loadMessages(selection().folderPath()), u"MessageList start-up load"_s);
            orvane::detach(m_search->loadAllLabels(), u"MessageList start-up labels"_s);
        });
    }
    connect(m_view.listState, &MessageListState::pendingRemovalIDsChanged, this,
            [this] { handleRemovals(listState().pendingRemovalIDs()); });
    // An undone removal comes back where the view lists it. Its rows may
    // have been told of while still held back as removed: they are placed
    // again now.
    connect(m_view.listState, &MessageListState::undoApplied, this, [this](const QStringList &ids) {
        bool heldBack = false;
        for (const QString &id : ids) {
            heldBack = m_optimisticallyRemovedIDs.remove(id) || heldBack;
            m_undoneIDs.insert(id);
        }
        if (heldBack)
            orvane::detach(placeMovedRows(ids), u"MessageList undone rows"_s);
    });
    connect(this, &MessageListViewModel::messagesChanged, this, &MessageListViewModel::recountFolder);
    if (m_view.starUpdates)
        connect(m_view.starUpdates, &StarUpdates::starsChanged, this,
                [this] { handleStarUpdate(m_view.starUpdates->stars()); });
    if (m_view.messageChanges)
        connect(m_view.messageChanges, &MessageChanges::changed, this, [this](const MessageChange &change) {
            // What another process wrote may have stored or deleted rows,
            // or moved them between views: they are placed like moved ones.
            if (change.moves || change.fromElsewhere)
                placeWhenFree(change.ids);
            else
                orvane::detach(refreshChangedRows(change.ids, change.columns), u"MessageList changed rows"_s);
            // A row stored, moved or deleted beyond the rows paged in still
            // changes the folder's count.
            recountFolder();
        });
    connect(m_view.selection, &MessageSelection::messageIDsChanged, this,
            [this] { m_model.setSelectedIDs(selection().messageIDs()); });
    if (m_view.accounts)
        connect(m_view.accounts, &AccountRoster::accountsChanged, this, &MessageListViewModel::titleChanged);
    connect(m_view.listState, &MessageListState::sortOrderChanged, this, &MessageListViewModel::sortOrderChanged);
    if (m_view.network)
        connect(m_view.network, &NetworkMonitor::isOnlineChanged, this, &MessageListViewModel::offlineChanged);
    NotificationCenter::defaultCenter().addObserver(
        QString(orvOpenMessageRequested), this,
        [this](const Notification &notification) { handleOpenRequest(notification.userInfo); });

    // Relative dates ("Today", "Yesterday") move on with the clock.
    m_minuteTimer.setInterval(std::chrono::minutes(1));
    connect(&m_minuteTimer, &QTimer::timeout, this, [this] { m_model.refreshDates(); });
    m_minuteTimer.start();
}

MessageListViewModel::~MessageListViewModel()
{
    m_viewportFlush.cancel();
}

// --- Settings ----------------------------------------------------------------

bool MessageListViewModel::isFeatureEnabled(UserFeatureFlag flag) const
{
    return UserFeatureFlags::isEnabled(flag, m_defaults);
}

void MessageListViewModel::reloadSettings()
{
    m_compactMode = m_defaults.boolValue(prefkeys::prefCompactMode).value_or(false);
    m_textSize = int(m_defaults.integerValue(prefkeys::generalTextSize).value_or(14));
    m_previewLines = int(m_defaults.integerValue(prefkeys::prefShowPreviewLines).value_or(2));
    const QString inboxStyle = m_defaults.stringValue(prefkeys::generalInboxStyle).value_or(u"split"_s);
    const bool restyled = inboxStyle != m_inboxStyle;
    m_inboxStyle = inboxStyle;
    Q_EMIT settingsChanged();
    Q_EMIT categoryChanged();
    if (restyled && !m_messages.isEmpty())
        publishVisibleIDs();
    publishDisplayed();
}

bool MessageListViewModel::mutedConversationsEnabled() const
{
    return isFeatureEnabled(UserFeatureFlag::mutedConversations);
}

MessageRowMetrics MessageListViewModel::metrics() const
{
    return MessageRowMetrics::compute(m_textSize, m_compactMode, m_previewLines, false);
}

MessageRowMetrics MessageListViewModel::labelledMetrics() const
{
    return MessageRowMetrics::compute(m_textSize, m_compactMode, m_previewLines, true);
}

bool MessageListViewModel::showOfflineBanner() const
{
    return isFeatureEnabled(UserFeatureFlag::offlineIndicator) && m_view.network && !m_view.network->isOnline();
}

// --- What is shown -----------------------------------------------------------

QList<Account> MessageListViewModel::sidebarAccounts() const
{
    return visibleSidebarAccounts(accounts(), SidebarPreferences::hiddenAccountIDs(m_defaults));
}

bool MessageListViewModel::isInboxSelection() const
{
    const QString &tag = selection().folderPath();
    return tag.contains("INBOX"_L1) || tag == "ALL_INBOXES"_L1;
}

bool MessageListViewModel::isSplitInbox() const
{
    return isInboxSelection() && m_inboxStyle == "split"_L1 && isFeatureEnabled(UserFeatureFlag::smartInboxSplit);
}

bool MessageListViewModel::prioritySendersFirst() const
{
    return isFeatureEnabled(UserFeatureFlag::prioritySenderList) && isInboxSelection();
}

MessageListModel::Filter MessageListViewModel::shownFilter() const
{
    if (!isSplitInbox())
        return {};
    const bool other = m_selectedCategory == Category::other;
    return [other](const MessageListItem &item) { return hasCategoryLabel(item.labels) == other; };
}

QList<MessageListItem> MessageListViewModel::displayedMessages() const
{
    const MessageListModel::Filter shown = shownFilter();
    if (!shown)
        return m_messages;
    QList<MessageListItem> displayed;
    for (const MessageListItem &item : m_messages) {
        if (shown(item))
            displayed.append(item);
    }
    return displayed;
}

QString MessageListViewModel::title() const
{
    return listTitle(selection().folderPath(), listState().isSearching(), accounts());
}

bool MessageListViewModel::showEmptyTrash() const
{
    const QString &tag = selection().folderPath();
    return !m_messages.isEmpty() && ViewSelection::parse(tag).isTrash();
}

bool MessageListViewModel::showEmptySpam() const
{
    const QString &tag = selection().folderPath();
    return !m_messages.isEmpty() && ViewSelection::parse(tag).isSpam();
}

bool MessageListViewModel::canFetchMorePages() const
{
    if (listState().isSearching())
        return m_searchPaging && !m_searchExhausted;
    return m_pagingActive && !m_folderExhausted;
}

void MessageListViewModel::addOptimisticallyRemovedIDs(const QSet<QString> &ids)
{
    m_optimisticallyRemovedIDs.unite(ids);
}

QString MessageListViewModel::selectedCategory() const
{
    return m_selectedCategory == Category::primary ? u"Primary"_s : u"Other"_s;
}

void MessageListViewModel::selectCategory(const QString &title)
{
    const Category category = title == "Other"_L1 ? Category::other : Category::primary;
    if (category == m_selectedCategory)
        return;
    m_selectedCategory = category;
    Q_EMIT categoryChanged();
    publishVisibleIDs();
    publishDisplayed();
}

// --- Rows --------------------------------------------------------------------

MessageListItem MessageListViewModel::makeItem(const ListedMessage &message, const QSet<QString> &prioritySenders,
                                               const std::optional<QHash<QString, qint64>> &threadCounts) const
{
    MessageListItem item = MessageListItem::make(message, accounts(), prioritySenders, threadCounts);
    m_rowTexts.share(item);
    return item;
}

QList<MessageListItem> MessageListViewModel::sortedForPriority(QList<MessageListItem> items) const
{
    if (!prioritySendersFirst())
        return items;
    std::stable_sort(items.begin(), items.end(), [](const MessageListItem &a, const MessageListItem &b) {
        if (a.isPrioritySender != b.isPrioritySender)
            return a.isPrioritySender;
        return a.date > b.date;
    });
    return items;
}

orvane::Task<QSet<QString>> MessageListViewModel::prioritySenderSet()
{
    if (!isFeatureEnabled(UserFeatureFlag::prioritySenderList))
        co_return QSet<QString>();
    PrioritySenderManager *senders = m_view.prioritySenders;
    if (!senders)
        co_return QSet<QString>();
    co_return co_await senders->load();
}

void MessageListViewModel::publishDisplayed(bool anotherList)
{
    m_model.setItems(m_messages, shownFilter(),
                     anotherList ? MessageListModel::Placement::inPlace : MessageListModel::Placement::byID);
    m_model.setSelectedIDs(selection().messageIDs());
}

void MessageListViewModel::publishVisibleIDs()
{
    const MessageListModel::Filter shown = shownFilter();
    QStringList ids;
    ids.reserve(m_messages.size());
    for (const MessageListItem &item : std::as_const(m_messages)) {
        if (!shown || shown(item))
            ids.append(item.id);
    }
    const QStringList &before = m_visibleIDs;
    const auto follow = [&before, &ids](std::optional<qint64> index) -> std::optional<qint64> {
        if (!index || *index < 0 || *index >= before.size())
            return std::nullopt;
        const QString &id = before.at(*index);
        if (*index < ids.size() && ids.at(*index) == id)
            return index;
        const qsizetype at = ids.indexOf(id);
        return at < 0 ? std::nullopt : std::optional<qint64>(at);
    };
    MessageSelection &keys = selection();
    keys.setCursorIndex(follow(keys.cursorIndex()));
    keys.setAnchorIndex(follow(keys.anchorIndex()));
    m_visibleIDs = ids;
    listState().setVisibleMessageIDs(std::move(ids));
}

void MessageListViewModel::placeKeyboardAt(const QString &id)
{
    const qsizetype at = m_visibleIDs.indexOf(id);
    const std::optional<qint64> position = at < 0 ? std::nullopt : std::optional<qint64>(at);
    selection().setCursorIndex(position);
    selection().setAnchorIndex(position);
}

void MessageListViewModel::storeMessages(QList<MessageListItem> items, bool anotherList)
{
    // Only the texts of the rows now held stay held.
    m_rowTexts.clear();
    for (MessageListItem &item : items)
        m_rowTexts.share(item);
    m_messages = std::move(items);
    m_storedGeneration = m_generation;
    publishVisibleIDs();
    publishDisplayed(anotherList);
    Q_EMIT messagesChanged();
    Q_EMIT categoryChanged();
    Q_EMIT backfillChanged();
}

void MessageListViewModel::deselectVanished(const QSet<QString> &listedBefore)
{
    QSet<QString> selected = selection().messageIDs();
    QSet<QString> listed;
    for (const MessageListItem &item : std::as_const(m_messages))
        listed.insert(item.id);
    const bool changed = selected.removeIf([&](const QString &id) {
        return (listedBefore.contains(id) || m_undoneIDs.contains(id)) && !listed.contains(id)
            && !m_optimisticallyRemovedIDs.contains(id);
    }) > 0;
    m_undoneIDs.clear();
    if (changed)
        selection().setMessageIDs(selected);
}

// --- Loading -----------------------------------------------------------------

orvane::Task<> MessageListViewModel::loadMessages(QString folder)
{
    const quint64 generation = ++m_generation;
    const QPointer<MessageListViewModel> guard(this);
    m_pageInFlight = false;
    m_searchPaging = false;
    const int extraRows = std::exchange(m_extraRowsOnNextLoad, 0);
    const ViewSelection selection = ViewSelection::parse(folder);

    if (selection.showsPanel()) {
        m_pagingActive = false;
        storeMessages({});
        co_return;
    }

    if (selection.is(ViewSelection::Unified::followUp)) {
        QList<Message> fetched;
        try {
            fetched = co_await m_services.data->fetchFollowUpMessages(sidebarAccounts());
        } catch (...) {
            fetched.clear();
        }
        if (!guard || generation != m_generation)
            co_return;
        const QSet<QString> priority = co_await prioritySenderSet();
        if (!guard || generation != m_generation)
            co_return;
        QList<MessageListItem> items;
        for (const Message &message : fetched) {
            if (!m_optimisticallyRemovedIDs.contains(message.id))
                items.append(makeItem(ListedMessage::of(message), priority, std::nullopt));
        }
        m_pagingActive = false;
        storeMessages(sortedForPriority(std::move(items)));
        co_return;
    }

    // A reload of the folder shown keeps the rows already paged in, so the
    // list does not jump back to its first page.
    const bool sameFolder = m_pagingActive && selection == m_loadedSelection;
    const int limit = std::max(pageSize, sameFolder ? m_pagedCount : 0) + extraRows;
    MessageListPage page;
    std::exception_ptr failure;
    try {
        page = co_await m_services.data->fetchPage(selection, sidebarAccounts(), limit, std::nullopt,
                                                   prioritySendersFirst());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || generation != m_generation)
        co_return;
    if (failure) {
        reportFailure(u"Failed to load messages: %1"_s, failure);
        m_pagingActive = false;
        storeMessages({});
        setHasMoreBackfill(false);
        co_return;
    }
    const QSet<QString> priority = co_await prioritySenderSet();
    if (!guard || generation != m_generation)
        co_return;
    QList<MessageListItem> items;
    items.reserve(page.messages.size());
    for (const ListedMessage &message : std::as_const(page.messages)) {
        if (!m_optimisticallyRemovedIDs.contains(message.id))
            items.append(makeItem(message, priority, std::nullopt));
    }
    m_loadedSelection = selection;
    m_pagingActive = true;
    m_pageCursor = page.end;
    m_pagedCount = int(page.messages.size());
    m_folderExhausted = page.messages.size() < limit;
    // A row the server or a sync took away, or one an undo put back that
    // came back under another record, would otherwise stay counted in the
    // selection without a row in the list to show it.
    QSet<QString> listedBefore;
    if (sameFolder)
        for (const MessageListItem &item : std::as_const(m_messages))
            listedBefore.insert(item.id);
    storeMessages(sortedForPriority(std::move(items)), !sameFolder);
    if (sameFolder)
        deselectVanished(listedBefore);
    afterLoad(threadIDsOf(page.messages), generation);
    if (!m_placeAfterLoad.isEmpty()) {
        QStringList waiting = std::exchange(m_placeAfterLoad, QStringList());
        waiting.removeDuplicates();
        orvane::detach(placeMovedRows(std::move(waiting)), u"MessageList rows written during a load"_s);
    }
    if (!m_refreshAfterLoad.isEmpty()) {
        QStringList waiting = std::exchange(m_refreshAfterLoad, QStringList());
        QStringList columns = std::exchange(m_refreshColumnsAfterLoad, QStringList());
        waiting.removeDuplicates();
        columns.removeDuplicates();
        orvane::detach(refreshChangedRows(std::move(waiting), std::move(columns)),
                       u"MessageList marks changed during a load"_s);
    }
    // A reload may have replaced a page read for a view that sits at the
    // end; it asks again rather than waiting for the next scroll.
    fetchMoreNearTheEnd();
}

int MessageListViewModel::folderCount() const
{
    if (m_folderCount && m_pagingActive && !listState().isSearching() && m_countedSelection == m_loadedSelection)
        return int(*m_folderCount);
    return int(m_messages.size());
}

void MessageListViewModel::recountFolder()
{
    Q_EMIT folderCountChanged();
    if (!m_pagingActive || listState().isSearching())
        return;
    if (m_countInFlight) {
        m_countAgain = true;
        return;
    }
    orvane::detach(countFolder(), u"MessageList folder count"_s);
}

orvane::Task<> MessageListViewModel::countFolder()
{
    const QPointer<MessageListViewModel> guard(this);
    m_countInFlight = true;
    std::optional<qint64> count;
    ViewSelection counted;
    do {
        m_countAgain = false;
        counted = m_loadedSelection;
        try {
            count = co_await m_services.data->countMessages(counted, sidebarAccounts());
        } catch (...) {
            // The rows paged in are shown until a count succeeds.
            count.reset();
        }
        if (!guard)
            co_return;
    } while (m_countAgain);
    m_countInFlight = false;
    m_folderCount = count;
    m_countedSelection = counted;
    Q_EMIT folderCountChanged();
}

void MessageListViewModel::reportFailure(const QString &format, const std::exception_ptr &failure)
{
    const QString description = errorDescription(failure);
    qCCritical(lcMessageList).noquote() << format.arg(description);
    m_view.showTransientError(description);
}

void MessageListViewModel::afterLoad(const QSet<QString> &threads, quint64 generation)
{
    if (m_services.warmSenderIcon) {
        QSet<QString> addresses;
        for (const MessageListItem &item : std::as_const(m_messages)) {
            addresses.insert(item.senderEmail);
            addresses.insert(item.accountEmail);
        }
        orvane::detach(prefetchSenderIcons(std::move(addresses)), u"MessageList sender icons"_s);
    }
    orvane::detach(applyThreadCounts(threads, generation), u"MessageList thread counts"_s);
    orvane::detach(refreshHasMoreBackfill(), u"MessageList backfill state"_s);
}

orvane::Task<> MessageListViewModel::prefetchSenderIcons(QSet<QString> addresses)
{
    const QPointer<MessageListViewModel> guard(this);
    for (const QString &address : addresses) {
        if (!guard)
            co_return;
        try {
            co_await m_services.warmSenderIcon(address);
        } catch (...) {
            // Warming only fills a cache; a row asks again when drawn.
        }
    }
}

orvane::Task<> MessageListViewModel::applyThreadCounts(QSet<QString> threads, quint64 generation)
{
    Q_UNUSED(generation);
    if (threads.isEmpty())
        co_return;
    const QPointer<MessageListViewModel> guard(this);
    QHash<QString, qint64> counts;
    try {
        counts = co_await m_services.data->fetchThreadCounts(threads);
    } catch (...) {
        co_return;
    }
    // Counts belong to threads, not to one load: they fit whatever rows
    // carry those threads now. A thread asked for and not counted holds one
    // message at most.
    if (!guard)
        co_return;
    changeRows([&counts, &threads](MessageListItem &item) {
        if (!item.threadID || !threads.contains(*item.threadID))
            return false;
        const qint64 count = counts.value(*item.threadID, 1);
        if (item.threadCount == count)
            return false;
        item.threadCount = count;
        return true;
    });
}

orvane::Task<> MessageListViewModel::recountConversations(QSet<QString> threads, QStringList elsewhere,
                                                          quint64 generation)
{
    const QPointer<MessageListViewModel> guard(this);
    // Only the rows held show a conversation's size.
    if (std::none_of(m_messages.cbegin(), m_messages.cend(),
                     [](const MessageListItem &item) { return item.threadID.has_value(); }))
        co_return;
    bool goneUnheld = false;
    if (!elsewhere.isEmpty()) {
        QList<ListedMessage> found;
        try {
            found = co_await m_services.data->fetchListedMessages(elsewhere);
        } catch (...) {
            co_return;
        }
        if (!guard)
            co_return;
        threads.unite(threadIDsOf(found));
        goneUnheld = found.size() < elsewhere.size();
    }
    const QSet<QString> held = threadIDsOf(m_messages);
    // A message gone that the list never held took its conversation with
    // it: any row's may have shrunk.
    if (goneUnheld)
        threads = held;
    else
        threads.intersect(held);
    co_await applyThreadCounts(std::move(threads), generation);
}

bool MessageListViewModel::modelSharesRows() const
{
    return m_model.source().constData() == m_messages.constData() && m_model.source().size() == m_messages.size();
}

void MessageListViewModel::changeRows(const std::function<bool(MessageListItem &)> &change)
{
    if (modelSharesRows()) {
        // Let go of this list's share, so that the model changes the only
        // copy in place and this list shares the result, rather than the
        // change copying every row.
        m_messages = QList<MessageListItem>();
        m_model.updateItems(change);
        m_messages = m_model.source();
        return;
    }
    bool changed = false;
    for (MessageListItem &item : m_messages)
        changed = change(item) || changed;
    if (changed)
        publishDisplayed();
}

orvane::Task<> MessageListViewModel::loadNextPage()
{
    // While a load or search is reading, the next page waits for it: read
    // now, it could land first, and the load's rows, as many as were paged
    // in when it began, would then replace it. The load asks again once it
    // has stored, if the view is still near the end.
    if (!canFetchMorePages() || m_pageInFlight || m_storedGeneration != m_generation)
        co_return;
    if (listState().isSearching()) {
        co_await loadNextSearchPage();
        co_return;
    }
    m_pageInFlight = true;
    const quint64 generation = m_generation;
    const QPointer<MessageListViewModel> guard(this);
    const ViewSelection selection = m_loadedSelection;
    MessageListPage page;
    try {
        page = co_await m_services.data->fetchPage(selection, sidebarAccounts(), pageSize, m_pageCursor,
                                                   prioritySendersFirst());
    } catch (...) {
        if (guard && generation == m_generation) {
            m_pageInFlight = false;
            reportFailure(u"Failed to load messages: %1"_s, std::current_exception());
        }
        co_return;
    }
    // The list may have gone while the page was read.
    if (!guard || generation != m_generation)
        co_return;
    const QSet<QString> priority = co_await prioritySenderSet();
    if (!guard || generation != m_generation)
        co_return;
    m_pageInFlight = false;
    if (page.end)
        m_pageCursor = page.end;
    m_pagedCount += int(page.messages.size());
    m_folderExhausted = page.messages.size() < pageSize;
    appendPage(page.messages, priority, generation);
}

orvane::Task<> MessageListViewModel::loadNextSearchPage()
{
    m_pageInFlight = true;
    const quint64 generation = m_generation;
    const QPointer<MessageListViewModel> guard(this);
    QList<Message> results;
    try {
        results = co_await m_services.data->search(m_searchRun, m_searchScope, pageSize, m_searchCursor);
    } catch (...) {
        if (guard && generation == m_generation) {
            m_pageInFlight = false;
            reportFailure(u"Search failed: %1"_s, std::current_exception());
        }
        co_return;
    }
    if (!guard || generation != m_generation)
        co_return;
    const QSet<QString> priority = co_await prioritySenderSet();
    if (!guard || generation != m_generation)
        co_return;
    m_pageInFlight = false;
    QList<ListedMessage> page;
    page.reserve(results.size());
    for (const Message &message : std::as_const(results))
        page.append(ListedMessage::of(message));
    holdSearchExtent(results, pageSize);
    appendPage(page, priority, generation);
}

void MessageListViewModel::holdSearchExtent(const QList<Message> &results, int limit)
{
    if (!results.isEmpty())
        m_searchCursor = MessageListCursor{false, results.constLast().date, results.constLast().id};
    m_searchPagedCount += int(results.size());
    m_searchExhausted = results.size() < limit;
}

void MessageListViewModel::appendPage(const QList<ListedMessage> &page, const QSet<QString> &priority,
                                      quint64 generation)
{
    // The page's ids against the rows held: one pass over them, and no set
    // of every id held built again for each page.
    QSet<QString> known;
    for (const ListedMessage &message : page)
        known.insert(message.id);
    QSet<QString> held;
    for (const MessageListItem &item : std::as_const(m_messages)) {
        if (known.contains(item.id))
            held.insert(item.id);
    }
    QList<MessageListItem> added;
    for (const ListedMessage &message : page) {
        if (!held.contains(message.id) && !m_optimisticallyRemovedIDs.contains(message.id))
            added.append(makeItem(message, priority, std::nullopt));
    }
    // The rows listed so far keep their places: the shown ones of the page
    // follow them.
    QStringList addedIDs;
    const MessageListModel::Filter shown = shownFilter();
    for (const MessageListItem &item : std::as_const(added)) {
        if (!shown || shown(item))
            addedIDs.append(item.id);
    }
    m_visibleIDs.append(addedIDs);
    listState().modifyVisibleMessageIDs([&addedIDs](QStringList &ids) { ids.append(addedIDs); });
    if (modelSharesRows()) {
        // The model shares this list's rows: let go of them first, so that
        // the model appends to the only copy and this list shares the
        // result, rather than each keeping its own.
        m_messages = QList<MessageListItem>();
        m_model.appendItems(added);
        m_messages = m_model.source();
    } else {
        m_messages.append(added);
        publishDisplayed();
    }
    Q_EMIT messagesChanged();
    Q_EMIT backfillChanged();
    orvane::detach(applyThreadCounts(threadIDsOf(page), generation), u"MessageList thread counts"_s);
    fetchMoreNearTheEnd();
}

void MessageListViewModel::fetchMore()
{
    if (canFetchMorePages() && !m_pageInFlight)
        orvane::detach(loadNextPage(), u"MessageList next page"_s);
}

std::optional<QString> MessageListViewModel::shownAccount() const
{
    QSet<QString> accountIDs;
    for (const Account &account : accounts())
        accountIDs.insert(account.id);
    return ViewSelection::parse(selection().folderPath()).scopedAccount(accountIDs);
}

orvane::Task<> MessageListViewModel::performSearch()
{
    const QString trimmed = listState().searchQuery().trimmed();
    if (trimmed.isEmpty()) {
        listState().setIsSearching(false);
        co_return;
    }
    const quint64 generation = ++m_generation;
    const QPointer<MessageListViewModel> guard(this);
    m_pageInFlight = false;
    const MessageListParsedSearch query =
        parseSearchQuery(trimmed, m_search->filterHasAttachments(), m_search->filterDateFrom(),
                         m_search->filterDateTo(), m_search->filterLabel());
    const std::optional<QString> scope = shownAccount();
    // The same search run again (new mail, a change to a row) keeps the
    // matches already paged in, so the list does not jump back to its top.
    const bool sameSearch = m_searchPaging && query == m_searchRun && scope == m_searchScope;
    const int limit = std::max(pageSize, sameSearch ? m_searchPagedCount : 0);

    QList<Message> results;
    std::exception_ptr failure;
    try {
        results = co_await m_services.data->search(query, scope, limit, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard || generation != m_generation)
        co_return;
    if (failure) {
        reportFailure(u"Search failed: %1"_s, failure);
        co_return;
    }
    const QSet<QString> threads = threadIDsOf(results);
    QHash<QString, qint64> counts;
    if (!threads.isEmpty()) {
        try {
            counts = co_await m_services.data->fetchThreadCounts(threads);
        } catch (...) {
            counts.clear();
        }
    }
    if (!guard || generation != m_generation)
        co_return;
    const QSet<QString> priority = co_await prioritySenderSet();
    if (!guard || generation != m_generation)
        co_return;
    QList<MessageListItem> items;
    for (const Message &message : std::as_const(results))
        items.append(makeItem(ListedMessage::of(message), priority, counts));
    m_pagingActive = false;
    m_searchPaging = true;
    m_searchRun = query;
    m_searchScope = scope;
    m_searchCursor.reset();
    m_searchPagedCount = 0;
    holdSearchExtent(results, limit);
    storeMessages(sortedForPriority(std::move(items)));
    fetchMoreNearTheEnd();
}

void MessageListViewModel::start()
{
    // Before start-up has opened the database nothing can be read; the end
    // of start-up loads the rows and the labels.
    auto run = [](QPointer<MessageListViewModel> self) -> orvane::Task<> {
        const bool ready = self && self->isBootstrapComplete();
        if (ready)
            co_await self->loadMessages(self->selection().folderPath());
        if (!self)
            co_return;
        if (self->m_view.network)
            self->m_view.network->start();
        if (ready)
            co_await self->m_search->loadAllLabels();
    };
    orvane::detach(run(QPointer<MessageListViewModel>(this)), u"MessageList start"_s);
}

// --- Backfill ----------------------------------------------------------------

void MessageListViewModel::setHasMoreBackfill(bool value)
{
    if (m_hasMoreBackfill == value)
        return;
    m_hasMoreBackfill = value;
    Q_EMIT backfillChanged();
}

std::optional<QString> MessageListViewModel::backfillAccountID() const
{
    if (selection().accountID())
        return selection().accountID();
    const QStringList pieces = splitOnce(selection().folderPath());
    if (!pieces.isEmpty()) {
        for (const Account &account : accounts()) {
            if (account.id == pieces.first())
                return account.id;
        }
    }
    const QList<Account> shown = sidebarAccounts();
    if (shown.size() == 1)
        return shown.first().id;
    return std::nullopt;
}

std::optional<QString> MessageListViewModel::backfillFolder() const
{
    const QString &tag = selection().folderPath();
    if (ViewSelection::parse(tag).isInbox())
        return u"INBOX"_s;
    const QStringList pieces = splitOnce(tag);
    if (pieces.size() == 2)
        return pieces[1];
    return std::nullopt;
}

orvane::Task<> MessageListViewModel::refreshHasMoreBackfill()
{
    // Refreshes overlap (each reload starts one); an older answer arriving
    // late must not undo a newer one.
    const quint64 asked = ++m_backfillQueries;
    const auto accountID = backfillAccountID();
    if (!accountID) {
        setHasMoreBackfill(false);
        co_return;
    }
    const QPointer<MessageListViewModel> guard(this);
    bool more = false;
    try {
        more = co_await m_services.hasMoreToBackfill(*accountID);
    } catch (...) {
        more = false;
    }
    if (guard && asked == m_backfillQueries)
        setHasMoreBackfill(more);
}

orvane::Task<> MessageListViewModel::loadOlderMessages()
{
    const auto accountID = backfillAccountID();
    if (!accountID)
        co_return;
    const QPointer<MessageListViewModel> guard(this);
    m_isLoadingOlder = true;
    Q_EMIT backfillChanged();
    std::exception_ptr failure;
    try {
        co_await m_services.runBackfillBatch(*accountID, backfillFolder());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        reportFailure(u"Failed to load older messages: %1"_s, failure);
    } else {
        // While a search is shown its matches are read again, the batch's
        // among them: the folder's rows would stand under the search.
        // Otherwise the batch is older than every row listed: one more
        // page's worth brings it in at the end.
        if (listState().isSearching()) {
            co_await performSearch();
        } else {
            m_extraRowsOnNextLoad = pageSize;
            co_await loadMessages(selection().folderPath());
        }
        if (!guard)
            co_return;
    }
    co_await refreshHasMoreBackfill();
    if (!guard)
        co_return;
    m_isLoadingOlder = false;
    Q_EMIT backfillChanged();
}

void MessageListViewModel::loadOlderMessagesLater()
{
    if (!m_isLoadingOlder)
        orvane::detach(loadOlderMessages(), u"MessageList load older"_s);
}

// --- Toolbar -----------------------------------------------------------------

void MessageListViewModel::emptyTrashOrSpam()
{
    const bool trash = showEmptyTrash();
    if (!trash && !showEmptySpam())
        return;
    // One account's folder shown: only that one is emptied, as its sidebar
    // row does; the unified folder empties every account's.
    std::optional<QString> account = shownAccount();
    storeMessages({});
    // The rows emptied leave every other view through their notice; this
    // list, cleared at once, reads again what stayed (a folder the server
    // refused to empty keeps its rows).
    auto run = [](QPointer<MessageListViewModel> list, ViewServices view, bool trash,
                  std::optional<QString> account) -> orvane::Task<> {
        const QString tag = view.selection ? view.selection->folderPath() : QString();
        const auto &empty = trash ? view.emptyAllTrash : view.emptyAllSpam;
        if (empty)
            co_await empty(std::move(account));
        if (list && view.selection && view.selection->folderPath() == tag && view.listState
            && !view.listState->isSearching())
            co_await list->loadMessages(tag);
    };
    orvane::detach(run(QPointer<MessageListViewModel>(this), m_view, trash, std::move(account)),
                   trash ? u"MessageList empty trash"_s : u"MessageList empty spam"_s);
}

void MessageListViewModel::newMessage()
{
    if (m_view.openCompose)
        m_view.openCompose(ComposeContext{});
}

void MessageListViewModel::getAllMail()
{
    auto run = [](std::function<orvane::Task<>()> syncAll) -> orvane::Task<> {
        if (syncAll)
            co_await syncAll();
    };
    orvane::detach(run(m_view.syncAllAccounts), u"MessageList get all mail"_s);
}

QString MessageListViewModel::sortOrderName() const
{
    return displayName(listState().sortOrder());
}

QStringList MessageListViewModel::sortOrders() const
{
    QStringList names;
    for (const MessageSortOrder order : allCases<MessageSortOrder>())
        names.append(displayName(order));
    return names;
}

void MessageListViewModel::setSortOrder(const QString &name)
{
    for (const MessageSortOrder order : allCases<MessageSortOrder>()) {
        if (displayName(order) == name)
            listState().setSortOrder(order);
    }
}

// --- Rows, selection, keys ---------------------------------------------------

QString MessageListViewModel::swipeAction(bool leading) const
{
    return toString(leading ? SwipePreferences::leadingAction(m_defaults) : SwipePreferences::trailingAction(m_defaults));
}

void MessageListViewModel::clickRow(const QString &id)
{
    const Qt::KeyboardModifiers held = m_services.modifiers();
    // Shift reaches from the row clicked last (without Shift) to this one,
    // through every row the list shows between them; with no such row still
    // shown it starts at this one.
    if (held & Qt::ShiftModifier) {
        const int to = m_model.indexOf(id);
        int from = m_selectionAnchorID ? m_model.indexOf(*m_selectionAnchorID) : -1;
        if (from < 0)
            from = to;
        if (to < 0)
            return;
        QSet<QString> range;
        for (int row = std::min(from, to); row <= std::max(from, to); ++row)
            range.insert(m_model.idAt(row));
        if (held & (Qt::ControlModifier | Qt::MetaModifier))
            range.unite(selection().messageIDs());
        // A Shift arrow after it goes on with this range.
        const qsizetype anchorAt = m_visibleIDs.indexOf(m_model.idAt(from));
        const qsizetype cursorAt = m_visibleIDs.indexOf(id);
        selection().setAnchorIndex(anchorAt < 0 ? std::nullopt : std::optional<qint64>(anchorAt));
        selection().setCursorIndex(cursorAt < 0 ? std::nullopt : std::optional<qint64>(cursorAt));
        selection().setMessageIDs(std::move(range));
        return;
    }
    m_selectionAnchorID = id;
    placeKeyboardAt(id);
    if (held & (Qt::ControlModifier | Qt::MetaModifier)) {
        selection().modifyMessageIDs([&id](QSet<QString> &ids) {
            if (!ids.remove(id))
                ids.insert(id);
        });
        return;
    }
    selection().setMessageIDs({id});
}

void MessageListViewModel::selectAllShown()
{
    QSet<QString> ids;
    for (int row = 0; row < m_model.rowCount(); ++row)
        ids.insert(m_model.idAt(row));
    selection().setMessageIDs(std::move(ids));
}

void MessageListViewModel::currentRowChanged(int row)
{
    const QString id = m_model.idAt(row);
    if (!id.isEmpty()) {
        m_selectionAnchorID = id;
        placeKeyboardAt(id);
    }
    if (!id.isEmpty() && selection().messageIDs() != QSet<QString>{id})
        selection().setMessageIDs({id});
}

void MessageListViewModel::hoverEntered(const QString &id)
{
    m_hoveredMessageID = id;
    Q_EMIT hoveredChanged();
}

void MessageListViewModel::hoverExited(const QString &id)
{
    Q_UNUSED(id);
    // Whichever row it named: a late leave of the previous row clears the
    // hover until the pointer enters a row again.
    m_hoveredMessageID.reset();
    Q_EMIT hoveredChanged();
}

bool MessageListViewModel::handleKey(int key, int modifiers)
{
    // The arrows read the held keys; Ctrl+A takes the event's own.
    switch (key) {
    case Qt::Key_A:
        if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier)))
            return false;
        selectAllShown();
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        if (!(m_services.modifiers() & Qt::ShiftModifier))
            return false;
        if (key == Qt::Key_Down)
            m_view.run(MailCommand::extendSelectionToNext);
        else
            m_view.run(MailCommand::extendSelectionToPrevious);
        // The row the range reaches comes into view, as a plain arrow's
        // does: the range goes on past the rows on screen, and the next
        // page comes in as it nears the end of those read.
        if (const std::optional<qint64> cursor = selection().cursorIndex();
            cursor && *cursor >= 0 && *cursor < m_visibleIDs.size())
            setScrollAnchorID(m_visibleIDs.at(*cursor));
        return true;
    }
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_view.run(MailCommand::trash);
        return true;
    case Qt::Key_Space:
        m_view.run(MailCommand::toggleRead);
        return true;
    default:
        return false;
    }
}

void MessageListViewModel::setScrollAnchorID(std::optional<QString> id)
{
    if (m_scrollAnchorID == id)
        return;
    m_scrollAnchorID = std::move(id);
    Q_EMIT scrollAnchorChanged();
}

void MessageListViewModel::scrollAnchorHandled()
{
    setScrollAnchorID(std::nullopt);
}

// --- Viewport ----------------------------------------------------------------

void MessageListViewModel::reportViewport(int first, int last)
{
    QSet<QString> onScreen;
    const int count = m_model.rowCount();
    for (int row = std::max(0, first); row <= last && row < count; ++row)
        onScreen.insert(m_model.idAt(row));
    const bool cameOn = !(onScreen - m_viewportIDs).isEmpty();
    m_viewportIDs = onScreen;
    m_viewportLastRow = last;
    if (cameOn)
        scheduleViewportFlush();
    fetchMoreNearTheEnd();
}

void MessageListViewModel::fetchMoreNearTheEnd()
{
    if (m_viewportLastRow >= 0 && m_viewportLastRow >= m_model.rowCount() - prefetchDistance)
        fetchMore();
}

void MessageListViewModel::scheduleViewportFlush()
{
    m_viewportFlush.cancel();
    m_viewportFlush = CancellationToken();
    orvane::detach(flushViewportAfterQuiet(m_viewportFlush), u"MessageList viewport report"_s);
}

orvane::Task<> MessageListViewModel::flushViewportAfterQuiet(CancellationToken token)
{
    const QPointer<MessageListViewModel> guard(this);
    const auto clock = m_services.clock;
    try {
        co_await clock->sleep(viewportQuiet, token);
    } catch (const CancellationError &) {
        co_return;
    }
    if (!guard || token.isCancelled())
        co_return;
    m_services.viewportSink(QStringList(m_viewportIDs.cbegin(), m_viewportIDs.cend()));
}

// --- Change handlers ---------------------------------------------------------

std::optional<QString> MessageListViewModel::scrollAnchorAfterRemoving(const QSet<QString> &ids) const
{
    const int count = m_model.rowCount();
    for (int i = 0; i < count; ++i) {
        if (!ids.contains(m_model.idAt(i)))
            continue;
        if (i > 0)
            return m_model.idAt(i - 1);
        for (int k = 0; k < count; ++k) {
            if (!ids.contains(m_model.idAt(k)))
                return m_model.idAt(k);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void MessageListViewModel::handleRemovals(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return;
    setScrollAnchorID(scrollAnchorAfterRemoving(ids));
    m_messages.removeIf([&ids](const MessageListItem &item) { return ids.contains(item.id); });
    publishVisibleIDs();
    publishDisplayed();
    Q_EMIT messagesChanged();
    Q_EMIT categoryChanged();
    listState().setPendingRemovalIDs({});
}

namespace {

// Percent-encoding removed; the empty text when the value holds a "%" that
// starts no escape or the escapes are no UTF-8.
QString withoutPercentEncoding(const QString &value)
{
    static const QRegularExpression strayPercent(u"%(?![0-9A-Fa-f]{2})"_s);
    if (value.contains(strayPercent))
        return QString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.toUtf8());
    const QString decoded = QString::fromUtf8(bytes);
    return decoded.toUtf8() == bytes ? decoded : QString();
}

} // namespace

void MessageListViewModel::handleOpenRequest(const QVariantMap &userInfo)
{
    if (userInfo.isEmpty())
        return;
    for (const QVariant &value : userInfo) {
        if (value.typeId() != QMetaType::QString)
            return;
    }
    orvane::detach(openRequestedMessage(userInfo.value(u"messageId"_s).toString(),
                                        withoutPercentEncoding(userInfo.value(u"subject"_s).toString()),
                                        withoutPercentEncoding(userInfo.value(u"sender"_s).toString())),
                   u"MessageList open request"_s);
}

orvane::Task<> MessageListViewModel::openRequestedMessage(QString messageID, QString subject, QString sender)
{
    const QPointer<MessageListViewModel> guard(this);
    std::optional<Message> found;
    try {
        found = co_await m_services.data->fetchOpenRequestMessage(messageID, subject, sender);
    } catch (...) {
        co_return;
    }
    if (!guard || !found)
        co_return;
    selection().setAccountID(std::nullopt);
    if (selection().folderPath() != MessageSelection::allInboxesTag()) {
        selection().setFolderPath(MessageSelection::allInboxesTag());
        const auto clock = m_services.clock;
        try {
            co_await clock->sleep(std::chrono::milliseconds(400));
        } catch (...) {
            // An interrupted wait still selects the message.
        }
        if (!guard)
            co_return;
    }
    selection().setMessageIDs({found->id});
    setScrollAnchorID(found->id);
}

void MessageListViewModel::handleStarUpdate(const QHash<QString, bool> &stars)
{
    changeRows([&stars](MessageListItem &item) {
        const auto star = stars.constFind(item.id);
        if (star == stars.cend() || item.isStarred == *star)
            return false;
        item.isStarred = *star;
        return true;
    });
}

// --- Rows ----------------------------------------------------------------------

std::optional<MessageListItem> MessageListViewModel::findRow(const QString &id) const
{
    for (const MessageListItem &item : m_messages)
        if (item.id == id)
            return item;
    return std::nullopt;
}

bool MessageListViewModel::updateRow(const QString &id, const std::function<void(MessageListItem &)> &change)
{
    for (MessageListItem &item : m_messages) {
        if (item.id == id) {
            change(item);
            republish();
            return true;
        }
    }
    return false;
}

void MessageListViewModel::republish()
{
    publishDisplayed();
    Q_EMIT messagesChanged();
    Q_EMIT categoryChanged();
}

std::pair<std::optional<MessageListItem>, int> MessageListViewModel::removeRow(const QString &id, bool anchor,
                                                                                bool deselect)
{
    m_optimisticallyRemovedIDs.insert(id);
    if (anchor)
        setScrollAnchorID(scrollAnchorAfterRemoving({id}));
    std::optional<MessageListItem> copy;
    int index = -1;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages[i].id == id) {
            copy = m_messages[i];
            index = i;
            break;
        }
    }
    m_messages.removeIf([&id](const MessageListItem &item) { return item.id == id; });
    publishVisibleIDs();
    if (deselect && selection().messageIDs().contains(id)) {
        QSet<QString> selected = selection().messageIDs();
        selected.remove(id);
        selection().setMessageIDs(selected);
    }
    republish();
    return {copy, index};
}

orvane::Task<> MessageListViewModel::refreshChangedRows(QStringList ids, QStringList columns)
{
    // What a row can take in place (its marks and scores, what a stored
    // body brings: the preview and the attachment mark, and its subject and
    // sender name as a repair decodes them); any other column can move it in
    // or out of the list, which the moving write's notice covers
    // (placeMovedRows).
    static const QSet<QString> inPlace{u"isRead"_s,          u"isStarred"_s,       u"isPinned"_s,
                                       u"flagColor"_s,       u"priorityScore"_s,   u"bundleID"_s,
                                       u"spamScore"_s,       u"updatedAt"_s,       u"bodyText"_s,
                                       u"bodyHTML"_s,        u"snippet"_s,         u"hasAttachments"_s,
                                       u"attachmentCount"_s, u"listUnsubscribeHeader"_s, u"screenerStatus"_s,
                                       u"subject"_s,         u"fromName"_s};
    if (!std::all_of(columns.cbegin(), columns.cend(), [](const QString &column) { return inPlace.contains(column); }))
        co_return;
    // A view that selects its rows by a changed column (a bundle, the
    // pinned mail, a search) can gain or lose rows: it reads its page again.
    const QString tag = selection().folderPath();
    const ViewSelection selection = ViewSelection::parse(tag);
    if (selection.showsOutbox())
        co_return;
    if (m_storedGeneration != m_generation) {
        m_refreshAfterLoad.append(ids);
        m_refreshColumnsAfterLoad.append(columns);
        co_return;
    }
    ids.removeIf([this](const QString &id) { return m_model.indexOf(id) < 0; });
    if (ids.isEmpty())
        co_return;
    // Past a screenful of rows one page read costs less than a read of each.
    constexpr qsizetype mostRowsReadAlone = 50;
    const bool selectsBy = ids.size() > mostRowsReadAlone || listState().isSearching()
        || (selection.kind() == ViewSelection::Kind::bundle && columns.contains(u"bundleID"_s))
        || (columns.contains(u"isPinned"_s)
            && (selection.is(ViewSelection::Unified::pinned) || selection.isAccountFolder("Pinned"_L1)));
    if (selectsBy) {
        if (listState().isSearching())
            co_await performSearch();
        else
            co_await loadMessages(tag);
        co_return;
    }
    const QPointer<MessageListViewModel> guard(this);
    const std::shared_ptr<MessageListDataSource> data = m_services.data;
    QHash<QString, ListedMessage> stored;
    const quint64 turn = ++m_rowReadTurns;
    ++m_rowReadsUnderWay;
    bool failed = false;
    try {
        QList<ListedMessage> rows = co_await data->fetchListedMessages(ids);
        for (ListedMessage &row : rows)
            stored.insert(row.id, std::move(row));
    } catch (...) {
        qCWarning(logger()).noquote() << u"Reading changed rows failed: %1"_s.arg(errorDescription(std::current_exception()));
        failed = true;
    }
    if (!guard)
        co_return;
    const auto settled = qScopeGuard([this] {
        if (--m_rowReadsUnderWay == 0)
            m_rowReadTurnApplied.clear();
    });
    if (failed)
        co_return;
    for (auto it = stored.begin(); it != stored.end();) {
        quint64 &applied = m_rowReadTurnApplied[it.key()];
        if (applied > turn) {
            it = stored.erase(it);
        } else {
            applied = turn;
            ++it;
        }
    }
    if (stored.isEmpty())
        co_return;
    changeRows([this, &stored](MessageListItem &item) {
        const auto found = stored.constFind(item.id);
        if (found == stored.cend())
            return false;
        MessageListItem fresh = item;
        fresh.senderName = MessageListItem::senderNameOf(*found);
        fresh.subject = MessageListItem::subjectOf(*found);
        fresh.isRead = found->isRead;
        fresh.isStarred = found->isStarred;
        fresh.isPinned = found->isPinned;
        fresh.flagColor = found->flagColor;
        fresh.priorityScore = found->priorityScore;
        fresh.bundleID = found->bundleID;
        fresh.snippet = found->snippet.value_or(QString());
        fresh.hasBody = found->hasBody;
        fresh.hasAttachments = found->hasAttachments;
        fresh.attachmentCount = found->attachmentCount;
        fresh.screenerStatus = found->screenerStatus ? std::optional(toString(*found->screenerStatus)) : std::nullopt;
        if (fresh == item)
            return false;
        m_rowTexts.share(fresh);
        item = std::move(fresh);
        return true;
    });
}

MessageListViewModel::RowOrder MessageListViewModel::rowOrder() const
{
    return {prioritySendersFirst(), FolderPathQuery::isSnoozedView(m_loadedSelection)};
}

bool MessageListViewModel::RowOrder::operator()(const MessageListItem &a, const MessageListItem &b) const
{
    if (prioritySendersFirst && a.isPrioritySender != b.isPrioritySender)
        return a.isPrioritySender;
    // Snoozed mail in wake-up order, soonest first; the rest newest first.
    if (wakeUpOrder) {
        const QDateTime wakeA = a.snoozedUntil.value_or(QDateTime());
        const QDateTime wakeB = b.snoozedUntil.value_or(QDateTime());
        return wakeA != wakeB ? wakeA < wakeB : a.id < b.id;
    }
    return a.date != b.date ? a.date > b.date : a.id > b.id;
}

void MessageListViewModel::placeWhenFree(const QStringList &ids)
{
    m_placementQueue.append(ids);
    if (!m_placing)
        orvane::detach(placeQueuedRows(), u"MessageList moved rows"_s);
}

orvane::Task<> MessageListViewModel::placeQueuedRows()
{
    const QPointer<MessageListViewModel> guard(this);
    m_placing = true;
    std::exception_ptr failure;
    while (guard && !m_placementQueue.isEmpty()) {
        QStringList ids = std::exchange(m_placementQueue, QStringList());
        ids.removeDuplicates();
        // A placement that fails is told of once the rows after it are placed.
        try {
            co_await placeMovedRows(std::move(ids));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (guard)
        m_placing = false;
    if (failure)
        std::rethrow_exception(failure);
}

orvane::Task<> MessageListViewModel::placeMovedRows(QStringList ids)
{
    const QString tag = selection().folderPath();
    const ViewSelection shown = ViewSelection::parse(tag);
    if (ids.isEmpty() || shown.showsOutbox())
        co_return;
    if (listState().isSearching()) {
        co_await performSearch();
        co_return;
    }
    // A load under way may have read the rows before this write: they are
    // placed again once it has stored its page, rather than the page read
    // once more (a sync storing page after page would otherwise keep
    // starting the read it waits for).
    if (m_storedGeneration != m_generation) {
        m_placeAfterLoad.append(ids);
        co_return;
    }
    // The follow-ups and the panels page nothing in: their rows are read
    // again.
    if (!m_pagingActive || !(shown == m_loadedSelection)) {
        co_await loadMessages(tag);
        co_return;
    }
    const quint64 generation = m_generation;
    const QPointer<MessageListViewModel> guard(this);
    const std::shared_ptr<MessageListDataSource> data = m_services.data;
    QList<ListedMessage> listed;
    try {
        listed = co_await data->fetchListedInView(shown, sidebarAccounts(), ids);
    } catch (...) {
        if (guard)
            reportFailure(u"Failed to load messages: %1"_s, std::current_exception());
        co_return;
    }
    if (!guard)
        co_return;
    const QSet<QString> priority = co_await prioritySenderSet();
    // A load started since read the rows after this write: it has them.
    if (!guard || generation != m_generation)
        co_return;

    QHash<QString, MessageListItem> fresh;
    for (const ListedMessage &message : std::as_const(listed))
        fresh.insert(message.id, makeItem(message, priority, std::nullopt));
    const QSet<QString> changed(ids.cbegin(), ids.cend());
    // The conversations these writes may have resized: those of the rows
    // written, listed here or not (one past the rows paged in, one in
    // another folder), and of the rows that went.
    QSet<QString> resized = threadIDsOf(listed);
    QSet<QString> held;
    QSet<QString> gone;
    bool updated = false;
    for (MessageListItem &item : m_messages) {
        if (!changed.contains(item.id))
            continue;
        held.insert(item.id);
        const auto found = fresh.find(item.id);
        if (found == fresh.end()) {
            gone.insert(item.id);
            if (item.threadID)
                resized.insert(*item.threadID);
            continue;
        }
        // Stays: it takes what is stored now, with the conversation size it has.
        found->threadCount = item.threadCount;
        if (!(*found == item)) {
            item = *found;
            updated = true;
        }
        fresh.erase(found);
    }
    m_messages.removeIf([&gone](const MessageListItem &item) { return gone.contains(item.id); });

    // The rows the view lists now, each at its place; one that sorts after
    // the last row paged in comes with the page that holds it.
    QList<MessageListItem> arriving;
    for (const MessageListItem &item : std::as_const(fresh)) {
        if (!m_optimisticallyRemovedIDs.contains(item.id))
            arriving.append(item);
    }
    const RowOrder sortsBefore = rowOrder();
    std::sort(arriving.begin(), arriving.end(), sortsBefore);
    int inserted = 0;
    for (const MessageListItem &item : std::as_const(arriving)) {
        if (!m_folderExhausted && !m_messages.isEmpty() && !sortsBefore(item, m_messages.last()))
            continue;
        const auto at = std::find_if(m_messages.begin(), m_messages.end(),
                                     [&](const MessageListItem &row) { return sortsBefore(item, row); });
        m_messages.insert(at, item);
        ++inserted;
    }
    QStringList elsewhere;
    for (const QString &id : changed) {
        if (!held.contains(id) && !fresh.contains(id))
            elsewhere.append(id);
    }
    if (!resized.isEmpty() || !elsewhere.isEmpty())
        orvane::detach(recountConversations(std::move(resized), std::move(elsewhere), generation),
                       u"MessageList thread counts"_s);
    if (gone.isEmpty() && inserted == 0 && !updated)
        co_return;
    m_pagedCount = std::max(0, m_pagedCount + inserted - int(gone.size()));
    publishVisibleIDs();
    republish();
    // A selected row the view no longer lists leaves the selection, as after
    // a reload, unless an action of the list's holds it back.
    QSet<QString> selected = selection().messageIDs();
    if (selected.removeIf([&](const QString &id) {
            return gone.contains(id) && !m_optimisticallyRemovedIDs.contains(id);
        }) > 0)
        selection().setMessageIDs(selected);
}

MessageSelection &MessageListViewModel::selection() const
{
    return *m_view.selection;
}

MessageListState &MessageListViewModel::listState() const
{
    return *m_view.listState;
}

const QList<Account> &MessageListViewModel::accounts() const
{
    static const QList<Account> none;
    return m_view.accounts ? m_view.accounts->accounts() : none;
}

bool MessageListViewModel::isBootstrapComplete() const
{
    return m_view.statusBoard && m_view.statusBoard->isBootstrapComplete();
}

} // namespace orvane
