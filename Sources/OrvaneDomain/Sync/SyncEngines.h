#pragma once

namespace orvane {

class AccountManager;

// Installs the engines a program's account manager runs its accounts' sync
// with: the delta sync pass and the body fetching behind it. The backfill
// coordinator is installed apart (DeltaSyncPass::installBackfillCoordinator).
void installSyncEngines(AccountManager &manager);

} // namespace orvane
