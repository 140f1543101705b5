#pragma once

#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <memory>

namespace orvane {

// The sign-in objects of both programs: a GmailAuthenticator or a
// GraphAuthenticator per account, created on the caller's thread. Yahoo's
// sign-in is not built yet: its token source fails every call with
// providerSpecific "Yahoo" "oauth_unavailable".
std::shared_ptr<OAuthAuthenticatorFactory> makeOAuthAuthenticatorFactory(OAuthAuthenticatorServices services = {});

} // namespace orvane
