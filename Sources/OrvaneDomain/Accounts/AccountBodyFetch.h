#pragma once

namespace orvane {

class AccountManager;

// Fills in the message bodies the sync passes leave empty; installed into the
// manager by its owner, beside the sync pass.
class AccountBodyFetch {
public:
    virtual ~AccountBodyFetch() = default;
    // Starts a fetch of the bodies still missing across the enabled
    // accounts, in place of any such fetch under way; returns at once.
    virtual void catchUp(AccountManager &manager) = 0;
};

} // namespace orvane
