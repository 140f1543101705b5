#include "OrvaneDomain/Sync/DeltaSyncPass.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Accounts/ListRefresh.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include <QPointer>

#include <algorithm>
#include <functional>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Older mail remains: the coordinator pages it in on its own task, replacing
// any backfill of the account already running; the pass does not wait.
void startBackfill(AccountManager &manager, const QString &accountID)
{
    detach([](QPointer<AccountManager> guard, QString id) -> orvane::Task<> {
        if (!guard)
            co_return;
        const std::shared_ptr<BackfillCoordinator> coordinator = guard->backfillCoordinator();
        if (!coordinator) {
            qCWarning(lcAccountManager, "Older mail remains for %s but no backfill is installed",
                      qUtf8Printable(privateValue(id)));
            co_return;
        }
        co_await coordinator->startBackground(id);
    }(QPointer<AccountManager>(&manager), accountID),
           u"backfill start"_s);
}

// Clears the pass's in-flight mark on every way out after the guard, as the
// last thing the pass does (after the observers have returned).
// The pass is the manager's, so it is gone when the manager is.
struct EndOfPass {
    QPointer<AccountManager> manager;
    std::function<void()> clear;
    ~EndOfPass()
    {
        if (manager)
            clear();
    }
};

std::optional<Account> accountToSync(const AccountManager &manager, const QString &id)
{
    for (const Account &account : manager.accounts()) {
        if (account.id == id && account.isEnabled)
            return account;
    }
    return std::nullopt;
}

std::optional<QString> accountEmail(const AccountManager &manager, const QString &id)
{
    for (const Account &account : manager.accounts()) {
        if (account.id == id && !account.email.isEmpty())
            return account.email;
    }
    return std::nullopt;
}

// The addresses the account sends from, case-folded: its own and those of
// its send-as identities.
orvane::Task<QSet<QString>> accountAddresses(const AccountManager &manager, QString id)
{
    QSet<QString> addresses;
    if (const std::optional<QString> own = accountEmail(manager, id))
        addresses.insert(own->toCaseFolded());
    const QStringList identities = co_await DeltaSyncPass::database(manager).read([id](DatabaseConnection &db) {
        QStringList found;
        db.forEachRow(u"SELECT fromAddress FROM send_identities WHERE accountID = ?"_s, {DatabaseValue(id)},
                      [&](const Row &row) {
                          if (const std::optional<QString> address = row.at(0).text())
                              found.append(*address);
                      });
        return found;
    });
    for (const QString &address : identities)
        addresses.insert(address.trimmed().toCaseFolded());
    co_return addresses;
}

QString accountLabel(const AccountManager &manager, const QString &id)
{
    for (const Account &account : manager.accounts()) {
        if (account.id == id)
            return account.email;
    }
    return id;
}

// A failure as the log shows it. A database error names no personal data
// (SQLite's message and the statement, never a bound value), so a full disk
// or a locked file reads as it is; anything else may quote a server or a
// message and goes through the private form.
QString loggableFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SQLiteError &database) {
        return database.description();
    } catch (...) {
    }
    return privateValue(errorDescription(error));
}

bool isStaleHistory(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &e) {
        return e.kind() == MailProviderError::Kind::messageNotFound;
    } catch (...) {
        return false;
    }
}

// What the final write of a pass still has to store: the returned delta
// without the envelopes that the engine streamed and a page of this pass
// stored (writing them again would find them stored and change nothing).
SyncDelta unwritten(const SyncDelta &delta, const DeltaSyncPass::PassState &state)
{
    const auto stored = [&](const MessageEnvelope &envelope) {
        return delta.streamedMessageIDs.contains(envelope.id) && state.storedMessageIDs.contains(envelope.id);
    };
    SyncDelta rest(std::nullopt);
    for (const MessageEnvelope &envelope : delta.newMessages) {
        if (!stored(envelope))
            rest.newMessages.append(envelope);
    }
    for (const MessageEnvelope &envelope : delta.olderMessages) {
        if (!stored(envelope))
            rest.olderMessages.append(envelope);
    }
    for (const MessageEnvelope &envelope : delta.updatedMessages) {
        if (!stored(envelope))
            rest.updatedMessages.append(envelope);
    }
    rest.deletedMessageIDs = delta.deletedMessageIDs;
    rest.flagUpdates = delta.flagUpdates;
    rest.renamedFolders = delta.renamedFolders;
    rest.folderValidity = delta.folderValidity;
    rest.renumberedFolders = delta.renumberedFolders;
    return rest;
}

