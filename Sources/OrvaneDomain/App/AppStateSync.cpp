#include "OrvaneDomain/App/AppState.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/App/AppStateLog.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"
#include "OrvaneDomain/App/SyncReports.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Desktop/DockBadgeCounter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"

#include <QDateTime>

#include <algorithm>
#include <stdexcept>

namespace orvane {

namespace {

// Which caller turns a manager status into the interface's status: the texts
// for a missing error differ, and a disabled account reads differently
// during a run.
enum class Translation { progressive, permanent, singleSync, reconnect };

SyncStatus translate(const AccountSyncStatus &status, Translation use)
{
    switch (status.state()) {
    case SyncState::idle:
        return SyncStatus::succeeded(status.lastSyncedAt().value_or(QDateTime::currentDateTimeUtc()));
    case SyncState::syncing:
        return SyncStatus::syncing(status.progress().value_or(0));
    case SyncState::error:
        if (status.requiresReauth() && use != Translation::singleSync)
            return SyncStatus::authRequired(status.error().value_or(QStringLiteral("Sign in required")));
        switch (use) {
        case Translation::progressive:
            return SyncStatus::failed(status.error().value_or(QStringLiteral("Unknown error")));
        case Translation::reconnect:
            return SyncStatus::failed(status.error().value_or(QStringLiteral("Reconnect failed")));
        default:
            return SyncStatus::failed(status.error().value_or(QStringLiteral("Sync failed")));
        }
    case SyncState::disabled:
        if (use == Translation::progressive)
            return SyncStatus::syncing(status.progress().value_or(0));
        return SyncStatus::idle();
    }
    return SyncStatus::idle();
}

// A run that failed for every account shows its failure in the footer; once
// a later sync of one of those accounts succeeds, from whatever origin, the
// failure no longer holds and the footer counts from that success.
void clearStaleRunFailure(AppState &state, const SyncStatus &accountStatus)
{
    if (accountStatus.kind == SyncStatus::Kind::succeeded && state.globalSyncStatus().kind == SyncStatus::Kind::failed)
        state.setGlobalSyncStatus(SyncStatus::succeeded(accountStatus.at));
}

// The manager keeps an account's last successful pass on its own copy of
// the record; the shared list the settings read must carry it too, or an
// account that syncs reads as never synced until the next start.
void adoptLastSynced(AppState &state, const AccountSyncStatus &status)
{
    const std::optional<QDateTime> &syncedAt = status.lastSyncedAt();
    if (!syncedAt)
        return;
    const QList<Account> &accounts = state.accounts();
    const bool stale = std::any_of(accounts.cbegin(), accounts.cend(), [&](const Account &account) {
        return account.id == status.id() && account.lastSyncedAt != syncedAt;
    });
    if (!stale)
        return;
    state.modifyAccounts([&](QList<Account> &list) {
        for (Account &account : list) {
            if (account.id == status.id())
                account.lastSyncedAt = syncedAt;
        }
    });
}

QList<Account> enabledAccounts(const QList<Account> &accounts)
{
    QList<Account> enabled;
    std::copy_if(accounts.cbegin(), accounts.cend(), std::back_inserter(enabled),
                 [](const Account &account) { return account.isEnabled; });
    return enabled;
}

// What a report does after the statuses: the bundles' catch-up and the
// counts. The pass that reported goes on meanwhile (a first sync reports
// once per stored page and would otherwise wait for both each time).
orvane::Task<> followSyncReport(QPointer<AppState> state, std::weak_ptr<BundleCatchUp> catchUp,
                                std::function<void()> done)
{
    if (!state)
        co_return;
    // Mail a pass stores without announcing it as new (its older pages, the
    // history backfill) gets its bundle now, as new mail does, rather than
    // at the next start, where the bundles would seem to change. Whether a
    // catch-up starts or waits for its interval is settled here, before the
    // report returns.
    if (const std::shared_ptr<BundleCatchUp> bundles = catchUp.lock())
        detach(bundles->request(), QStringLiteral("AppState.reportedBundles"));
    co_await state->refreshUnreadCounts();
    if (state && done)
        done();
}

} // namespace

orvane::Task<> reportRunProgress(QPointer<AppState> state, std::shared_ptr<SyncRun> run, QString accountID,
                                 std::weak_ptr<BundleCatchUp> catchUp)
{
    if (!state)
        co_return;
    if (run->expected.contains(accountID) && !run->seen.contains(accountID)) {
        run->seen.insert(accountID);
        ++run->completed;
    }
    const auto status = state->accountManager().syncStatuses().constFind(accountID);
    if (status != state->accountManager().syncStatuses().cend()) {
        const SyncStatus translated = translate(*status, Translation::progressive);
        state->modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(accountID, translated); });
        adoptLastSynced(*state, *status);
    }
    const double fraction = double(run->completed) / double(std::max<qint64>(run->total, 1));
    state->setGlobalSyncStatus(SyncStatus::syncing(std::min(fraction, 1.0)));
    const qint64 completed = run->completed;
    const qint64 total = run->total;
    detach(followSyncReport(state, std::move(catchUp),
                            [completed, total, accountID] {
                                qCInfo(lcAppState).noquote()
                                    << QStringLiteral("Progressive sync: %1/%2 accounts done (%3)")
                                           .arg(completed)
                                           .arg(total)
                                           .arg(privateValue(accountID));
                            }),
           QStringLiteral("AppState.progressiveSyncReport"));
    co_return;
}

