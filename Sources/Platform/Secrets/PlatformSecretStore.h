#pragma once

#include "OrvaneCore/Security/SecretStore.h"

#include <memory>

namespace orvane::platform {

// The secret store the user asked for: ORVANE_SECRET_STORE=file selects the
// plain file store (with a warning that it is not encrypted); anything else
// is the Secret Service. An unknown value is reported, never silently read
// as "file".
std::shared_ptr<SecretStore> makeSecretStore();

// Installs makeSecretStore() as the program's store; both programs call it
// first thing at start-up.
void installPlatformSecretStore();

} // namespace orvane::platform
