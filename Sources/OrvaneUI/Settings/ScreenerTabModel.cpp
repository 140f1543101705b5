/*
 * Lists the senders to be screened, narrows them by decision and search text, and files the user's
 * decisions on them. Entries pass from the rules engine through loadEntries into a list model,
 * with a filter proxy on top; the proxy and filteredEntries share one admits test, so both judge
 * an entry alike. A decision goes first to the filing service, then, for a block, to the
 * blocked-sender store, and last to the engine, after which entries and counts are read again. The
 * model may be destroyed while a coroutine waits, so a QPointer is checked before its members are
 * used again.
 */
#include "OrvaneUI/Settings/ScreenerTabModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Rules/ScreenerQueueLoader.h"
#include "OrvaneDomain/SenderLists/BlockedSenderManager.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace orvane {

using Decision = ScreenerEntry::ScreenerDecision;

namespace {

ORVANE_LOG_CATEGORY(lcScreenerTab, "ScreenerSettingsTab")

QString titleOf(const ScreenerEntry &entry)
{
    // A name that is present but empty counts as missing, so the row falls back to the address
    // instead of a blank title.
    return entry.senderName && !entry.senderName->isEmpty() ? *entry.senderName : entry.senderEmail;
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a filter is added. The empty return covers a value outside the enum.
QString label(ScreenerFilter filter)
{
    switch (filter) {
    case ScreenerFilter::pending:
        return u"Pending"_s;
    case ScreenerFilter::approved:
        return u"Approved"_s;
    case ScreenerFilter::blocked:
        return u"Blocked"_s;
    }
    return {};
}

QString systemImage(ScreenerFilter filter)
{
    switch (filter) {
    case ScreenerFilter::pending:
        return u"questionmark.circle"_s;
    case ScreenerFilter::approved:
        return u"checkmark.circle"_s;
    case ScreenerFilter::blocked:
        return u"xmark.circle"_s;
    }
    return {};
}

QString emptyStateSymbol(ScreenerFilter filter)
{
    // Only the pending list has a symbol of its own when empty; the others reuse their tab symbol.
    return filter == ScreenerFilter::pending ? u"person.badge.shield.checkmark"_s : systemImage(filter);
}

QString emptyStateMessage(ScreenerFilter filter)
{
    switch (filter) {
    case ScreenerFilter::pending:
        return u"No senders waiting for review.\nNew unknown senders will appear here."_s;
    case ScreenerFilter::approved:
        return u"No approved senders yet.\nApprove senders from the Pending tab."_s;
    case ScreenerFilter::blocked:
        return u"No blocked senders.\nBlock senders to auto-junk their messages."_s;
    }
    return {};
}

// --- Entries -----------------------------------------------------------------

int ScreenerEntriesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: Qt expects no children under a valid parent.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ScreenerEntriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const ScreenerEntry &entry = m_entries.at(index.row());
    switch (role) {
    case EntryIDRole:
        return entry.id;
    case SenderEmailRole:
        return entry.senderEmail;
    // The display role gives the same title, so a plain view without the named roles still shows
    // something useful.
    case Qt::DisplayRole:
    case TitleRole:
        return titleOf(entry);
    case InitialRole:
        // Taken from the shown title, so the letter matches the text whether that is a name or an
        // address.
        return text::avatarInitial(titleOf(entry));
    case SenderDomainRole:
        return entry.senderDomain;
    case MessageCountRole:
        return entry.messageCount;
    case SampleSubjectRole:
        return entry.sampleSubject.value_or(QString());
    // An undecided entry gives an empty string.
    case DecisionRole:
        return entry.decision ? toString(*entry.decision) : QString();
    case AvatarColorRole:
        // Keyed on the domain, so all senders of one domain share a colour.
        return ScreenerTabModel::avatarColor(entry.senderDomain);
    default:
        return {};
    }
}

QHash<int, QByteArray> ScreenerEntriesModel::roleNames() const
{
    // Delegates bind to these names, so renaming one breaks them without a compile error.
    return {{EntryIDRole, "entryID"},         {SenderEmailRole, "senderEmail"},   {TitleRole, "title"},
            {InitialRole, "initial"},         {SenderDomainRole, "senderDomain"}, {MessageCountRole, "messageCount"},
            {SampleSubjectRole, "sampleSubject"}, {DecisionRole, "decision"},     {AvatarColorRole, "avatarColor"}};
}

// The whole list is replaced inside a model reset, so views and the proxy drop their old indexes
// instead of keeping rows that no longer match.
void ScreenerEntriesModel::setEntries(QList<ScreenerEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

// An entry must pass the decision filter first and then the search. It is static and takes its
// criteria as arguments, so the proxy and the tab can both call it.
bool ScreenerFilterProxy::admits(const ScreenerEntry &entry, ScreenerFilter filter, const QString &searchText)
{
    switch (filter) {
    case ScreenerFilter::pending:
        if (entry.decision)
            return false;
        break;
    case ScreenerFilter::approved:
        // The decision is optional, and an empty optional differs from any value, so undecided
        // entries are turned away here too.
        if (entry.decision != Decision::approve)
            return false;
        break;
    case ScreenerFilter::blocked:
        // Rejected and blocked senders share this list; fileDecision files a block as a rejection.
        if (entry.decision != Decision::reject && entry.decision != Decision::block)
            return false;
        break;
    }
    // The search is taken as typed, blanks included.
    if (searchText.isEmpty())
        return true;
    return entry.senderEmail.contains(searchText, Qt::CaseInsensitive)
        || entry.senderName.value_or(QString()).contains(searchText, Qt::CaseInsensitive)
        || entry.senderDomain.contains(searchText, Qt::CaseInsensitive);
}

// Both criteria are set before the one invalidation, so the rows are tested once, and never
// against a new filter with an old search.
void ScreenerFilterProxy::setCriteria(ScreenerFilter filter, const QString &searchText)
{
    m_filter = filter;
    m_searchText = searchText;
    invalidateFilter();
}

bool ScreenerFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // With no source, or one of another type, every row is refused.
    const auto *entries = qobject_cast<const ScreenerEntriesModel *>(sourceModel());
    return entries && sourceRow < entries->entries().size()
        && admits(entries->entries().at(sourceRow), m_filter, m_searchText);
}

// --- The tab -------------------------------------------------------------------

ScreenerTabModel::ScreenerTabModel(QObject *parent) : ScreenerTabModel(UserDefaults::standard(), parent) {}

ScreenerTabModel::ScreenerTabModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent), m_entries(std::make_unique<ScreenerEntriesModel>()),
      m_proxy(std::make_unique<ScreenerFilterProxy>())
{
    // Neither model has a QObject parent; the unique pointers alone own them.
    m_proxy->setSourceModel(m_entries.get());
}

