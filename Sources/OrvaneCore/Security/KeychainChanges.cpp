#include "OrvaneCore/Security/KeychainChanges.h"

namespace orvane {

KeychainChanges &KeychainChanges::shared()
{
    // Never destroyed: a write still running on the store's thread at exit
    // may announce itself after the statics are gone.
    static KeychainChanges *instance = new KeychainChanges();
    return *instance;
}

} // namespace orvane
