#include "OrvaneUI/Sidebar/SidebarViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Accounts/PushHealth.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/ServerFolderCache.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Repository/AccountStore.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Sidebar/SidebarFolders.h"
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"
#include "OrvaneUI/Support/MailCounts.h"
#include "OrvaneUI/Support/MessageListState.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcSidebarView, "SidebarView")

namespace {

QString plural(qint64 count, const QString &singular, const QString &pluralForm)
{
    return count == 1 ? singular : pluralForm;
}

// The server folder of `role`, else the first folder with one of `names`.
std::optional<MailFolder> folderForRole(const QList<MailFolder> &folders, MailFolder::FolderRole role,
                                        const QSet<QString> &names)
{
    for (const MailFolder &folder : folders) {
        if (folder.role == role)
            return folder;
    }
    for (const MailFolder &folder : folders) {
        if (names.contains(folder.name.toLower()))
            return folder;
    }
    return std::nullopt;
}

// The fetch's result, or none after logging `failureFormat` with the error.
template<typename Result>
orvane::Task<std::optional<Result>> fetchLogged(orvane::Task<Result> fetch, QString failureFormat)
{
    try {
        co_return co_await std::move(fetch);
    } catch (...) {
        qCCritical(lcSidebarView).noquote() << failureFormat.arg(errorDescription(std::current_exception()));
    }
    co_return std::nullopt;
}

orvane::Task<> sidebarNothing()
{
    co_return;
}

// The command's task, or one that does nothing when the program gave none.
template<typename... Parameters, typename... Arguments>
orvane::Task<> sidebarRun(const std::function<orvane::Task<>(Parameters...)> &command, Arguments &&...arguments)
{
    return command ? command(std::forward<Arguments>(arguments)...) : sidebarNothing();
}

QString unhandledError()
{
    return u"Unhandled error in SidebarView: %1"_s;
}

} // namespace

const QLoggingCategory &SidebarViewModel::logger()
{
    return lcSidebarView();
}

SidebarViewModel::SidebarViewModel(ViewServices view, UserDefaults &defaults, Services services, QObject *parent)
    : QObject(parent), m_view(std::move(view)), m_defaults(defaults), m_services(std::move(services))
{
    if (!m_services.data && m_view.repository)
        m_services.data = std::make_shared<RepositorySidebarDataSource>(*m_view.repository);
    Q_ASSERT_X(m_services.data, "SidebarViewModel", "needs the store or its own data");
    if (!m_services.clock)
        m_services.clock = net::ContinuousClock::system();
    if (!m_services.now)
        m_services.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_services.mailKeptCurrent) {
        m_services.mailKeptCurrent = [this] {
            bool anyEnabled = false;
            for (const Account &account : rosterAccounts()) {
                if (!account.isEnabled)
                    continue;
                anyEnabled = true;
                if (!m_view.accountManager || !isKeptCurrentByPush(*m_view.accountManager, account.id))
                    return false;
            }
            return anyEnabled;
        };
    }
    m_showMessageCounts = SidebarPreferences::showMessageCounts(m_defaults);
    m_textSize = SidebarPreferences::textSize(m_defaults);
    m_hiddenAccountIDs = SidebarPreferences::hiddenAccountIDs(m_defaults);
    m_accountCount = rosterAccounts().size();

    if (m_view.selection)
        connect(m_view.selection, &MessageSelection::folderPathChanged, this, [this] {
            Q_EMIT selectedTagChanged();
            onSelectionChanged();
        });
    if (m_view.accounts)
        connect(m_view.accounts, &AccountRoster::accountsChanged, this, &SidebarViewModel::onAccountsChanged);
    if (m_view.listState)
        connect(m_view.listState, &MessageListState::refreshRequested, this,
                [this] { startTask(reloadAfterListRefresh(), "sidebar list refresh"); });
    // Marks changed in place: only the counts and lists they feed are read
    // again; rows moved between folders take their counts along.
    if (m_view.messageChanges)
        connect(m_view.messageChanges, &MessageChanges::changed, this, [this](const MessageChange &change) {
            if (change.moves)
                applyMoves(*change.moves);
            if (change.fromServer && change.moves)
                startTask(reloadAfterServerRows(change.touchedLabels), "sidebar server rows");
            else
                startTask(reloadAfterChange(change.columns, change.moves.has_value()), "sidebar changed rows");
        });
    if (MailCounts *counts = m_view.counts) {
        // A send or a retry changes the Outbox's badge without touching a list.
        connect(counts, &MailCounts::outboxCountChanged, this,
                [this] { startTask(loadUnifiedCounts(), "sidebar outbox count"); });
        connect(counts, &MailCounts::unreadCountPerAccountChanged, this, &SidebarViewModel::rowsChanged);
        connect(counts, &MailCounts::breachAlertCountChanged, this, &SidebarViewModel::footerChanged);
    }
    if (m_view.serverFolders)
        connect(m_view.serverFolders, &ServerFolderCache::foldersChanged, this, &SidebarViewModel::rowsChanged);
    if (StatusBoard *board = m_view.statusBoard) {
        connect(board, &StatusBoard::syncStatusPerAccountChanged, this, &SidebarViewModel::rowsChanged);
        connect(board, &StatusBoard::globalSyncStatusChanged, this, &SidebarViewModel::onGlobalSyncStatusChanged);
    }
    if (AccountManager *manager = m_view.accountManager) {
        connect(manager, &AccountManager::accountsNeedingAuthChanged, this, &SidebarViewModel::recomputeAttention);
        connect(manager, &AccountManager::syncStatusesChanged, this, &SidebarViewModel::recomputeAttention);
    }
    recomputeAttention();
    m_settingsWatcher = new UserDefaultsWatcher(m_defaults, this);
    connect(m_settingsWatcher, &UserDefaultsWatcher::changed, this, &SidebarViewModel::reloadSettings);
    onGlobalSyncStatusChanged();
}

