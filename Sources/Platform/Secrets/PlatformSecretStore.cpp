/*
 * Picks the secret store from an environment variable and hands it to KeychainManager. An unset
 * variable selects the Secret Service without any message, while an unrecognized value gets a
 * warning first.
 */
#include "Platform/Secrets/PlatformSecretStore.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "Platform/Secrets/FileSecretStore.h"
#include "Platform/Secrets/SecretServiceStore.h"

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcSecretChoice, "SecretStore")

std::shared_ptr<SecretStore> makeSecretStore()
{
    const QString choice = qEnvironmentVariable("ORVANE_SECRET_STORE");
    if (choice == QLatin1String("file")) {
        // With no path for the file, control leaves this branch and reaches the Secret Service
        // return at the end.
        if (auto path = FileSecretStore::defaultPath())
            return std::make_shared<FileSecretStore>(*path);
        qCCritical(lcSecretChoice, "ORVANE_SECRET_STORE=file, but there is no data folder for the file; "
                                   "using the Secret Service");
    } else if (!choice.isEmpty() && choice != QLatin1String("secret-service")) {
        qCWarning(lcSecretChoice, "Unknown ORVANE_SECRET_STORE value '%s' (expected 'file' or 'secret-service'); "
                                  "using the Secret Service",
                  qUtf8Printable(choice));
    }
    return std::make_shared<SecretServiceStore>();
}

void installPlatformSecretStore()
{
    auto store = makeSecretStore();
    // This test only chooses the log line; the store is built and installed either way. The name
    // must be read before the move below empties the pointer.
    if (KeychainManager::isRunningUnderXCTest())
        qCInfo(lcSecretChoice, "ORVANE_TESTING is set: secrets stay in process memory");
    else
        qCInfo(lcSecretChoice, "Secrets are kept in the %s store", qUtf8Printable(store->name()));
    KeychainManager::installSecretStore(std::move(store));
}

} // namespace orvane::platform