// The engine's envelopes as the store filed them: a conversation id the
// engine did not name is the one the store gave, and an envelope whose
// message the store holds under another id takes that row's.
void withStoredThreads(QList<MessageEnvelope> &envelopes, const QHash<QString, QString> &threads,
                       const QHash<QString, QString> &rowIDs)
{
    for (MessageEnvelope &envelope : envelopes) {
        const auto it = threads.constFind(envelope.id);
        if (it != threads.cend())
            envelope.threadID = *it;
        if (const auto row = rowIDs.constFind(envelope.id); row != rowIDs.cend())
            envelope.id = *row;
    }
}

orvane::Task<> readinessFailure(AccountManager &manager, QString id, const char *line)
{
    qCCritical(lcAccountManager, line, qUtf8Printable(privateValue(id)));
    const bool needsAuth = manager.accountsNeedingAuth().contains(id);
    QString text = needsAuth ? AccountManager::authenticationExpiredText() : u"Connection failed — check your network"_s;
    // The connect that just failed has already said why (a certificate
    // that is not trusted, a refused port): that stays on screen.
    const AccountSyncStatus current = manager.syncStatuses().value(id);
    if (!needsAuth && current.state() == SyncState::error && current.error() && !current.error()->isEmpty())
        text = *current.error();
    manager.updateSyncStatus(id, SyncState::error, std::nullopt, text, needsAuth);
    co_await manager.announceAccountSynced(id);
}

// The day's received count, in a task of its own that the pass does not
// wait for. It holds no reference to the manager, and it ignores being
// cancelled: the slot is shared by every account, and a later pass of
// another account must not lose this account's count.
void startAnalyticsUpdate(AccountManager &manager, const QString &accountID, qint64 received)
{
    const QString dateKey = manager.now().toUTC().toString(Qt::ISODate).left(10);
    DatabaseManager *database = &DeltaSyncPass::database(manager);
    MessageChanges *changes = &manager.messageChanges();
    manager.replaceAnalyticsUpdate(AccountTaskHandle::start(
        [database, changes, dateKey, accountID, received](CancellationToken) -> orvane::Task<> {
            try {
                co_await SyncStore(*database, *changes).addReceived(dateKey, accountID, received);
            } catch (...) {
                qCCritical(lcAccountManager, "Failed to update email analytics for %s: %s",
                           qUtf8Printable(privateValue(accountID)),
                           qUtf8Printable(privateValue(errorDescription(std::current_exception()))));
            }
        },
        u"email analytics update"_s));
}

} // namespace

DatabaseManager &DeltaSyncPass::database(const AccountManager &manager)
{
    return manager.database();
}

