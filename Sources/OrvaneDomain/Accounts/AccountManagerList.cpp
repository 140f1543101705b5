#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerError.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Repository/AccountStore.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include <algorithm>

namespace orvane {

namespace {

void sortBySortOrder(QList<Account> &list)
{
    std::stable_sort(list.begin(), list.end(), [](const Account &a, const Account &b) { return a.sortOrder < b.sortOrder; });
}

orvane::Task<> connectAdded(QPointer<AccountManager> manager, Account account)
{
    if (manager)
        co_await manager->connectAccount(std::move(account));
}

} // namespace

orvane::Task<> AccountManager::addAccount(Account added)
{
    const int limit = AppConstants::Limits::maxAccountsSupported;
    if (m_accounts->size() >= limit)
        throw AccountManagerError::maxAccountsReached(limit);
    for (const Account &entry : *m_accounts) {
        if (entry.id == added.id)
            throw AccountManagerError::accountAlreadyExists(added.email);
    }
    added.sortOrder = m_accounts->size();
    m_accounts.modify([&](QList<Account> &list) {
        list.append(added);
        sortBySortOrder(list);
    });
    if (added.isEnabled)
        detach(connectAdded(QPointer<AccountManager>(this), added), QStringLiteral("AccountManager.addAccount"));
    qCInfo(lcAccountManager).noquote() << QStringLiteral("Added account %1").arg(privateValue(added.email));
    SecurityAuditLog &audit = m_services.auditLog ? *m_services.auditLog : SecurityAuditLog::shared();
    audit.log(SecurityAuditLog::EventType::accountAdded, QStringLiteral("Account added: ") + added.email, added.id);
    co_return;
}

orvane::Task<> AccountManager::removeAccount(const QString &accountID)
{
    const QString id = accountID;
    const std::optional<Account> removed = account(id);
    if (!removed)
        throw AccountManagerError::accountNotFound(id);
    QPointer<AccountManager> guard(this);

    if (m_backfillTasks->contains(id))
        m_backfillTasks.take(id).cancel();
    m_bodyFetches.cancelHistoryFetch(id);
    cancelConnectChain(id);
    stopIdleForAccount(id);
    if (std::shared_ptr<MailProvider> provider = m_providers->value(id)) {
        co_await disconnectLoggingFailure(provider, QStringLiteral("Disconnect failed during removal of %1: %2"), id);
        if (!guard)
            co_return;
        co_await m_connectionPool->unregister(id);
        if (!guard)
            co_return;
        m_providers.remove(id);
    }
    // Looked up again: the list may have changed while we waited. A second
    // removal that finished meanwhile leaves nothing more to do.
    const bool stillListed = account(id).has_value();
    if (!stillListed)
        co_return;
    m_accounts.modify([&](QList<Account> &list) {
        list.removeIf([&](const Account &entry) { return entry.id == id; });
    });
    m_syncStatuses.remove(id);
    recomputeSyncSummary();
    // Started here, awaited last: the rest of the removal happens on this
    // turn of the loop, as it did before the store was asked.
    orvane::Task<> forgetToken = discardSyncToken(id);
    m_unconnectable.remove(id);
    if (m_services.removeFromRegistry)
        m_services.removeFromRegistry(id);
    qCInfo(lcAccountManager).noquote() << QStringLiteral("Removed account %1").arg(privateValue(removed->email));
    SecurityAuditLog &audit = m_services.auditLog ? *m_services.auditLog : SecurityAuditLog::shared();
    audit.log(SecurityAuditLog::EventType::accountRemoved, QStringLiteral("Account removed: ") + removed->email, id);
    co_await forgetToken;
}

orvane::Task<> AccountManager::updateAccount(Account updated)
{
    bool wasEnabled = false;
    bool found = false;
    m_accounts.modify([&](QList<Account> &list) {
        for (Account &entry : list) {
            if (entry.id == updated.id) {
                wasEnabled = entry.isEnabled;
                entry = updated;
                found = true;
                return;
            }
        }
    });
    if (!found)
        throw AccountManagerError::accountNotFound(updated.id);
    if (updated.isEnabled && !wasEnabled)
        co_await connectAccount(updated);
    else if (!updated.isEnabled && wasEnabled)
        co_await disconnectAccount(updated.id);
}

void AccountManager::reorderAccounts(const QStringList &ids)
{
    m_accounts.modify([&](QList<Account> &list) {
        for (qsizetype position = 0; position < ids.size(); ++position) {
            for (Account &entry : list) {
                if (entry.id == ids[position])
                    entry.sortOrder = position;
            }
        }
        sortBySortOrder(list);
    });
}

orvane::Task<QList<SendIdentity>> AccountManager::identities(QString accountID)
{
    co_return co_await AccountStore(m_database).identities(std::move(accountID));
}

} // namespace orvane