ScreenerTabModel::~ScreenerTabModel()
{
    // Cut before the members are destroyed, so a change in the store, which can outlive the tab,
    // does not reach a half-destroyed model.
    disconnect(m_storeConnection);
}

const QLoggingCategory &ScreenerTabModel::logger()
{
    return lcScreenerTab();
}

// The old connection goes before a new one is made; otherwise a second call would leave the tab
// listening to two stores. The closing signal is sent even without a store, so lists read from the
// former one are refreshed.
void ScreenerTabModel::useServices(ViewServices services)
{
    m_services = std::move(services);
    disconnect(m_storeConnection);
    if (const auto &store = senderStore())
        m_storeConnection = connect(store.get(), &BlockedSenderManager::blockedEntriesChanged, this,
                                    [this] { Q_EMIT senderListsChanged(); });
    Q_EMIT senderListsChanged();
}

// In allCases order, the order setFilterIndex and filterSymbols use, so a position here is also
// the filter's index.
QStringList ScreenerTabModel::filterLabels()
{
    QStringList labels;
    for (ScreenerFilter filter : allCases<ScreenerFilter>())
        labels.append(label(filter));
    return labels;
}

QStringList ScreenerTabModel::filterSymbols()
{
    QStringList symbols;
    for (ScreenerFilter filter : allCases<ScreenerFilter>())
        symbols.append(systemImage(filter));
    return symbols;
}

