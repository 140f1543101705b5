#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Accounts/ListRefresh.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

namespace orvane {

QString AccountManager::authenticationExpiredText()
{
    return QStringLiteral("Authentication expired — tap to sign in again");
}

QString AccountManager::checkFrequencyKey() { return prefkeys::generalCheckFrequency; }

AccountManager::AccountManager(DatabaseManager &database, MessageChanges &changes,
                               std::shared_ptr<ConnectionPool> pool, Services services, QObject *parent)
    : QObject(parent), m_database(database), m_changes(changes), m_services(std::move(services)),
      m_connectionPool(pool ? std::move(pool) : ConnectionPool::create())
{
    if (!m_services.clock)
        m_services.clock = net::ContinuousClock::system();
    if (!m_services.dates)
        m_services.dates = std::shared_ptr<const DateProvider>(&SystemDateProvider::shared(), [](const DateProvider *) {});
    if (!m_services.bodyFetchScheduler)
        m_services.bodyFetchScheduler = std::make_shared<imap::IMAPBodyFetchScheduler>();
    m_listRefresh = std::make_unique<ListRefresh>(*this);
    wireObservers();
}

AccountManager::~AccountManager()
{
    // A held-back token's wait would otherwise outlive the manager.
    for (const SyncTokenWrites &writes : std::as_const(m_syncTokenWrites)) {
        if (writes.heldBack)
            writes.heldBack->cancel();
    }
}

void AccountManager::shareBodyFetchScheduler(const std::shared_ptr<MailProvider> &provider) const
{
    if (const auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(provider))
        engine->setScheduler(m_services.bodyFetchScheduler);
}

void AccountManager::wireObservers()
{
    const auto track = [this](auto &field, const QString &name, void (AccountManager::*signal)()) {
        field.setOnChange([this, name, signal]() {
            if (signal)
                Q_EMIT(this->*signal)();
            Q_EMIT trackedFieldChanged(name);
        });
    };
    track(m_accounts, QStringLiteral("accounts"), &AccountManager::accountsChanged);
    track(m_syncStatuses, QStringLiteral("syncStatuses"), &AccountManager::syncStatusesChanged);
    track(m_accountsNeedingAuth, QStringLiteral("accountsNeedingAuth"), &AccountManager::accountsNeedingAuthChanged);
    track(m_providers, QStringLiteral("providers"), &AccountManager::providersChanged);
    track(m_syncTokens, QStringLiteral("syncTokens"), &AccountManager::syncTokensChanged);
    track(m_idleTasks, QStringLiteral("idleTasks"), nullptr);
    track(m_periodicSyncTask, QStringLiteral("periodicSyncTask"), nullptr);
    track(m_lastPeriodicSyncAt, QStringLiteral("lastPeriodicSyncAt"), nullptr);
    track(m_syncWakeupStream, QStringLiteral("syncWakeupStream"), nullptr);
    track(m_syncWakeup, QStringLiteral("syncWakeup"), nullptr);
    track(m_syncCoordinator, QStringLiteral("syncCoordinator"), &AccountManager::syncCoordinatorChanged);
    track(m_backfillTasks, QStringLiteral("backfillTasks"), nullptr);
    track(m_analyticsUpdateTask, QStringLiteral("analyticsUpdateTask"), nullptr);
    track(m_isAnySyncing, QStringLiteral("isAnySyncing"), &AccountManager::isAnySyncingChanged);
    track(m_lastError, QStringLiteral("lastError"), &AccountManager::lastErrorChanged);
    m_listRefresh->setOnChange([this](const QString &field) { Q_EMIT trackedFieldChanged(field); });
    m_bodyFetches.setOnChange([this](const QString &field) {
        if (field == QLatin1String("priorityBodyFetchIDs"))
            Q_EMIT priorityBodyFetchIDsChanged();
        Q_EMIT trackedFieldChanged(field);
    });
}

const QHash<QString, net::ContinuousClock::Instant> &AccountManager::lastUIRefreshAt() const
{
    return m_listRefresh->lastRefreshAt();
}

const QHash<QString, AccountTaskHandle> &AccountManager::pendingUIRefreshTasks() const
{
    return m_listRefresh->pending();
}

QDateTime AccountManager::now() const { return m_services.dates->now(); }

std::optional<Account> AccountManager::account(const QString &id) const
{
    for (const Account &entry : *m_accounts) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

// ---- Observers -----------------------------------------------------------

void AccountManager::addObserver(std::shared_ptr<AccountManagerObserver> observer)
{
    if (observer && !m_observers.contains(observer))
        m_observers.append(std::move(observer));
}

// Each call below works on its own copy of the list: the manager may be gone
// by the time an observer returns.

orvane::Task<> AccountManager::announceNewMessages(QString accountID, QList<MessageEnvelope> envelopes)
{
    const QList<std::shared_ptr<AccountManagerObserver>> observers = m_observers;
    for (const std::shared_ptr<AccountManagerObserver> &observer : observers)
        co_await observer->newMessagesSynced(accountID, envelopes);
}

orvane::Task<> AccountManager::announceAccountSynced(QString accountID)
{
    const QList<std::shared_ptr<AccountManagerObserver>> observers = m_observers;
    for (const std::shared_ptr<AccountManagerObserver> &observer : observers)
        co_await observer->accountSynced(accountID);
}

orvane::Task<> AccountManager::announceBodyFetched(QString messageID, QString accountID, MessageBody body)
{
    const QList<std::shared_ptr<AccountManagerObserver>> observers = m_observers;
    for (const std::shared_ptr<AccountManagerObserver> &observer : observers)
        co_await observer->bodyFetched(messageID, accountID, body);
}

orvane::Task<QHash<QString, int>> AccountManager::askUnreadCounts()
{
    const QList<std::shared_ptr<AccountManagerObserver>> observers = m_observers;
    QHash<QString, int> counts;
    for (const std::shared_ptr<AccountManagerObserver> &observer : observers) {
        const QHash<QString, int> answer = co_await observer->unreadCounts();
        for (auto it = answer.cbegin(); it != answer.cend(); ++it) {
            if (!counts.contains(it.key()))
                counts.insert(it.key(), it.value());
        }
    }
    co_return counts;
}

orvane::Task<std::optional<QString>> AccountManager::askCurrentViewedAccount()
{
    const QList<std::shared_ptr<AccountManagerObserver>> observers = m_observers;
    for (const std::shared_ptr<AccountManagerObserver> &observer : observers) {
        if (std::optional<QString> viewed = co_await observer->currentViewedAccount())
            co_return viewed;
    }
    co_return std::nullopt;
}

// ---- Classification and priorities ---------------------------------------

bool AccountManager::isAuthenticationFailure(const std::exception &error)
{
    if (const auto *mail = dynamic_cast<const MailProviderError *>(&error)) {
        switch (mail->kind()) {
        case MailProviderError::Kind::tokenRefreshRejected:
        case MailProviderError::Kind::authenticationRequired:
        case MailProviderError::Kind::tokenExpired:
            return true;
        default:
            return false;
        }
    }
    if (const auto *keychain = dynamic_cast<const KeychainError *>(&error)) {
        return keychain->errorCase() == KeychainError::Case::itemNotFound ||
               keychain->errorCase() == KeychainError::Case::aclInvalidated;
    }
    return false;
}

bool AccountManager::isAuthenticationFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return isAuthenticationFailure(caught);
    } catch (...) {
        return false;
    }
}