orvane::Task<> DeltaSyncPass::readInRowsLost(AccountManager &manager, std::shared_ptr<MailProvider> provider,
                                             QString accountID, QMap<QString, QSet<QString>> serverUIDs)
{
    // Only IMAP names a message by its place; the pass of the other
    // services hands over every message it has not stored.
    auto *imap = dynamic_cast<imap::IMAPProvider *>(provider.get());
    if (!imap)
        co_return;
    QPointer<AccountManager> guard(&manager);
    SyncStore store(database(manager), manager.messageChanges());
    try {
        const QMap<QString, QStringList> lost = co_await store.copiesWithoutRow(accountID, serverUIDs);
        SyncDelta found(std::nullopt);
        for (auto it = lost.cbegin(); it != lost.cend() && guard; ++it)
            found.newMessages += co_await imap->fetchEnvelopes(it.key(), it.value());
        if (!guard || found.newMessages.isEmpty())
            co_return;
        const qsizetype count = found.newMessages.size();
        co_await store.persist(std::move(found), accountID);
        qCInfo(lcAccountManager, "Read in again %lld message(s) the server holds without a row [%s]", qint64(count),
               qUtf8Printable(privateValue(accountID)));
        if (guard)
            guard->listRefresh().scheduleDebouncedUIRefresh(accountID);
    } catch (...) {
        // Costs only this pass's re-read: the next pass finds them again.
        qCWarning(lcAccountManager, "Reading in messages without a row failed for %s: %s",
                  qUtf8Printable(privateValue(accountID)), qUtf8Printable(loggableFailure(std::current_exception())));
    }
}

orvane::Task<> DeltaSyncPass::persist(AccountManager &manager, SyncDelta delta, QString accountID,
                                      std::optional<BackfillPosition> position)
{
    co_await SyncStore(database(manager), manager.messageChanges())
        .persist(std::move(delta), std::move(accountID), std::move(position));
}

