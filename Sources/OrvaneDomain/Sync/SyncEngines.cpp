#include "OrvaneDomain/Sync/SyncEngines.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"

namespace orvane {

void installSyncEngines(AccountManager &manager)
{
    manager.setSyncPass(std::make_unique<DeltaSyncPass>());
    manager.setBodyFetch(std::make_unique<BodyFetching>());
}

} // namespace orvane
