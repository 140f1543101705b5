#pragma once

#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <memory>

namespace orvane {

// The sign-in objects of both programs: a GmailAuthenticator,
// GraphAuthenticator or YahooAuthenticator per account, created on the
// caller's thread.
std::shared_ptr<OAuthAuthenticatorFactory> makeOAuthAuthenticatorFactory(OAuthAuthenticatorServices services = {});

// Builds the Graph engine (GraphProvider) of an outlookGraph account.
GraphProviderBuilder makeGraphProviderBuilder();

// How both programs build their accounts' engines: OAuth sign-ins for
// Gmail, Microsoft and Yahoo accounts and the Graph engine, each made fresh.
ProviderRecipeOptions programRecipeOptions();

} // namespace orvane
