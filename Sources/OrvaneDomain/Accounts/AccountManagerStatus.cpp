#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Security/KeychainManager.h"

namespace orvane {

namespace {
KeychainManager &keychainOf(const AccountManagerServices &services)
{
    return services.keychain ? *services.keychain : KeychainManager::shared();
}
} // namespace

void AccountManager::updateSyncStatus(const QString &id, SyncState state, std::optional<double> progress,
                                      std::optional<QString> error, bool requiresReauth)
{
    const std::optional<Account> entry = account(id);
    if (!entry)
        return;
    m_syncStatuses.modify([&](QHash<QString, AccountSyncStatus> &statuses) {
        statuses.insert(id, AccountSyncStatus(entry->id, entry->email, entry->provider, state, entry->lastSyncedAt,
                                              std::move(error), progress, requiresReauth));
    });
    recomputeSyncSummary();
}

void AccountManager::recomputeSyncSummary()
{
    bool anySyncing = false;
    std::optional<QString> firstError;
    // In account order, so "the first error" is the same on every run.
    for (const Account &listed : *m_accounts) {
        const auto found = m_syncStatuses->constFind(listed.id);
        if (found == m_syncStatuses->constEnd())
            continue;
        anySyncing = anySyncing || found->state() == SyncState::syncing;
        if (!firstError && found->error())
            firstError = found->error();
    }
    m_isAnySyncing = anySyncing;
    m_lastError = firstError;
}

QString AccountManager::syncTokenKey(const QString &accountID)
{
    return AppConstants::bundleIdentifier() + QStringLiteral(".syncToken.") + accountID;
}

namespace {

std::optional<SyncToken> decodeToken(const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    try {
        return json::decode<SyncToken>(*data);
    } catch (...) {
        return std::nullopt;
    }
}

void logSaveFailure(const QString &accountID, std::exception_ptr failure)
{
    qCCritical(lcAccountManager).noquote()
        << QStringLiteral("Failed to save sync token for %1 — next launch will do full sync: %2")
               .arg(privateValue(accountID), privateValue(errorDescription(failure)));
}

} // namespace

orvane::Task<> AccountManager::saveSyncToken(SyncToken token, QString accountID)
{
    co_await updateSyncToken(std::move(accountID), [token](std::optional<SyncToken>) { return token; });
}

orvane::Task<std::optional<SyncToken>> AccountManager::loadSyncToken(QString accountID)
{
    try {
        co_return decodeToken(co_await keychainOf(m_services).load(syncTokenKey(accountID)));
    } catch (...) {
        co_return std::nullopt;
    }
}

orvane::Task<> AccountManager::removeSyncToken(QString accountID)
{
    // Counted before the wait: a writer that resumes after this call must
    // see it, whichever of the two the store serves first.
    ++m_syncTokenRemovals[accountID];
    try {
        co_await keychainOf(m_services).deleteItem(syncTokenKey(accountID));
    } catch (...) {
        qCCritical(lcAccountManager).noquote() << QStringLiteral("Failed to remove sync token for %1: %2")
                                                      .arg(privateValue(accountID),
                                                           privateValue(errorDescription(std::current_exception())));
    }
}

orvane::Task<std::optional<SyncToken>> AccountManager::updateSyncToken(QString accountID, SyncTokenChange change)
{
    // What `change` answered, kept even when the write after it fails.
    auto answered = std::make_shared<std::optional<SyncToken>>();
    KeychainManager::ItemChange bytes = [change, answered](std::optional<QByteArray> stored) -> std::optional<QByteArray> {
        const std::optional<SyncToken> current = decodeToken(stored);
        *answered = change(current);
        // A pass that changed nothing leaves the stored token as it is: one
        // pass a new message would otherwise rewrite the secret store each
        // time.
        if (!*answered || (current && current->value == (*answered)->value))
            return std::nullopt;
        return json::encode(**answered);
    };
    try {
        co_await keychainOf(m_services).update(syncTokenKey(accountID), std::move(bytes));
    } catch (...) {
        logSaveFailure(accountID, std::current_exception());
    }
    co_return *answered;
}

bool AccountManager::isSyncTokenWriteDue(const QString &accountID) const
{
    // A stopped manager holds nothing back: nobody would write it later.
    if (m_isShutDown)
        return true;
    const auto found = m_syncTokenWrites.constFind(accountID);
    return found == m_syncTokenWrites.cend() || !found->lastAt || found->writing ||
           m_services.clock->now() - *found->lastAt >= syncTokenWriteInterval;
}

void AccountManager::noteSyncTokenWritten(const QString &accountID)
{
    // What is written is what memory holds (the writers put their merge
    // into both): nothing is held back any more.
    SyncTokenWrites &entry = m_syncTokenWrites[accountID];
    entry.lastAt = m_services.clock->now();
    if (entry.heldBack)
        std::exchange(entry.heldBack, std::nullopt)->cancel();
}

void AccountManager::holdBackSyncTokenWrite(const QString &accountID, SyncTokenWrite write)
{
    SyncTokenWrites &entry = m_syncTokenWrites[accountID];
    entry.write = write;
    if (entry.heldBack)
        return;
    const CancellationToken token;
    entry.heldBack = token;
    const net::ContinuousClock::Instant due =
        entry.lastAt ? *entry.lastAt + syncTokenWriteInterval : m_services.clock->now();
    detach(writeSyncTokenLater(QPointer<AccountManager>(this), accountID, m_services.clock,
                               due - m_services.clock->now(), token),
           QStringLiteral("AccountManager.heldBackSyncToken"));
}

orvane::Task<> AccountManager::writeSyncTokenLater(QPointer<AccountManager> manager, QString accountID,
                                                   std::shared_ptr<net::ContinuousClock> clock,
                                                   net::ContinuousClock::Duration wait, CancellationToken token)
{
    try {
        co_await clock->sleep(wait, token);
    } catch (const CancellationError &) {
        co_return;
    }
    if (manager)
        co_await manager->writeHeldBackSyncToken(accountID);
}

orvane::Task<> AccountManager::writeHeldBackSyncToken(QString accountID)
{
    const auto found = m_syncTokenWrites.find(accountID);
    if (found == m_syncTokenWrites.end() || !found->heldBack || !found->write)
        co_return;
    std::exchange(found->heldBack, std::nullopt)->cancel();
    // Discarded meanwhile: nothing is to be written.
    if (!m_syncTokens->contains(accountID))
        co_return;
    QPointer<AccountManager> guard(this);
    found->writing = true;
    co_await found->write(*this, accountID, m_syncTokens->value(accountID));
    if (guard)
        guard->m_syncTokenWrites[accountID].writing = false;
}

orvane::Task<> AccountManager::writeHeldBackSyncTokens()
{
    QPointer<AccountManager> guard(this);
    QStringList accounts;
    for (auto it = m_syncTokenWrites.cbegin(); it != m_syncTokenWrites.cend(); ++it) {
        if (it->heldBack)
            accounts.append(it.key());
    }
    for (const QString &accountID : accounts) {
        co_await writeHeldBackSyncToken(accountID);
        if (!guard)
            co_return;
    }
}

} // namespace orvane
