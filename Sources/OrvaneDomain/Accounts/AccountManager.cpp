#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

namespace orvane {

QString AccountManager::authenticationExpiredText()
{
    return QStringLiteral("Authentication expired — tap to sign in again");
}

QString AccountManager::checkFrequencyKey() { return QStringLiteral("general.checkFrequency"); }

AccountManager::AccountManager(std::shared_ptr<ConnectionPool> pool, Services services, QObject *parent)
    : QObject(parent), connectionPool(pool ? std::move(pool) : ConnectionPool::create()), logger(lcAccountManager()),
      m_services(std::move(services))
{
    if (!m_services.clock)
        m_services.clock = net::ContinuousClock::system();
    if (!m_services.dates)
        m_services.dates = std::shared_ptr<const DateProvider>(&SystemDateProvider::shared(), [](const DateProvider *) {});
    wireObservers();
    // The standard pass; an owner or a test may install another.
    m_syncPass = std::make_unique<DeltaSyncPass>();
}

AccountManager::~AccountManager() = default;

void AccountManager::wireObservers()
{
    const auto track = [this](auto &field, const QString &name, void (AccountManager::*signal)()) {
        field.setOnChange([this, name, signal]() {
            if (signal)
                Q_EMIT(this->*signal)();
            Q_EMIT trackedFieldChanged(name);
        });
    };
    track(accounts, QStringLiteral("accounts"), &AccountManager::accountsChanged);
    track(syncStatuses, QStringLiteral("syncStatuses"), &AccountManager::syncStatusesChanged);
    track(accountsNeedingAuth, QStringLiteral("accountsNeedingAuth"), &AccountManager::accountsNeedingAuthChanged);
    track(providers, QStringLiteral("providers"), &AccountManager::providersChanged);
    track(syncTokens, QStringLiteral("syncTokens"), &AccountManager::syncTokensChanged);
    track(idleTasks, QStringLiteral("idleTasks"), nullptr);
    track(periodicSyncTask, QStringLiteral("periodicSyncTask"), nullptr);
    track(lastPeriodicSyncAt, QStringLiteral("lastPeriodicSyncAt"), nullptr);
    track(syncWakeupStream, QStringLiteral("syncWakeupStream"), nullptr);
    track(syncWakeup, QStringLiteral("syncWakeup"), nullptr);
    track(syncCoordinator, QStringLiteral("syncCoordinator"), &AccountManager::syncCoordinatorChanged);
    track(syncInFlight, QStringLiteral("syncInFlight"), &AccountManager::syncInFlightChanged);
    track(bodyFetchTasks, QStringLiteral("bodyFetchTasks"), nullptr);
    track(coordinatorTask, QStringLiteral("coordinatorTask"), nullptr);
    track(backfillTasks, QStringLiteral("backfillTasks"), nullptr);
    track(analyticsUpdateTask, QStringLiteral("analyticsUpdateTask"), nullptr);
    track(bodyFetchesInFlight, QStringLiteral("bodyFetchesInFlight"), nullptr);
    track(bodyFetchInFlightPollAttempts, QStringLiteral("bodyFetchInFlightPollAttempts"), nullptr);
    track(bodyFetchInFlightPollInterval, QStringLiteral("bodyFetchInFlightPollInterval"), nullptr);
    track(priorityBodyFetchIDs, QStringLiteral("priorityBodyFetchIDs"), &AccountManager::priorityBodyFetchIDsChanged);
    track(lastUIRefreshAt, QStringLiteral("lastUIRefreshAt"), nullptr);
    track(pendingUIRefreshTasks, QStringLiteral("pendingUIRefreshTasks"), nullptr);
    track(isAnySyncing, QStringLiteral("isAnySyncing"), &AccountManager::isAnySyncingChanged);
    track(lastError, QStringLiteral("lastError"), &AccountManager::lastErrorChanged);
}

QDateTime AccountManager::now() const { return m_services.dates->now(); }

std::optional<Account> AccountManager::account(const QString &id) const
{
    for (const Account &entry : *accounts) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

// ---- Hooks ---------------------------------------------------------------

orvane::Task<> AccountManager::callPostSyncHandler(QString accountID, QList<MessageEnvelope> envelopes)
{
    const PostSyncHandler hook = postSyncHandler;
    if (hook)
        co_await hook(std::move(accountID), std::move(envelopes));
}

orvane::Task<> AccountManager::callOnAccountSynced(QString accountID)
{
    const AccountSyncedHandler hook = onAccountSynced;
    if (hook)
        co_await hook(std::move(accountID));
}

orvane::Task<> AccountManager::callOnBodyFetched(QString messageID, QString accountID, MessageBody body)
{
    const BodyFetchedHandler hook = onBodyFetched;
    if (hook)
        co_await hook(std::move(messageID), std::move(accountID), std::move(body));
}

orvane::Task<QHash<QString, int>> AccountManager::askUnreadCounts()
{
    const UnreadCountProvider hook = unreadCountProvider;
    if (!hook)
        co_return QHash<QString, int>();
    co_return co_await hook();
}

orvane::Task<std::optional<QString>> AccountManager::askCurrentViewedAccount()
{
    const CurrentViewedAccountProvider hook = currentViewedAccountProvider;
    if (!hook)
        co_return std::nullopt;
    co_return co_await hook();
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
    priorityBodyFetchIDs = QSet<QString>(ids.begin(), ids.end());
}

// ---- The sync pass -------------------------------------------------------

void AccountManager::setSyncPass(std::unique_ptr<AccountSyncPass> pass) { m_syncPass = std::move(pass); }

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
}

} // namespace orvane