void ScreenerTabModel::setFilterIndex(int index)
{
    const auto cases = allCases<ScreenerFilter>();
    // An index out of range is ignored, such as the -1 a Qt Quick ComboBox gives for no selection,
    // as is the filter already in force.
    if (index < 0 || index >= int(cases.size()) || cases[std::size_t(index)] == m_filter)
        return;
    m_filter = cases[std::size_t(index)];
    applyCriteria();
}

void ScreenerTabModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    applyCriteria();
}

void ScreenerTabModel::applyCriteria()
{
    // The proxy is updated before the signal, so whoever answers listChanged reads the new rows.
    m_proxy->setCriteria(m_filter, m_searchText);
    Q_EMIT listChanged();
}

QList<ScreenerEntry> ScreenerTabModel::filteredEntries() const
{
    QList<ScreenerEntry> shown;
    for (const ScreenerEntry &entry : pendingEntries()) {
        if (ScreenerFilterProxy::admits(entry, m_filter, m_searchText))
            shown.append(entry);
    }
    return shown;
}

bool ScreenerTabModel::showsBulkActions() const
{
    // Bulk actions belong to the pending filter, as bulkDecideShown passes over entries that
    // already have a decision.
    return m_filter == ScreenerFilter::pending && visibleCount() > 0;
}

bool ScreenerTabModel::gatekeeperAlwaysOn() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::gatekeeperAlwaysOn, defaults());
}

void ScreenerTabModel::setGatekeeperAlwaysOn(bool on)
{
    write(key(UserFeatureFlag::gatekeeperAlwaysOn), on);
}

QString ScreenerTabModel::avatarColor(const QString &domain)
{
    // Blue, purple, orange, green, pink, teal, indigo, brown.
    static const QStringList colours{u"#007AFF"_s, u"#AF52DE"_s, u"#FF9500"_s, u"#34C759"_s,
                                     u"#FF2D55"_s, u"#30B0C7"_s, u"#5856D6"_s, u"#A2845E"_s};
    // The 8 must equal the number of colours above. The remainder is 0 to 7: a hash of 13 gives 5,
    // teal. qHash is called without a seed, so the choice does not follow the random seed QHash
    // uses in each process.
    return colours.at(int(qHash(domain) % 8));
}

// Has the queue loader fill the engine, then copies the engine's entries into the list model.
// Without an engine or a database it returns early and the present list stays. The local shared
// pointer keeps the engine alive during the wait.
orvane::Task<> ScreenerTabModel::loadEntries()
{
    QPointer<ScreenerTabModel> self(this);
    const std::shared_ptr<AutomationEngine> rules = engine();
    if (!rules)
        co_return;
    QSet<QString> blockedAddresses;
    if (const auto store = senderStore()) {
        for (const BlockedSenderManager::BlockedEntry &entry : store->blockedEntries()) {
            // Only blocks of single addresses are handed to the loader; domain blocks and allowed
            // entries are left out.
            if (entry.entryType == BlockedSenderManager::EntryType::address)
                blockedAddresses.insert(entry.value);
        }
    }
    // A plain pointer, unlike the engine's shared one, so the database has to live until the fill
    // ends.
    DatabaseManager *database = m_services.database;
    if (!database)
        co_return;
    co_await ScreenerQueueLoader::fill(rules, *database, std::move(blockedAddresses));
    if (!self)
        co_return;
    m_entries->setEntries(rules->allScreenerEntries());
    Q_EMIT listChanged();
}