SidebarViewModel::~SidebarViewModel()
{
    m_elapsedTicking.cancel();
    m_lifetime.cancel();
}

void SidebarViewModel::startTask(orvane::Task<> task, const char *context)
{
    orvane::detach(std::move(task), QString::fromLatin1(context));
}

// --- Settings ---------------------------------------------------------------

void SidebarViewModel::setShowMessageCounts(bool show)
{
    m_defaults.set(SidebarPreferences::showMessageCountsKey(), show);
    reloadSettings();
}

void SidebarViewModel::reloadSettings()
{
    const int size = SidebarPreferences::textSize(m_defaults);
    if (size != m_textSize) {
        m_textSize = size;
        Q_EMIT textSizeChanged();
    }
    const bool show = SidebarPreferences::showMessageCounts(m_defaults);
    if (show == m_showMessageCounts)
        return;
    m_showMessageCounts = show;
    Q_EMIT showMessageCountsChanged();
    Q_EMIT rowsChanged();
    startTask(loadUnifiedCounts(), "sidebar counts setting");
}

// --- Loaders ----------------------------------------------------------------

orvane::Task<> SidebarViewModel::loadUnifiedCounts()
{
    const quint64 generation = ++m_countsGeneration;
    if (!m_showMessageCounts) {
        m_unifiedCounts.clear();
        m_accountCountsByUnifiedTag.clear();
        m_countsStored = generation;
        Q_EMIT rowsChanged();
        co_return;
    }
    const QPointer<SidebarViewModel> guard(this);
    const QList<Account> accounts = visibleSidebarAccounts();
    const QList<UnifiedSidebarFolder> folders = visibleUnifiedFolders();
    const std::shared_ptr<SidebarDataSource> data = m_services.data;
    QHash<QString, qint64> totals;
    QHash<QString, QHash<QString, qint64>> perAccount;
    for (const UnifiedSidebarFolder &folder : folders) {
        qint64 total = 0;
        try {
            total = co_await data->countMessagesForFolderPath(ViewSelection::parse(folder.tag), accounts);
        } catch (...) {
            total = 0;
        }
        totals.insert(folder.tag, total);
        QHash<QString, qint64> counts;
        for (const Account &account : accounts) {
            qint64 count = 0;
            try {
                count = co_await data->countMessagesForFolderPath(
                    ViewSelection::accountFolder(account.id, folder.accountPathComponent), {account});
            } catch (...) {
                count = 0;
            }
            counts.insert(account.id, count);
        }
        perAccount.insert(folder.tag, counts);
    }
    if (!guard || generation != m_countsGeneration)
        co_return;
    m_unifiedCounts = std::move(totals);
    m_accountCountsByUnifiedTag = std::move(perAccount);
    m_countsStored = generation;
    Q_EMIT rowsChanged();
}

void SidebarViewModel::applyMoves(const QList<MessageMove> &moves)
{
    if (moves.isEmpty() || !m_showMessageCounts)
        return;
    // A count under way may have read the rows before they moved.
    if (m_countsStored != m_countsGeneration) {
        startTask(readChangedRows(countsRead), "sidebar counts after a move");
        return;
    }
    QHash<QString, Account> accounts;
    for (const Account &account : visibleSidebarAccounts())
        accounts.insert(account.id, account);
    QHash<QString, UnifiedSidebarFolder> folders;
    for (const UnifiedSidebarFolder &folder : visibleUnifiedFolders())
        folders.insert(folder.tag, folder);
    const QSet<QString> accountIDs(accounts.keyBegin(), accounts.keyEnd());
    const QDateTime now = m_services.now();
    QSet<std::pair<QString, QString>> recount;
    bool changed = false;
    const auto count = [&](const QString &tag, const QString &accountID, qint64 step) {
        // Only counts read before change; the first read is still to come.
        const auto folder = folders.constFind(tag);
        const auto total = m_unifiedCounts.find(tag);
        if (folder == folders.cend() || total == m_unifiedCounts.end())
            return;
        *total = std::max<qint64>(0, *total + step);
        changed = true;
        const ViewSelection accountView = ViewSelection::accountFolder(accountID, folder->accountPathComponent);
        const std::optional<MessageRequest> request = FolderPathQuery::messageQuery(accountView, accountIDs, now);
        if (request && request->folderEntries) {
            recount.insert({tag, accountID});
            return;
        }
        QHash<QString, qint64> &perAccount = m_accountCountsByUnifiedTag[tag];
        if (const auto own = perAccount.find(accountID); own != perAccount.end())
            *own = std::max<qint64>(0, *own + step);
    };
    for (const MessageMove &move : moves) {
        if (!accounts.contains(move.accountID))
            continue;
        for (const QString &tag : move.left)
            count(tag, move.accountID, -1);
        for (const QString &tag : move.entered)
            count(tag, move.accountID, 1);
    }
    if (changed)
        Q_EMIT rowsChanged();
    if (!recount.isEmpty())
        startTask(recountAccountFolders(std::move(recount)), "sidebar moved folder counts");
}

