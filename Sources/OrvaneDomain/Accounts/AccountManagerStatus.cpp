#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/App/AppConstants.h"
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
    syncStatuses.modify([&](QHash<QString, AccountSyncStatus> &statuses) {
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
    for (const Account &listed : *accounts) {
        const auto found = syncStatuses->constFind(listed.id);
        if (found == syncStatuses->constEnd())
            continue;
        anySyncing = anySyncing || found->state() == SyncState::syncing;
        if (!firstError && found->error())
            firstError = found->error();
    }
    isAnySyncing = anySyncing;
    lastError = firstError;
}

QString AccountManager::syncTokenKey(const QString &accountID)
{
    return AppConstants::bundleIdentifier() + QStringLiteral(".syncToken.") + accountID;
}

void AccountManager::saveSyncToken(const SyncToken &token, const QString &accountID)
{
    QByteArray data;
    try {
        data = json::encode(token);
    } catch (...) {
        qCCritical(lcAccountManager).noquote()
            << QStringLiteral("Failed to save sync token for %1 — next launch will do full sync: %2")
                   .arg(privateValue(accountID), privateValue(errorDescription(std::current_exception())));
        return;
    }
    keychainOf(m_services).saveStringSync(syncTokenKey(accountID), QString::fromUtf8(data));
}

std::optional<SyncToken> AccountManager::loadSyncToken(const QString &accountID)
{
    const std::optional<QString> text = keychainOf(m_services).loadStringSync(syncTokenKey(accountID));
    if (!text)
        return std::nullopt;
    try {
        return json::decode<SyncToken>(text->toUtf8());
    } catch (...) {
        return std::nullopt;
    }
}

void AccountManager::removeSyncToken(const QString &accountID)
{
    keychainOf(m_services).deleteSync(syncTokenKey(accountID));
}

} // namespace orvane
