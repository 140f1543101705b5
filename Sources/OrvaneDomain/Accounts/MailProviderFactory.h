#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"

#include <functional>
#include <memory>

namespace orvane {

class MailProvider;

// Builds a new, unconnected mail engine for one account outside the account
// manager (the attachment download's one-off connections), from the same
// recipes the manager uses: nothing is cached, pooled or registered, and the
// caller owns what it gets. Unlike the manager it leaves a password found
// under its former item name where it is. Any thread.
namespace MailProviderFactory {

using Factory = std::function<orvane::Task<std::shared_ptr<MailProvider>>(Account account)>;

// A new engine for `account`; fails with the override's error while one is
// set, otherwise with MailProviderError (no stored password, a stored port
// that is no port number, an OAuth or Graph account while those builders are
// not installed). The OAuth client configuration is read afresh each call.
orvane::Task<std::shared_ptr<MailProvider>> makeProvider(Account account);

// While set, answers every makeProvider call in place of the recipes; an
// empty function clears it.
orvane::Task<> setOverrideFactory(Factory factory);

// What the recipes need besides the account: the OAuth sign-ins and the Graph
// engine (installed by the program once they exist) and test seams. The
// factory always reads the client configuration afresh and never moves a
// password, whatever `options` says.
void setRecipeOptions(ProviderRecipeOptions options);

} // namespace MailProviderFactory

} // namespace orvane
