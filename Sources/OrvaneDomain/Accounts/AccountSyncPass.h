#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {
class AccountManager;
// One sync pass of one account; installed into the manager by its owner.
class AccountSyncPass {
public:
    virtual ~AccountSyncPass() = default;
    virtual Task<void> syncAccount(AccountManager& manager, QString accountID) = 0;
};
}
