/*
 * Sets up and winds down an AccountManager for tests that run on a manual clock. The fake engine
 * is adopted directly, so the provider factory is not needed to get it in place.
 */
#include "ProcessStores.h"
#include "ManagerFixture.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Mail/MailProviderError.h"

#include "TestWaits.h"

namespace orvane::test {

ManagerOverFakeEngine managerOverFakeEngine(const Account &account)
{
    ManagerOverFakeEngine made;
    made.clock = std::make_shared<net::ManualContinuousClock>();
    AccountManager::Services services;
    services.clock = made.clock;
    // With no co_ keyword the lambda is a plain function, so it throws at the call itself and not
    // from an awaited task.
    services.createProvider = [](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
        throw MailProviderError::notConnected();
    };
    made.manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                    nullptr, services);
    installSyncEngines(*made.manager);
    made.manager->replaceAccounts(QList<Account>{account});
    made.provider = std::make_shared<FakeMailProvider>(account.id);
    made.manager->adoptProvider(account.id, made.provider);
    return made;
}

void stopBackgroundWork(AccountManager &manager, net::ManualContinuousClock &clock)
{
    for (const AccountTaskHandle &task : manager.bodyFetchTasks())
        task.cancel();
    if (manager.coordinatorTask().has_value())
        manager.coordinatorTask().value().cancel();
    QTRY_VERIFY(manager.bodyFetchTasks().isEmpty() && !manager.coordinatorTask().has_value());
    // Every poll advances the clock by a second, since a refresh sleeping on it would otherwise
    // never wake; the wait ends with no sleeper and no pending refresh.
    QTRY_VERIFY([&] {
        clock.advance(std::chrono::seconds(1));
        return clock.sleeperCount() == 0 && manager.pendingUIRefreshTasks().isEmpty();
    }());
}

} // namespace orvane::test