void AccountManager::setVisibleMessageIDs(const QStringList &ids)
{
    m_bodyFetches.setPriorityIDs(ids);
}

// ---- The sync pass -------------------------------------------------------

void AccountManager::setSyncPass(std::unique_ptr<AccountSyncPass> pass)
{
    m_syncPass = std::move(pass);
    if (m_syncPass) {
        // The pass's set reads as the manager's tracked field.
        m_syncPass->setOnInFlightChange([this]() {
            Q_EMIT syncInFlightChanged();
            Q_EMIT trackedFieldChanged(QStringLiteral("syncInFlight"));
        });
    }
}

const QSet<QString> &AccountManager::syncInFlight() const
{
    static const QSet<QString> none;
    return m_syncPass ? m_syncPass->inFlight() : none;
}

void AccountManager::setBodyFetch(std::unique_ptr<AccountBodyFetch> fetch) { m_bodyFetch = std::move(fetch); }

orvane::Task<> AccountManager::syncAccount(const QString &accountID)
{
    const QString id = accountID;
    QPointer<AccountManager> guard(this);
    if (!m_syncPass) {
        qCWarning(lcAccountManager).noquote()
            << QStringLiteral("No sync pass installed — not syncing %1").arg(privateValue(id));
        co_return;
    }
    try {
        co_await m_syncPass->syncAccount(*this, id);
    } catch (...) {
        if (guard) {
            qCCritical(lcAccountManager).noquote() << QStringLiteral("Sync pass for %1 failed: %2")
                                                          .arg(privateValue(id), errorDescription(std::current_exception()));
        }
    }
    if (guard && m_services.clock)
        m_lastPassEndedAt.insert(id, m_services.clock->now());
}

} // namespace orvane
