#pragma once

#include "FakeMailProvider.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <memory>

namespace orvane::test {

// An account manager on the test clock holding one account whose engine is
// scripted; a connect it starts finds no engine to build.
struct ManagerOverFakeEngine {
    std::shared_ptr<net::ManualContinuousClock> clock;
    std::unique_ptr<AccountManager> manager;
    std::shared_ptr<FakeMailProvider> provider;
};
ManagerOverFakeEngine managerOverFakeEngine(const Account &account);

// Ends what the manager left running (body fetches, refreshes waiting on the
// test clock, including a delayed refresh whose entry an immediate one
// removed) before it goes.
void stopBackgroundWork(AccountManager &manager, net::ManualContinuousClock &clock);

} // namespace orvane::test
