#pragma once

#include "OrvaneCore/Security/KeychainManager.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <memory>

namespace orvane::test {

// The Secret Service installed as the secret store for one scope, on a fresh
// connection to the session bus of the moment (a test's private bus); the
// store installed before comes back afterwards. The test switch must be off
// (ORVANE_TESTING=0) for the keychain to use it.
class SecretServiceScope {
public:
    SecretServiceScope() : m_previous(KeychainManager::installedSecretStore())
    {
        platform::SecretServiceStore::disconnectForTesting();
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
    }
    ~SecretServiceScope()
    {
        KeychainManager::installSecretStore(m_previous);
        platform::SecretServiceStore::disconnectForTesting();
    }
    SecretServiceScope(const SecretServiceScope &) = delete;
    SecretServiceScope &operator=(const SecretServiceScope &) = delete;

private:
    std::shared_ptr<SecretStore> m_previous;
};

} // namespace orvane::test