orvane::Task<> reportAccountSynced(QPointer<AppState> state, QString accountID, std::weak_ptr<BundleCatchUp> catchUp)
{
    if (!state)
        co_return;
    const auto status = state->accountManager().syncStatuses().constFind(accountID);
    if (status != state->accountManager().syncStatuses().cend()) {
        const SyncStatus translated = translate(*status, Translation::permanent);
        state->modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(accountID, translated); });
        adoptLastSynced(*state, *status);
        clearStaleRunFailure(*state, translated);
    }
    detach(followSyncReport(state, std::move(catchUp), {}), QStringLiteral("AppState.permanentSyncReport"));
    co_return;
}

orvane::Task<> AppState::syncAllAccounts()
{
    setGlobalSyncStatus(SyncStatus::syncing(0));
    auto run = std::make_shared<SyncRun>();
    for (const Account &account : enabledAccounts(m_parts->roster.accounts()))
        run->expected.insert(account.id);
    run->total = run->expected.size();
    qCInfo(lcAppState).noquote() << QStringLiteral("Starting progressive sync for %1 account(s)").arg(run->total);

    const QPointer<AppState> guard(this);
    m_accountsObserver->run = run;
    co_await m_accountManager->syncAllAccounts();
    if (!guard)
        co_return;
    installPermanentSyncCallback();
    // The reports' count reads follow the passes; the run ends with counts
    // read after its last pass.
    co_await refreshUnreadCounts();
    if (!guard)
        co_return;

    // Only this run's enabled accounts count: a disabled account still
    // showing an old failure must not turn a partly good run into a failure.
    const QList<Account> enabled = enabledAccounts(m_parts->roster.accounts());
    qint64 failed = 0;
    std::optional<QString> firstFailure;
    for (const Account &account : enabled) {
        const auto entry = syncStatusPerAccount().constFind(account.id);
        if (entry == syncStatusPerAccount().cend() || entry->kind != SyncStatus::Kind::failed)
            continue;
        ++failed;
        if (!firstFailure)
            firstFailure = entry->message;
    }
    const qint64 enabledCount = enabled.size();
    if (enabledCount > 0 && failed == enabledCount) {
        setGlobalSyncStatus(SyncStatus::failed(*firstFailure));
        qCCritical(lcAppState).noquote()
            << QStringLiteral("Sync finished — all %1 account(s) failed").arg(enabledCount);
    } else {
        setGlobalSyncStatus(SyncStatus::succeeded(QDateTime::currentDateTimeUtc()));
        qCInfo(lcAppState).noquote()
            << QStringLiteral("Full sync completed — %1/%2 accounts synced").arg(enabledCount - failed).arg(enabledCount);
    }
    if (m_followUpScanHandler)
        detach(m_followUpScanHandler(), QStringLiteral("AppState.followUpScan"));
}

void AppState::installPermanentSyncCallback()
{
    AccountsObserver &observer = *m_accountsObserver;
    observer.run.reset();
    observer.reportsPermanently = true;
}

orvane::Task<> AppState::refreshUnreadCounts()
{
    co_await m_unreadCountReads.request();
}

// --- One account

orvane::Task<> AppState::syncAccount(Account account)
{
    modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(account.id, SyncStatus::syncing(0)); });
    const QPointer<AppState> guard(this);
    co_await m_accountManager->syncAccount(account.id);
    if (!guard)
        co_return;
    const auto status = m_accountManager->syncStatuses().constFind(account.id);
    const SyncStatus translated = status == m_accountManager->syncStatuses().cend()
                                      ? SyncStatus::succeeded(QDateTime::currentDateTimeUtc())
                                      : translate(*status, Translation::singleSync);
    if (status != m_accountManager->syncStatuses().cend())
        adoptLastSynced(*this, *status);
    modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(account.id, translated); });
    clearStaleRunFailure(*this, translated);
    co_await refreshUnreadCounts();
}

orvane::Task<> AppState::reconnectAccount(QString id)
{
    modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(id, SyncStatus::syncing(0)); });
    const QPointer<AppState> guard(this);
    co_await m_accountManager->reconnectAccount(id);
    if (!guard)
        co_return;
    const auto status = m_accountManager->syncStatuses().constFind(id);
    const SyncStatus translated = status == m_accountManager->syncStatuses().cend()
                                      ? SyncStatus::succeeded(QDateTime::currentDateTimeUtc())
                                      : translate(*status, Translation::reconnect);
    if (status != m_accountManager->syncStatuses().cend())
        adoptLastSynced(*this, *status);
    modifySyncStatusPerAccount([&](auto &statuses) { statuses.insert(id, translated); });
    clearStaleRunFailure(*this, translated);
    co_await refreshUnreadCounts();
}