orvane::Task<> DeltaSyncPass::handleSyncPage(AccountManager &manager, SyncDelta page, QString accountID,
                                             std::shared_ptr<PassState> state)
{
    QPointer<AccountManager> guard(&manager);
    QList<MessageEnvelope> arrived = page.newMessages;
    QSet<QString> written;
    for (const QList<MessageEnvelope> *list : {&page.newMessages, &page.olderMessages, &page.updatedMessages}) {
        for (const MessageEnvelope &envelope : *list)
            written.insert(envelope.id);
    }
    std::exception_ptr failure;
    SyncStore::Written stored;
    try {
        stored = co_await SyncStore(database(manager), manager.messageChanges()).persist(std::move(page), accountID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        qCCritical(lcAccountManager, "Streaming page persist failed for %s: %s", qUtf8Printable(privateValue(accountID)),
                   qUtf8Printable(loggableFailure(failure)));
        state->pageFailed = true;
        co_return;
    }
    state->storedMessageIDs.unite(written);
    state->threadIDs.insert(stored.threads);
    state->rowIDs.insert(stored.rowIDs);
    state->arrivedMessageIDs.unite(stored.arrived);
    arrived.removeIf([&](const MessageEnvelope &e) { return !stored.arrived.contains(e.id); });
    withStoredThreads(arrived, state->threadIDs, state->rowIDs);
    arrived.removeIf([&](const MessageEnvelope &e) { return state->hookedMessageIDs.contains(e.id); });
    for (const MessageEnvelope &envelope : arrived)
        state->hookedMessageIDs.insert(envelope.id);
    co_await manager.announceNewMessages(accountID, arrived);
    if (guard)
        guard->listRefresh().scheduleDebouncedUIRefresh(accountID);
}

Task<void> DeltaSyncPass::syncAccount(AccountManager &manager, QString id)
{
    QPointer<AccountManager> guard(&manager);
    if (!markInFlight(id)) {
        qCDebug(lcAccountManager, "Sync already in-flight for %s — skipping duplicate", qUtf8Printable(privateValue(id)));
        co_await manager.announceAccountSynced(id);
        co_return;
    }
    const EndOfPass endOfPass{guard, [this, id]() { clearInFlight(id); }};

    // ---- Readiness ----------------------------------------------------------
    if (!manager.providers().contains(id)) {
        qCInfo(lcAccountManager, "No provider for %s — attempting reconnect", qUtf8Printable(privateValue(id)));
        if (const std::optional<Account> account = accountToSync(manager, id))
            co_await manager.connectAccount(*account);
        if (!guard)
            co_return;
    }
    std::shared_ptr<MailProvider> provider = manager.providers().value(id);
    // A stopped manager connects nothing. While a restore holds the store
    // closed, the pass says that rather than blame the network.
    if (!provider && manager.isShutDown() && !database(manager).isOpen()) {
        manager.updateSyncStatus(id, SyncState::error, std::nullopt, DatabaseError::databaseNotInitialized().description());
        co_await manager.announceAccountSynced(id);
        co_return;
    }
    if (!provider) {
        co_await readinessFailure(manager, id, "Reconnect failed for account %s — sync skipped");
        co_return;
    }
    const bool healthy = co_await provider->isHealthy();
    if (!guard)
        co_return;
    // A pass that was under way when the manager stopped finds the engine
    // it disconnected; it ends here rather than connect the account again
    // and leave a fresh IDLE running behind the stopped manager.
    if (!healthy && manager.isShutDown())
        co_return;
    if (!healthy) {
        qCCritical(lcAccountManager, "Provider for %s is registered but unhealthy — reconnecting before sync",
                   qUtf8Printable(privateValue(id)));
        manager.forgetProvider(id);
        if (manager.connectionPool())
            co_await manager.connectionPool()->unregister(id);
        try {
            co_await provider->disconnect();
        } catch (...) {
            // An unhealthy provider often fails to say goodbye; it is
            // replaced all the same.
        }
        if (!guard)
            co_return;
        if (const std::optional<Account> account = accountToSync(manager, id))
            co_await manager.connectAccount(*account);
        if (!guard)
            co_return;
        provider = manager.providers().value(id);
        const bool replaced = provider && co_await provider->isHealthy();
        if (!guard)
            co_return;
        if (!replaced) {
            co_await readinessFailure(manager, id,
                                      "Reconnect of disconnected provider failed for account %s — sync skipped");
            co_return;
        }
    }
    manager.updateSyncStatus(id, SyncState::syncing, 0.0);
    if (manager.connectionPool())
        manager.connectionPool()->markActive(id);

    // ---- Token, delta and bookkeeping ---------------------------------------
    const QString label = accountLabel(manager, id);
    SyncStore store(database(manager), manager.messageChanges());
    auto state = std::make_shared<PassState>();
    std::optional<SyncToken> token;
    if (manager.syncTokens().contains(id))
        token = manager.syncTokens().value(id);
    else
        token = co_await manager.loadSyncToken(id);
    if (!guard)
        co_return;
    const MailProvider::PageHandler onPage = [guard, id, state](SyncDelta page) -> orvane::Task<> {
        if (guard)
            co_await handleSyncPage(*guard, std::move(page), id, state);
    };
    std::optional<SyncDelta> delta;
    std::exception_ptr failure;
    try {
        if (token) {
            const qint64 stored = co_await store.messageCount(id);
            if (!guard)
                co_return;
            if (stored == 0) {
                qCCritical(lcAccountManager, "Sync token exists but 0 messages for %s — resetting for full re-sync",
                           qUtf8Printable(privateValue(label)));
                token.reset();
                co_await manager.discardSyncToken(id);
                if (!guard)
                    co_return;
            }
        }
        qCDebug(lcAccountManager, "SYNC START for %s (token: %s)", qUtf8Printable(privateValue(label)),
                qUtf8Printable(privateValue(token ? token->value : u"nil/initial"_s)));
        // What the pass reads of the server is as of this moment or later:
        // a row placed since (a server move that lands while the pass reads
        // the folders, mail the other program's pass stores meanwhile) is
        // judged by the next pass.
        const QDateTime readFrom = RecordClock::now();
        std::exception_ptr firstError;
        try {
            delta = co_await provider->syncDelta(token, onPage);
        } catch (...) {
            firstError = std::current_exception();
        }
        if (!guard)
            co_return;
        if (firstError) {
            if (!isStaleHistory(firstError))
                std::rethrow_exception(firstError);
            qCCritical(lcAccountManager, "History stale for %s — resetting token for full re-sync",
                       qUtf8Printable(privateValue(label)));
            token.reset();
            co_await manager.discardSyncToken(id);
            if (!guard)
                co_return;
            delta = co_await provider->syncDelta(std::nullopt, onPage);
            if (!guard)
                co_return;
        }
        manager.updateSyncStatus(id, SyncState::syncing, 0.5);
        const SyncStore::Written written = co_await store.persist(unwritten(*delta, *state), id);
        if (!guard)
            co_return;
        state->threadIDs.insert(written.threads);
        state->rowIDs.insert(written.rowIDs);
        state->arrivedMessageIDs.unite(written.arrived);
        // The marks the server gives each message the pass found at a new
        // place. A row that the expunge below moves to such a place (mail
        // another client moved, perhaps after marking it) takes them: the
        // pass reads a folder's marks again only where they change later.
        QList<IMAPFlagState> foundMarks;
        foundMarks.reserve(delta->newMessages.size());
        for (const MessageEnvelope &envelope : std::as_const(delta->newMessages))
            foundMarks.append(IMAPFlagState{envelope.providerUID, envelope.isRead, envelope.isStarred,
                                            envelope.folderPath});
        // What the pass found of mail the store held already is kept out
        // of everything that follows: only what arrived is new.
        delta->newMessages.removeIf(
            [&](const MessageEnvelope &e) { return !state->arrivedMessageIDs.contains(e.id); });
        withStoredThreads(delta->newMessages, state->threadIDs, state->rowIDs);

        // Rows the server no longer holds, and the copies it no longer has;
        // a failed row lookup removes no row.
        if (!delta->allFolderServerUIDs.isEmpty() || !delta->folderValidity.isEmpty()) {
            QStringList stale;
            try {
                stale = co_await store.staleMessageIDs(id, delta->allFolderServerUIDs, delta->folderValidity.keys(),
                                                       readFrom);
            } catch (...) {
            }
            const SyncStore::ExpungeResult expunged =
                co_await store.expunge(id, stale, delta->allFolderServerUIDs, readFrom);
            if (expunged.removed > 0)
                qCInfo(lcAccountManager, "Expunge: removed %lld message(s) across all folders deleted on server [%s]",
                       qint64(expunged.removed), qUtf8Printable(privateValue(id)));
            if (expunged.repointed > 0)
                qCInfo(lcAccountManager, "Expunge: kept %lld message(s) moved to another folder on server [%s]",
                       qint64(expunged.repointed), qUtf8Printable(privateValue(id)));
            if (!guard)
                co_return;
            if (expunged.repointed > 0 && !foundMarks.isEmpty()) {
                SyncDelta marks(std::nullopt);
                marks.flagUpdates = std::move(foundMarks);
                co_await store.persist(std::move(marks), id);
                if (!guard)
                    co_return;
            }
            co_await readInRowsLost(manager, provider, id, delta->allFolderServerUIDs);
            if (!guard)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;

    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcAccountManager, "Sync FAILED [%s] %s: %s", qUtf8Printable(privateValue(id)), qUtf8Printable(privateValue(label)),
                   qUtf8Printable(loggableFailure(failure)));
        if (manager.connectionPool())
            manager.connectionPool()->markFailed(id, description);
        manager.recordSyncFailure(id, description);
        co_await manager.announceAccountSynced(id);
        co_return;
    }

    // A reply on a watched thread closes its watch: new mail on it from
    // anyone but the account itself, under its own address or a send-as
    // identity (whose sent copies arrive as new mail too). The watch
    // manager is bound to this manager's database and clock.
    const std::shared_ptr<const DateProvider> dates = manager.services().dates;
    WatchForReplyManager watches(database(manager), *dates);
    const bool onThreads = std::any_of(delta->newMessages.cbegin(), delta->newMessages.cend(),
                                       [](const MessageEnvelope &envelope) {
                                           return envelope.threadID || envelope.inReplyTo || !envelope.references.isEmpty();
                                       });
    try {
        const QSet<QString> ownAddresses = onThreads ? co_await accountAddresses(manager, id) : QSet<QString>();
        if (!guard)
            co_return;
        QStringList repliedThreads;
        QStringList answered;
        for (const MessageEnvelope &envelope : delta->newMessages) {
            if (ownAddresses.contains(envelope.fromAddress.toCaseFolded()))
                continue;
            if (envelope.threadID)
                repliedThreads.append(*envelope.threadID);
            if (envelope.inReplyTo)
                answered.append(envelope.inReplyTo->trimmed());
            for (const QString &reference : envelope.references)
                answered.append(reference.trimmed());
        }
        co_await watches.markReplied(repliedThreads);
        co_await watches.markAnswered(answered);
    } catch (...) {
    }
    if (!guard)
        co_return;
    QList<MessageEnvelope> unseen = delta->newMessages;
    unseen.removeIf([&](const MessageEnvelope &e) { return state->hookedMessageIDs.contains(e.id); });
    if (!unseen.isEmpty()) {
        for (const MessageEnvelope &envelope : unseen)
            state->hookedMessageIDs.insert(envelope.id);
        co_await manager.announceNewMessages(id, unseen);
        if (!guard)
            co_return;
    }
    if (delta->nextToken) {
        if (state->pageFailed) {
            qCWarning(lcAccountManager, "A page of %s was not stored — keeping the previous sync token",
                      qUtf8Printable(privateValue(label)));
        } else {
            // A backfill batch (here or in the other program) may have moved
            // the token on during the pass: its progress is kept.
            co_await SyncTokenProgress::store(manager, id, *delta->nextToken, SyncTokenProgress::Writer::syncPass);
            if (!guard)
                co_return;
        }
    }
    qCInfo(lcAccountManager, "Sync OK [%s] %s: %lld new, %lld updated, %lld deleted", qUtf8Printable(privateValue(id)),
           qUtf8Printable(privateValue(label)), qint64(delta->newMessages.size()), qint64(delta->updatedMessages.size()),
           qint64(delta->deletedMessageIDs.size()));
    if (!delta->newMessages.isEmpty())
        startAnalyticsUpdate(manager, id, delta->newMessages.size());

    const QDateTime syncedAt = manager.now();
    manager.recordSyncSuccess(id, syncedAt);
    try {
        co_await store.setLastSyncedAt(id, syncedAt);
    } catch (...) {
    }
    if (!guard)
        co_return;

    if (manager.connectionPool())
        manager.connectionPool()->markIdle(id);
    manager.updateSyncStatus(id, SyncState::idle);
    Q_EMIT manager.syncPassSucceeded(id);
    if (!delta->deletedFolderIDs.isEmpty() || !delta->renamedFolders.isEmpty())
        Q_EMIT manager.serverFoldersChanged(id);
    if (delta->notice)
        Q_EMIT manager.syncNotice(id, *delta->notice);
    co_await manager.announceAccountSynced(id);
    if (!guard)
        co_return;
    BodyFetching::triggerCoordinatedBodyFetch(manager);
    if (delta->hasMore)
        startBackfill(manager, id);
}

orvane::Task<> DeltaSyncPass::persistOlderMail(AccountManager &manager, SyncDelta delta, QString accountID,
                                               std::optional<BackfillPosition> position)
{
    QPointer<AccountManager> guard(&manager);
    const bool any = !delta.newMessages.isEmpty() || !delta.updatedMessages.isEmpty();
    co_await persist(manager, std::move(delta), std::move(accountID), std::move(position));
    // Their bodies follow now, not at the next pass.
    if (guard && any)
        BodyFetching::followNewMail(*guard);
}

void DeltaSyncPass::installBackfillCoordinator(AccountManager &manager)
{
    QPointer<AccountManager> guard(&manager);
    manager.installBackfillCoordinator(
        std::make_shared<BackfillCoordinator>(manager, [guard](SyncDelta delta, QString accountID,
                                                               std::optional<BackfillPosition> position)
                                                           -> orvane::Task<> {
            if (!guard)
                throw CancellationError();
            co_await persistOlderMail(*guard, std::move(delta), std::move(accountID), std::move(position));
        }));
}

} // namespace orvane
