#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

void AccountManager::replaceAccounts(QList<Account> accounts) { m_accounts = std::move(accounts); }

void AccountManager::recordSyncSuccess(const QString &accountID, const QDateTime &syncedAt)
{
    m_accounts.modify([&](QList<Account> &list) {
        for (Account &entry : list) {
            if (entry.id == accountID) {
                entry.lastSyncedAt = syncedAt;
                entry.syncState = SyncState::idle;
                break;
            }
        }
    });
}

void AccountManager::recordSyncFailure(const QString &accountID, const QString &description)
{
    m_lastError = description;
    m_accounts.modify([&](QList<Account> &list) {
        for (Account &entry : list) {
            if (entry.id == accountID) {
                entry.syncState = SyncState::error;
                break;
            }
        }
    });
    updateSyncStatus(accountID, SyncState::error, std::nullopt, description);
}

void AccountManager::holdPushTask(const QString &accountID, AccountTaskHandle task)
{
    m_idleTasks.insert(accountID, std::move(task));
}

void AccountManager::markNeedsSignIn(const QString &accountID) { m_accountsNeedingAuth.insert(accountID); }

void AccountManager::clearNeedsSignIn(const QString &accountID) { m_accountsNeedingAuth.remove(accountID); }

void AccountManager::adoptProvider(const QString &accountID, std::shared_ptr<MailProvider> provider)
{
    shareBodyFetchScheduler(provider);
    m_providers.insert(accountID, std::move(provider));
}

void AccountManager::forgetProvider(const QString &accountID) { m_providers.remove(accountID); }

void AccountManager::rememberSyncToken(const QString &accountID, SyncToken token)
{
    m_syncTokens.insert(accountID, std::move(token));
}

orvane::Task<> AccountManager::discardSyncToken(QString accountID)
{
    m_syncTokens.remove(accountID);
    // Started first: the removal is counted on this turn.
    orvane::Task<> removal = removeSyncToken(accountID);
    // A position outlives its token only to name mail that may be gone now.
    DatabaseManager &database = m_database;
    try {
        co_await database.write([accountID](DatabaseConnection &db) { BackfillPositions::forget(db, accountID); });
    } catch (const DatabaseError &error) {
        if (error.errorCase() != DatabaseError::Case::databaseNotInitialized)
            qCWarning(lcAccountManager).noquote()
                << QStringLiteral("Failed to forget the backfill positions of %1: %2")
                       .arg(privateValue(accountID), error.description());
    } catch (...) {
        qCWarning(lcAccountManager).noquote() << QStringLiteral("Failed to forget the backfill positions of %1: %2")
                                                     .arg(privateValue(accountID),
                                                          privateValue(errorDescription(std::current_exception())));
    }
    co_await removal;
}

void AccountManager::replaceAnalyticsUpdate(AccountTaskHandle task)
{
    if (m_analyticsUpdateTask->has_value())
        m_analyticsUpdateTask->value().cancel();
    m_analyticsUpdateTask = std::move(task);
}

void AccountManager::installBackfillCoordinator(std::shared_ptr<BackfillCoordinator> coordinator)
{
    m_backfillCoordinator = std::move(coordinator);
}

void AccountManager::setBackfillTask(const QString &accountID, AccountTaskHandle task)
{
    m_backfillTasks.insert(accountID, std::move(task));
}

void AccountManager::cancelBackfill(const QString &accountID)
{
    if (m_backfillTasks->contains(accountID))
        m_backfillTasks.take(accountID).cancel();
}

void AccountManager::clearBackfillTask(const QString &accountID, const AccountTaskHandle &own)
{
    if (m_backfillTasks->value(accountID) == own)
        m_backfillTasks.remove(accountID);
}

} // namespace orvane