// A failure is logged and goes no further, so the previous counts stay and the caller carries on.
orvane::Task<> ScreenerTabModel::loadStats()
{
    QPointer<ScreenerTabModel> self(this);
    MessageRepository *repository = m_services.repository;
    if (!repository)
        co_return;
    try {
        const ScreenerCounts counts = co_await repository->workflow().screenerCounts();
        if (!self)
            co_return;
        // All three are set before the one signal, so a listener never sees new counts mixed with
        // old.
        m_pendingCount = counts.pending;
        m_approvedCount = counts.approved;
        m_rejectedCount = counts.rejected;
        Q_EMIT countsChanged();
    } catch (...) {
        qCCritical(lcScreenerTab, "Failed to load screener stats: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
}

// The filing comes first: if it throws, neither the store nor the engine is changed. With no
// filing service nothing happens at all.
orvane::Task<> ScreenerTabModel::fileDecision(QString senderEmail, Decision decision)
{
    QPointer<ScreenerTabModel> self(this);
    // Copied into the coroutine, so the callable lives through the wait even if useServices
    // replaces the services.
    const auto file = m_services.fileScreenerDecision;
    if (!file)
        co_return;
    // A block is filed in the database as a rejection.
    co_await file(senderEmail, decision == Decision::approve ? Decision::approve : Decision::reject);
    if (!self)
        co_return;
    // The engine's blocked set is read by nothing that sorts new mail; the
    // blocked-sender store is, so a blocked sender's next mail goes to the trash.
    if (decision == Decision::block) {
        if (const auto store = senderStore()) {
            co_await store->block(senderEmail.toLower(), BlockedSenderManager::EntryType::address, std::nullopt);
            if (!self)
                co_return;
        }
    }
    // The engine is given the decision as made, so a block stays a block there although it was
    // filed as a rejection. It comes last, before the caller reloads the entries from it.
    if (const auto rules = engine())
        rules->processScreenerDecision(senderEmail, decision);
}

// The steps run in turn because the reload has to see the decision already filed. The log line
// after the last wait uses only the coroutine's own copies, so it needs no further check of the
// model.
orvane::Task<> ScreenerTabModel::decideSender(QString senderEmail, Decision decision)
{
    QPointer<ScreenerTabModel> self(this);
    co_await fileDecision(senderEmail, decision);
    if (!self)
        co_return;
    co_await loadEntries();
    if (!self)
        co_return;
    co_await loadStats();
    qCInfo(lcScreenerTab, "Screener: %s for %s", qUtf8Printable(toString(decision)),
           qUtf8Printable(privateValue(senderEmail)));
}

// Works through the undecided senders that pass the current filter and search: with five shown and
// two of them decided, three are filed. They are filed one after another, and an exception from
// one ends the run before the rest.
orvane::Task<> ScreenerTabModel::bulkDecideShown(Decision decision)
{
    QPointer<ScreenerTabModel> self(this);
    // Fixed now: later loads do not change what this run works through.
    QStringList senders;
    for (const ScreenerEntry &entry : filteredEntries()) {
        if (!entry.decision)
            senders.append(entry.senderEmail);
    }
    for (const QString &sender : senders) {
        co_await fileDecision(sender, decision);
        if (!self)
            co_return;
    }
    // Reloaded once after the last sender, not after each.
    co_await loadEntries();
    if (!self)
        co_return;
    co_await loadStats();
    qCInfo(lcScreenerTab, "Bulk screener: %s for %ld senders", qUtf8Printable(toString(decision)),
           long(senders.size()));
}

void ScreenerTabModel::appeared()
{
    // The pointer is passed as a parameter and not captured: captures live in the lambda object,
    // which is gone once this call returns, while parameters are kept in the coroutine. It is
    // checked again before the counts because the tab may close during the first load.
    orvane::detach(
        [](QPointer<ScreenerTabModel> self) -> orvane::Task<> {
            if (self)
                co_await self->loadEntries();
            if (self)
                co_await self->loadStats();
        }(this),
        u"ScreenerTabModel.appeared"_s);
}

// Reads the entries again but not the counts, which appeared and the decisions also refresh.
void ScreenerTabModel::refresh()
{
    orvane::detach(loadEntries(), u"ScreenerTabModel.refresh"_s);
}

void ScreenerTabModel::decide(const QString &senderEmail, const QString &decision)
{
    // A word that names no decision is ignored.
    if (const auto chosen = fromString<Decision>(decision))
        orvane::detach(decideSender(senderEmail, *chosen), u"ScreenerTabModel.decide"_s);
}

// The senders are picked when the task runs, from the filter and search in force then, not passed
// in by the view.
void ScreenerTabModel::bulkDecide(const QString &decision)
{
    if (const auto chosen = fromString<Decision>(decision))
        orvane::detach(bulkDecideShown(*chosen), u"ScreenerTabModel.bulkDecide"_s);
}

} // namespace orvane