orvane::Task<> SidebarViewModel::recountAccountFolders(QSet<std::pair<QString, QString>> pairs)
{
    const quint64 generation = m_countsGeneration;
    const QPointer<SidebarViewModel> guard(this);
    const std::shared_ptr<SidebarDataSource> data = m_services.data;
    QHash<QString, Account> accounts;
    for (const Account &account : visibleSidebarAccounts())
        accounts.insert(account.id, account);
    QHash<QString, QString> components;
    for (const UnifiedSidebarFolder &folder : visibleUnifiedFolders())
        components.insert(folder.tag, folder.accountPathComponent);
    QList<std::tuple<QString, QString, qint64>> counted;
    for (const auto &[tag, accountID] : pairs) {
        if (!accounts.contains(accountID) || !components.contains(tag))
            continue;
        qint64 value = 0;
        try {
            value = co_await data->countMessagesForFolderPath(
                ViewSelection::accountFolder(accountID, components.value(tag)), {accounts.value(accountID)});
        } catch (...) {
            value = 0;
        }
        counted.append({tag, accountID, value});
    }
    // A whole count since then has these too.
    if (!guard || generation != m_countsGeneration || counted.isEmpty())
        co_return;
    for (const auto &[tag, accountID, value] : std::as_const(counted))
        m_accountCountsByUnifiedTag[tag][accountID] = value;
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::loadAccountLabels()
{
    const quint64 generation = ++m_labelsGeneration;
    const QPointer<SidebarViewModel> guard(this);
    const std::shared_ptr<SidebarDataSource> data = m_services.data;
    std::optional<QHash<QString, QStringList>> labels;
    QString failure;
    try {
        labels = co_await data->fetchUserLabelsPerAccount();
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!guard || generation != m_labelsGeneration)
        co_return;
    if (!labels) {
        qCCritical(lcSidebarView).noquote() << u"loadAccountLabels failed: %1"_s.arg(failure);
        m_view.showTransientError(failure);
        co_return;
    }
    m_labelsPerAccount = std::move(*labels);
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::loadSharedInboxes()
{
    const quint64 generation = ++m_sharedGeneration;
    const QPointer<SidebarViewModel> guard(this);
    std::optional<QList<SharedInbox>> inboxes =
        co_await fetchLogged(m_services.data->fetchSharedInboxes(), unhandledError());
    if (!guard || generation != m_sharedGeneration)
        co_return;
    m_sharedInboxes = inboxes.value_or(QList<SharedInbox>{});
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::loadBundleItems()
{
    const quint64 generation = ++m_bundlesGeneration;
    const QPointer<SidebarViewModel> guard(this);
    const BundleCatalog catalog = m_services.bundles;
    const std::optional<QHash<QString, qint64>> counts =
        co_await fetchLogged(m_services.data->fetchBundleMessageCounts(), u"loadBundleItems failed: %1"_s);
    QList<BundleSidebarItem> items;
    if (counts && catalog) {
        const QList<BundleInfo> bundles = co_await catalog();
        QSet<QString> listed;
        for (const BundleInfo &bundle : bundles) {
            items.append({bundle.id, bundle.name, bundle.icon, bundle.color, counts->value(bundle.id, 0)});
            listed.insert(bundle.id);
        }
        // The catalogue knows the bundles its patterns name; a rule's Set
        // Bundle can file mail under any other, which would then be in no
        // row. Those follow, as the catalogue shows a bundle of the user's.
        QStringList unlisted;
        for (auto it = counts->cbegin(); it != counts->cend(); ++it)
            if (it.value() > 0 && !listed.contains(it.key()))
                unlisted.append(it.key());
        unlisted.sort();
        for (const QString &id : std::as_const(unlisted))
            items.append({id, id, u"folder.fill"_s, u"#9EA8B8"_s, counts->value(id)});
    }
    if (!guard || generation != m_bundlesGeneration)
        co_return;
    m_bundleItems = std::move(items);
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::loadTagItems()
{
    const quint64 generation = ++m_tagsGeneration;
    const QPointer<SidebarViewModel> guard(this);
    const std::optional<QHash<QString, qint64>> counts =
        co_await fetchLogged(m_services.data->fetchFlagCounts(), unhandledError());
    if (!guard || generation != m_tagsGeneration)
        co_return;
    QList<TagSidebarItem> items;
    for (const FlagColor flag :
         {FlagColor::red, FlagColor::orange, FlagColor::yellow, FlagColor::green, FlagColor::blue, FlagColor::purple}) {
        const qint64 count = counts ? counts->value(toString(flag), 0) : 0;
        if (count >= 1)
            items.append({toString(flag), displayName(flag), colorHex(flag), count});
    }
    m_tagItems = std::move(items);
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::loadSavedSearches()
{
    const quint64 generation = ++m_searchesGeneration;
    const QPointer<SidebarViewModel> guard(this);
    const std::optional<QList<SavedSearch>> searches =
        co_await fetchLogged(m_services.data->fetchSavedSearches(), unhandledError());
    if (!guard || generation != m_searchesGeneration)
        co_return;
    QList<SavedSearchItem> items;
    for (const SavedSearch &search : searches.value_or(QList<SavedSearch>{}))
        items.append({search.id, search.name});
    m_savedSearches = std::move(items);
    Q_EMIT rowsChanged();
}

orvane::Task<> SidebarViewModel::runStartup()
{
    const QPointer<SidebarViewModel> guard(this);
    const std::shared_ptr<net::ContinuousClock> clock = m_services.clock;
    const CancellationToken lifetime = m_lifetime;
    for (int step = 0; step < bootstrapPollLimit && !isBootstrapComplete(); ++step) {
        try {
            co_await clock->sleep(bootstrapPollInterval, lifetime);
        } catch (...) {
            // A failed sleep counts as a finished one.
        }
        if (!guard || lifetime.isCancelled())
            co_return;
    }
    co_await runLoaders({&SidebarViewModel::loadAccountLabels, &SidebarViewModel::loadSharedInboxes,
                         &SidebarViewModel::loadUnifiedCounts, &SidebarViewModel::loadBundleItems,
                         &SidebarViewModel::loadTagItems, &SidebarViewModel::loadSavedSearches});
}

orvane::Task<bool> SidebarViewModel::runLoaders(QList<orvane::Task<> (SidebarViewModel::*)()> loaders)
{
    const QPointer<SidebarViewModel> guard(this);
    for (const auto loader : loaders) {
        co_await (this->*loader)();
        if (!guard)
            co_return false;
    }
    co_return true;
}

orvane::Task<> SidebarViewModel::reloadAfterListRefresh()
{
    co_await runLoaders({&SidebarViewModel::loadAccountLabels, &SidebarViewModel::loadUnifiedCounts,
                         &SidebarViewModel::loadBundleItems, &SidebarViewModel::loadTagItems});
}

orvane::Task<> SidebarViewModel::reloadAfterServerRows(std::optional<QList<TouchedLabel>> touchedLabels)
{
    // A page of the sync mostly brings rows whose labels are the system's
    // (INBOX) or ones the account's rows carry already: the labels, read
    // over every row, are read only when one of the user's came or went.
    const bool labelsMayDiffer = !touchedLabels
        || std::any_of(touchedLabels->cbegin(), touchedLabels->cend(),
                       [](const TouchedLabel &touched) { return AccountStore::isUserLabel(touched.label); });
    return readChangedRows(bundlesRead | tagsRead | (labelsMayDiffer ? labelsRead : 0u));
}

orvane::Task<> SidebarViewModel::readChangedRows(unsigned reads)
{
    m_changedRowsDirty |= reads;
    if (!m_changedRowsDirty || std::exchange(m_changedRowsReading, true))
        co_return;
    while (const unsigned next = std::exchange(m_changedRowsDirty, 0u)) {
        QList<orvane::Task<> (SidebarViewModel::*)()> loaders;
        if (next & countsRead)
            loaders.append(&SidebarViewModel::loadUnifiedCounts);
        if (next & bundlesRead)
            loaders.append(&SidebarViewModel::loadBundleItems);
        if (next & tagsRead)
            loaders.append(&SidebarViewModel::loadTagItems);
        if (next & labelsRead)
            loaders.append(&SidebarViewModel::loadAccountLabels);
        if (!co_await runLoaders(std::move(loaders)))
            co_return;
    }
    m_changedRowsReading = false;
}

orvane::Task<> SidebarViewModel::reloadAfterChange(QStringList columns, bool placed)
{
    static const QSet<QString> counted{u"isRead"_s,  u"isStarred"_s,  u"isTrashed"_s,    u"isInbox"_s,
                                       u"isArchived"_s, u"isDone"_s, u"folderPath"_s, u"labels"_s,
                                       u"flagColor"_s, u"snoozedUntil"_s, u"screenerStatus"_s};
    // Where a placed change's rows went is in the counts already.
    static const QSet<QString> placing{u"isTrashed"_s, u"isInbox"_s, u"isArchived"_s,
                                       u"isDone"_s,    u"folderPath"_s, u"labels"_s};
    const auto recounts = [placed](const QString &column) {
        return counted.contains(column) && !(placed && placing.contains(column));
    };
    unsigned reads = 0;
    if (std::any_of(columns.cbegin(), columns.cend(), recounts))
        reads |= countsRead;
    // The bundles and the tags count no trashed message.
    const bool trashing = placed && columns.contains(u"isTrashed"_s);
    if (columns.contains(u"bundleID"_s) || trashing)
        reads |= bundlesRead;
    if (columns.contains(u"flagColor"_s) || trashing)
        reads |= tagsRead;
    // An account's labels are those its rows carry: a label written, or the
    // rows that carried one stored or deleted, can add one or take it away.
    if (columns.contains(u"labels"_s))
        reads |= labelsRead;
    return readChangedRows(reads);
}

void SidebarViewModel::start()
{
    startTask(runStartup(), "sidebar start-up");
}

// --- Accounts and unified folders --------------------------------------------

QList<UnifiedSidebarFolder> SidebarViewModel::visibleUnifiedFolders() const
{
    return orvane::visibleUnifiedFolders(m_defaults);
}

QList<Account> SidebarViewModel::sortedAccounts() const
{
    QList<Account> accounts = rosterAccounts();
    sortAccountsForSidebar(accounts);
    return accounts;
}

QList<Account> SidebarViewModel::visibleSidebarAccounts() const
{
    return orvane::visibleSidebarAccounts(rosterAccounts(), m_hiddenAccountIDs);
}

void SidebarViewModel::setExpandedBundles(bool expanded)
{
    if (m_expandedBundles == expanded)
        return;
    m_expandedBundles = expanded;
    Q_EMIT rowsChanged();
}

void SidebarViewModel::toggleUnifiedFolderExpansion(const QString &tag)
{
    if (!m_expandedUnifiedFolders.remove(tag))
        m_expandedUnifiedFolders.insert(tag);
    Q_EMIT rowsChanged();
}

void SidebarViewModel::toggleAccountExpansion(const QString &accountID)
{
    if (m_expandedAccounts.remove(accountID)) {
        Q_EMIT rowsChanged();
        return;
    }
    m_expandedAccounts.insert(accountID);
    Q_EMIT rowsChanged();
    startTask(sidebarRun(m_view.fetchServerFolders, accountID), "sidebar folder fetch");
}

orvane::Task<> SidebarViewModel::setAccountVisible(QString accountID, bool visible)
{
    SidebarPreferences::setAccountVisible(accountID, visible, m_defaults);
    m_hiddenAccountIDs = SidebarPreferences::hiddenAccountIDs(m_defaults);
    if (!visible && ViewSelection::parse(selectedTag()).belongsTo(accountID))
        selectTag(ViewSelection::unifiedName(ViewSelection::Unified::inboxes));
    Q_EMIT rowsChanged();
    const QPointer<SidebarViewModel> guard(this);
    co_await loadUnifiedCounts();
    // Every unified list gains or loses a whole account's rows, which no
    // write told: they read their pages again.
    if (guard)
        if (m_view.listState)
            m_view.listState->requestRefresh();
}

void SidebarViewModel::setAccountVisibleLater(const QString &accountID, bool visible)
{
    startTask(setAccountVisible(accountID, visible), "sidebar account visibility");
}

void SidebarViewModel::onSelectionChanged()
{
    const QString value = selectedTag();
    // Only a bare word (a standard folder's raw name or an account id) is
    // taken up here.
    if (ViewSelection::parse(value).kind() != ViewSelection::Kind::other || value.startsWith("ALL_"_L1))
        return;
    if (standardFolderFromRawValue(value))
        return;
    const QList<Account> &accounts = rosterAccounts();
    const bool isAccount = std::any_of(accounts.cbegin(), accounts.cend(),
                                       [&](const Account &account) { return account.id == value; });
    if (!isAccount)
        return;
    // A bare account id opens that account's inbox.
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            const ViewSelection inbox = ViewSelection::accountFolder(value, rawValue(StandardFolder::inbox));
            selectTag(inbox.toString());
            m_expandedAccounts.insert(value);
            Q_EMIT rowsChanged();
        },
        Qt::QueuedConnection);
}

void SidebarViewModel::onAccountsChanged()
{
    const qsizetype previous = m_accountCount;
    const QList<Account> &accounts = rosterAccounts();
    m_accountCount = accounts.size();
    if (previous > 0 && m_accountCount == previous + 1)
        m_expandedAccounts.insert(accounts.last().id);
    recomputeAttention();
    Q_EMIT rowsChanged();
}

// --- Attention ----------------------------------------------------------------

void SidebarViewModel::recomputeAttention()
{
    static const QSet<QString> noneNeedingAuth;
    static const QHash<QString, AccountSyncStatus> noStatuses;
    const AccountManager *manager = m_view.accountManager;
    const QSet<QString> &needingAuth = manager ? manager->accountsNeedingAuth() : noneNeedingAuth;
    const QHash<QString, AccountSyncStatus> &statuses = manager ? manager->syncStatuses() : noStatuses;
    QList<AttentionItem> items;
    for (const Account &account : rosterAccounts()) {
        if (!account.isEnabled)
            continue;
        const bool needsSignIn = needingAuth.contains(account.id);
        const auto status = statuses.constFind(account.id);
        const bool failed = status != statuses.cend() && status->state() == SyncState::error
            && !status->requiresReauth();
        if (!needsSignIn && !failed)
            continue;
        items.append({account, needsSignIn, status != statuses.cend() ? status->error() : std::nullopt});
    }
    const qsizetype previous = m_attention.size();
    m_attention = std::move(items);
    Q_EMIT attentionChanged();
    Q_EMIT footerChanged();
    const qint64 count = m_attention.size();
    if (count == previous)
        return;
    // Only a growing number is spoken; a drop is remembered so that the next
    // rise above it is announced again.
    if (count <= 0 || m_lastAnnouncedAuthCount >= count) {
        m_lastAnnouncedAuthCount = count;
        return;
    }
    m_lastAnnouncedAuthCount = count;
    if (m_services.announcer) {
        m_services.announcer->announce(QString::number(count) + u" account"_s + plural(count, {}, u"s"_s) + u' '
                                       + plural(count, u"needs"_s, u"need"_s)
                                       + u" attention. Check the sidebar for details."_s);
    }
}

QString SidebarViewModel::attentionTitle() const
{
    const qint64 count = m_attention.size();
    return QString::number(count) + u" account"_s + plural(count, {}, u"s"_s) + u" need"_s
        + plural(count, u"s"_s, {}) + u" attention"_s;
}

QString SidebarViewModel::attentionAccessibilityLabel() const
{
    const qint64 count = m_attention.size();
    return QString::number(count) + u' ' + plural(count, u"account needs"_s, u"accounts need"_s) + u" attention"_s;
}

QVariantList SidebarViewModel::attentionRowsVariant() const
{
    QVariantList rows;
    for (const AttentionItem &item : m_attention) {
        QVariantMap row;
        row[u"accountID"_s] = item.account.id;
        row[u"email"_s] = item.account.email;
        row[u"color"_s] = colorFromHex(item.account.color) ? item.account.color : u"blue"_s;
        row[u"action"_s] = item.needsSignIn ? u"Sign In"_s : u"Retry"_s;
        row[u"errorText"_s] = !item.needsSignIn && item.errorText ? *item.errorText : QString();
        row[u"accessibilityLabel"_s] =
            item.account.email + u", "_s + (item.needsSignIn ? u"sign in required"_s : u"connection failed"_s);
        row[u"accessibilityHint"_s] = item.needsSignIn ? u"Activate to reauthenticate this account."_s
                                                       : u"Activate to retry the connection."_s;
        row[u"identifier"_s] = u"sidebar.auth."_s + item.account.id;
        rows.append(row);
    }
    return rows;
}

void SidebarViewModel::repairAccount(const QString &accountID)
{
    const bool needsSignIn = (m_view.accountManager && m_view.accountManager->accountsNeedingAuth().contains(accountID))
        || accountStatus(accountID) == SidebarRow::Status::signInRequired;
    if (!needsSignIn) {
        startTask(sidebarRun(m_view.reconnectAccount, accountID), "sidebar reconnect");
        return;
    }
    for (const Account &account : rosterAccounts()) {
        if (account.id == accountID) {
            startTask(sidebarRun(m_view.signInAgain, account), "sidebar sign-in");
            return;
        }
    }
}

// --- Menu commands --------------------------------------------------------------

orvane::Task<> SidebarViewModel::refetchExpandedAccounts()
{
    const QPointer<SidebarViewModel> guard(this);
    const QSet<QString> expanded = m_expandedAccounts;
    for (const QString &accountID : expanded) {
        co_await sidebarRun(m_view.fetchServerFolders, accountID);
        if (!guard)
            co_return;
    }
}

orvane::Task<> SidebarViewModel::emptyAllAndRefetch(bool trash)
{
    const QPointer<SidebarViewModel> guard(this);
    if (trash)
        co_await sidebarRun(m_view.emptyAllTrash, std::nullopt);
    else
        co_await sidebarRun(m_view.emptyAllSpam, std::nullopt);
    if (guard)
        co_await refetchExpandedAccounts();
}

orvane::Task<> SidebarViewModel::emptyAllTrash()
{
    return emptyAllAndRefetch(true);
}

orvane::Task<> SidebarViewModel::emptyAllSpam()
{
    return emptyAllAndRefetch(false);
}

orvane::Task<> SidebarViewModel::emptyAccountFolder(QString accountID, StandardFolder standard)
{
    const bool trash = standard == StandardFolder::trash;
    const QPointer<SidebarViewModel> guard(this);
    co_await sidebarRun(m_view.fetchServerFolders, accountID);
    if (!guard)
        co_return;
    const std::optional<MailFolder> folder =
        trash ? folderForRole(serverFoldersOf(accountID), MailFolder::FolderRole::trash,
                              {u"trash"_s, u"deleted messages"_s, u"deleted items"_s})
              : folderForRole(serverFoldersOf(accountID), MailFolder::FolderRole::junk,
                              {u"junk"_s, u"junk e-mail"_s, u"junk email"_s, u"spam"_s});
    if (!folder) {
        m_view.showTransientError(trash ? u"No Trash folder was found for this account."_s
                                        : u"No Spam folder was found for this account."_s);
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await sidebarRun(m_view.emptyServerFolder, *folder, accountID);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!guard)
        co_return;
    if (failure) {
        m_view.showTransientError(*failure);
        co_return;
    }
    co_await refetchExpandedAccounts();
}

orvane::Task<> SidebarViewModel::runFolderCommand(orvane::Task<> command, QString accountID)
{
    // The services outlive the sidebar; this object may not.
    const ViewServices view = m_view;
    std::optional<QString> failure;
    try {
        co_await std::move(command);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        view.showTransientError(*failure);
        co_return;
    }
    co_await sidebarRun(view.fetchServerFolders, accountID);
}

orvane::Task<> SidebarViewModel::deleteServerFolder(MailFolder folder, QString accountID)
{
    return runFolderCommand(sidebarRun(m_view.deleteServerFolder, std::move(folder), accountID), accountID);
}

orvane::Task<> SidebarViewModel::emptyServerFolder(MailFolder folder, QString accountID)
{
    return runFolderCommand(sidebarRun(m_view.emptyServerFolder, std::move(folder), accountID), accountID);
}

std::optional<MailFolder> SidebarViewModel::serverFolder(const QString &accountID, const QString &folderID) const
{
    for (const MailFolder &folder : serverFoldersOf(accountID)) {
        if (folder.id == folderID)
            return folder;
    }
    return std::nullopt;
}

void SidebarViewModel::runMenuCommand(const QString &rowKey, const QString &item)
{
    const QList<SidebarRow> all = rows();
    const auto row = std::find_if(all.cbegin(), all.cend(), [&](const SidebarRow &r) { return r.key == rowKey; });
    if (row == all.cend() || !row->menu.contains(item))
        return;
    if (item == u"Empty All Trash"_s)
        startTask(emptyAllTrash(), "sidebar empty all trash");
    else if (item == u"Empty All Spam"_s)
        startTask(emptyAllSpam(), "sidebar empty all spam");
    else if (item == u"Empty Trash"_s)
        startTask(emptyAccountFolder(row->accountID, StandardFolder::trash), "sidebar empty trash");
    else if (item == u"Empty Spam"_s)
        startTask(emptyAccountFolder(row->accountID, StandardFolder::spam), "sidebar empty spam");
    else if (item == u"Get Mail"_s) {
        for (const Account &account : rosterAccounts()) {
            if (account.id == row->accountID)
                startTask(sidebarRun(m_view.syncAccount, account), "sidebar get mail");
        }
    } else if (item == u"Account Settings..."_s) {
        if (m_view.selection)
            m_view.selection->setAccountID(row->accountID);
    } else if (const std::optional<MailFolder> folder = serverFolder(row->accountID, row->folderID)) {
        if (item == u"Rename..."_s)
            beginRename(*folder, row->accountID);
        else if (item == u"Empty Folder"_s)
            startTask(emptyServerFolder(*folder, row->accountID), "sidebar empty folder");
        else if (item == u"Delete Folder"_s)
            startTask(deleteServerFolder(*folder, row->accountID), "sidebar delete folder");
    }
}

// --- Rename sheet ------------------------------------------------------------------

void SidebarViewModel::setRenameText(const QString &text)
{
    if (text == m_renameText)
        return;
    m_renameText = text;
    Q_EMIT renameChanged();
}

bool SidebarViewModel::canRename() const
{
    return !m_renameText.trimmed().isEmpty();
}

void SidebarViewModel::beginRename(const MailFolder &folder, const QString &accountID)
{
    m_renameText = folder.name;
    m_renamingAccountID = accountID;
    m_folderBeingRenamed = folder;
    Q_EMIT renameChanged();
}

void SidebarViewModel::cancelRename()
{
    m_folderBeingRenamed.reset();
    m_renamingAccountID.clear();
    m_renameText.clear();
    Q_EMIT renameChanged();
}

orvane::Task<> SidebarViewModel::commitFolderRename()
{
    const QString name = m_renameText.trimmed();
    const QString accountID = m_renamingAccountID;
    if (name.isEmpty() || accountID.isEmpty() || !m_folderBeingRenamed)
        co_return;
    const MailFolder folder = *m_folderBeingRenamed;
    const QPointer<SidebarViewModel> guard(this);
    // The services outlive the sidebar; this object may not.
    const ViewServices view = m_view;
    if (!view.renameServerFolder)
        co_return;
    std::optional<QString> failure;
    try {
        (void)co_await view.renameServerFolder(folder, name, accountID);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        view.showTransientError(*failure);
        co_return;
    }
    if (guard)
        cancelRename();
    co_await sidebarRun(view.fetchServerFolders, accountID);
}

void SidebarViewModel::commitFolderRenameLater()
{
    startTask(commitFolderRename(), "sidebar rename folder");
}

void SidebarViewModel::setShowAddAccount(bool show)
{
    if (show == m_showAddAccount)
        return;
    m_showAddAccount = show;
    Q_EMIT showAddAccountChanged();
}

void SidebarViewModel::accountAdded(const QString &accountID)
{
    if (m_view.selection)
        m_view.selection->setAccountID(accountID);
}

// --- Footer ---------------------------------------------------------------------------

SyncStatus SidebarViewModel::footerStatus() const
{
    const SyncStatus &global = globalSyncStatus();
    // The footer and the sidebar speak of the same accounts: while one
    // needs attention, neither "Up to date" nor the last run's time holds.
    if ((global.kind != SyncStatus::Kind::succeeded && global.kind != SyncStatus::Kind::idle) || m_attention.isEmpty())
        return global;
    const AttentionItem &first = m_attention.first();
    if (first.needsSignIn)
        return SyncStatus::authRequired(first.errorText.value_or(u"Sign in required"_s));
    return SyncStatus::failed(first.errorText.value_or(u"Sync failed"_s));
}

QString SidebarViewModel::footerStatusKind() const
{
    switch (footerStatus().kind) {
    case SyncStatus::Kind::syncing:
        return u"syncing"_s;
    case SyncStatus::Kind::succeeded:
        return u"succeeded"_s;
    case SyncStatus::Kind::failed:
        return u"failed"_s;
    case SyncStatus::Kind::authRequired:
        return u"authRequired"_s;
    case SyncStatus::Kind::idle:
        break;
    }
    return u"idle"_s;
}

QString SidebarViewModel::footerStatusText() const
{
    const SyncStatus status = footerStatus();
    switch (status.kind) {
    case SyncStatus::Kind::syncing:
        return QString::number(qint64(status.progress * 100)) + u'%';
    case SyncStatus::Kind::succeeded: {
        // With push up, the last pass's age says nothing about how current
        // the mail is: new mail arrives as it comes.
        if (m_services.mailKeptCurrent())
            return u"Up to date"_s;
        const qint64 seconds = secondsSinceLastSync();
        QString elapsed;
        if (seconds < 60)
            elapsed = QString::number(seconds) + u" sec"_s;
        else if (seconds < 3600)
            elapsed = QString::number(seconds / 60) + u" min"_s;
        else if (seconds < 86400)
            elapsed = QString::number(seconds / 3600) + u" hr"_s;
        else
            elapsed = QString::number(seconds / 86400) + plural(seconds / 86400, u" day"_s, u" days"_s);
        return u"Updated "_s + elapsed + u" ago"_s;
    }
    case SyncStatus::Kind::failed:
    case SyncStatus::Kind::authRequired:
        return status.message;
    case SyncStatus::Kind::idle:
        break;
    }
    return u"Idle"_s;
}

qint64 SidebarViewModel::secondsSinceLastSync() const
{
    return std::max<qint64>(0, globalSyncStatus().at.secsTo(m_services.now()));
}

void SidebarViewModel::onGlobalSyncStatusChanged()
{
    m_elapsedTicking.cancel();
    m_elapsedTicking = CancellationToken();
    if (globalSyncStatus().kind == SyncStatus::Kind::succeeded)
        startTask(tickElapsedTime(m_elapsedTicking), "sidebar footer time");
    Q_EMIT footerChanged();
}

orvane::Task<> SidebarViewModel::tickElapsedTime(CancellationToken token)
{
    const std::shared_ptr<net::ContinuousClock> clock = m_services.clock;
    try {
        while (true) {
            // The text changes when the elapsed time crosses its next whole
            // unit (a second, a minute, an hour, a day), and when push comes
            // up or drops, which nothing announces: that is looked at again
            // at least once a minute.
            const qint64 seconds = secondsSinceLastSync();
            const qint64 unit = seconds < 60 ? 1 : seconds < 3600 ? 60 : seconds < 86400 ? 3600 : 86400;
            co_await clock->sleep(std::chrono::seconds(std::min<qint64>(unit - seconds % unit, 60)), token);
            // The token is cancelled before this object goes.
            if (token.isCancelled())
                co_return;
            Q_EMIT footerChanged();
        }
    } catch (const CancellationError &) {
    }
}

double SidebarViewModel::footerProgress() const
{
    const SyncStatus &status = globalSyncStatus();
    return status.isSyncing() ? status.progress : 0.0;
}

qint64 SidebarViewModel::breachAlertCount() const
{
    return m_view.counts ? m_view.counts->breachAlertCount() : 0;
}

QString SidebarViewModel::breachAccessibilityLabel() const
{
    const qint64 count = breachAlertCount();
    return QString::number(count) + u" breach alert"_s + plural(count, {}, u"s"_s);
}

QString SidebarViewModel::breachHelpText() const
{
    return breachAccessibilityLabel() + u" — check Security settings"_s;
}

// --- Shared texts -----------------------------------------------------------------------

QString SidebarViewModel::countAccessibilityLabel(const QString &name, std::optional<qint64> count) const
{
    if (!m_showMessageCounts || !count || *count < 1)
        return name;
    return name + u", "_s + QString::number(*count) + u" messages"_s;
}

QString SidebarViewModel::accountAccessibilityLabel(const Account &account) const
{
    QString label = account.displayName + u", "_s + account.email;
    const qint64 unread = m_view.counts ? m_view.counts->unreadCountPerAccount().value(account.id, 0) : 0;
    if (unread > 0)
        label += u", "_s + QString::number(unread) + u" unread"_s;
    return label;
}

SidebarRow::Status SidebarViewModel::accountStatus(const QString &accountID) const
{
    const auto status = syncStatusPerAccount().constFind(accountID);
    if (status == syncStatusPerAccount().cend())
        return SidebarRow::Status::none;
    switch (status->kind) {
    case SyncStatus::Kind::syncing:
        return SidebarRow::Status::syncing;
    case SyncStatus::Kind::authRequired:
        return SidebarRow::Status::signInRequired;
    case SyncStatus::Kind::failed:
        return SidebarRow::Status::connectionLost;
    case SyncStatus::Kind::succeeded:
    case SyncStatus::Kind::idle:
        break;
    }
    return SidebarRow::Status::none;
}

// --- The parts -------------------------------------------------------------------

const QList<Account> &SidebarViewModel::rosterAccounts() const
{
    static const QList<Account> none;
    return m_view.accounts ? m_view.accounts->accounts() : none;
}

QString SidebarViewModel::selectedTag() const
{
    return m_view.selection ? m_view.selection->folderPath() : QString();
}

void SidebarViewModel::selectTag(QString tag)
{
    if (m_view.selection)
        m_view.selection->setFolderPath(std::move(tag));
}

const SyncStatus &SidebarViewModel::globalSyncStatus() const
{
    static const SyncStatus none;
    return m_view.statusBoard ? m_view.statusBoard->globalSyncStatus() : none;
}

const QHash<QString, SyncStatus> &SidebarViewModel::syncStatusPerAccount() const
{
    static const QHash<QString, SyncStatus> none;
    return m_view.statusBoard ? m_view.statusBoard->syncStatusPerAccount() : none;
}

QList<MailFolder> SidebarViewModel::serverFoldersOf(const QString &accountID) const
{
    return m_view.serverFolders ? m_view.serverFolders->folders().value(accountID) : QList<MailFolder>();
}

bool SidebarViewModel::isBootstrapComplete() const
{
    return m_view.statusBoard && m_view.statusBoard->isBootstrapComplete();
}

} // namespace orvane