orvane::Task<> AppState::reauthenticateAccount(Account account)
{
    qCInfo(lcAppState).noquote() << QStringLiteral("Re-authenticating %1...").arg(privateValue(account.email));
    // A password account on a Google or Microsoft host keeps that kind, but
    // its secret is its password, which no OAuth sign-in brings back.
    const bool savedWithPassword = account.oauthTokenID == providerRecipes::canonicalPasswordKey(account.id);
    if (savedWithPassword || (account.provider != EmailProvider::gmail && account.provider != EmailProvider::outlook &&
                              account.provider != EmailProvider::outlookGraph)) {
        setTransientError(QStringLiteral("Open Settings > Accounts > ") + account.email +
                          QStringLiteral(" to update your password"));
        co_return;
    }

    const QPointer<AppState> guard(this);
    std::exception_ptr failure;
    try {
        if (!m_reauthenticationCoordinatorFactory)
            throw std::runtime_error("Account sign-in is not available.");
        std::unique_ptr<ReauthenticationCoordinator> coordinator =
            m_reauthenticationCoordinatorFactory(*m_accountManager, m_accountManager->connectionPool());
        if (account.provider == EmailProvider::gmail)
            co_await coordinator->reauthenticateGmail(account.id, account.email, account.oauthTokenID);
        else
            // An account reached over IMAP moves to the Graph provider below,
            // so its new token must carry the Graph scopes.
            co_await coordinator->reauthenticateMicrosoft(account.id, account.email, account.oauthTokenID, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (failure) {
        const QString description = errorDescription(failure);
        qCCritical(lcAppState).noquote() << QStringLiteral("Re-authentication failed for %1: %2")
                                                .arg(privateValue(account.email), privateValue(description));
        setTransientError(QStringLiteral("Sign-in failed for ") + account.email + QStringLiteral(": ") + description);
        co_return;
    }

    if (account.provider == EmailProvider::outlook) {
        try {
            co_await m_database.write([id = account.id](DatabaseConnection &db) {
                db.execute(QStringLiteral("UPDATE accounts SET provider = 'outlook_graph' WHERE id = ?"), {id});
            });
            qCInfo(lcAppState).noquote()
                << QStringLiteral("Upgraded %1 from IMAP to Graph API provider").arg(privateValue(account.email));
        } catch (...) {
            qCCritical(lcAppState).noquote()
                << QStringLiteral("Failed to upgrade provider type: %1").arg(errorDescription(std::current_exception()));
        }
        if (!guard)
            co_return;
    }
    co_await loadAccounts();
    if (!guard)
        co_return;
    m_accountManager->clearNeedsSignIn(account.id);
    co_await m_accountManager->reconnectAccount(account.id, m_parts->roster.accounts());
    if (!guard)
        co_return;
    qCInfo(lcAppState).noquote()
        << QStringLiteral("Re-authentication succeeded for %1").arg(privateValue(account.email));
}

// --- Account loading

orvane::Task<> AppState::loadAccounts()
{
    const QPointer<AppState> guard(this);
    std::optional<QList<Account>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await m_database.read([](DatabaseConnection &db) {
            const std::vector<Account> rows = records::fetchAll<Account>(db);
            return QList<Account>(rows.cbegin(), rows.cend());
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    if (loaded) {
        setAccounts(*loaded);
        qCInfo(lcAppState).noquote() << QStringLiteral("Loaded %1 account(s) from database").arg(m_parts->roster.accounts().size());
    } else {
        const QString description = errorDescription(failure);
        qCCritical(lcAppState).noquote() << QStringLiteral("Failed to load accounts: %1").arg(description);
        setTransientError(description);
        setAccounts({});
    }
    if (m_parts->roster.accounts().isEmpty())
        co_await recoverAccountsFromRegistry();
}

orvane::Task<> AppState::recoverAccountsFromRegistry()
{
    const QList<RecoverableAccount> entries = AccountRegistry::recoverableAccounts();
    if (entries.isEmpty())
        co_return;
    qCCritical(lcAppState).noquote()
        << QStringLiteral("Accounts table is empty but registry has %1 entries — attempting DB recovery")
               .arg(entries.size());
    const QPointer<AppState> guard(this);
    QList<Account> restored;
    for (const RecoverableAccount &entry : entries) {
        const Account account = entry.makeAccount();
        try {
            co_await m_database.write(
                [account](DatabaseConnection &db) { records::insert(db, account); });
            restored.append(account);
            qCInfo(lcAppState).noquote() << QStringLiteral("Recovered account %1 (id: %2)")
                                                .arg(privateValue(account.email), privateValue(account.id));
        } catch (...) {
            qCCritical(lcAppState).noquote()
                << QStringLiteral("Failed to recover account %1: %2")
                       .arg(privateValue(entry.email), errorDescription(std::current_exception()));
        }
        if (!guard)
            co_return;
    }
    if (restored.isEmpty())
        co_return;
    std::stable_sort(restored.begin(), restored.end(),
                     [](const Account &a, const Account &b) { return a.sortOrder < b.sortOrder; });
    setAccounts(restored);
    qCInfo(lcAppState).noquote()
        << QStringLiteral("Account recovery complete — restored %1 account(s)").arg(restored.size());
}

} // namespace orvane
