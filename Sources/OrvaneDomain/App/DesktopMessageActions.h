#pragma once

#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/App/PlatformHooks.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <functional>
#include <memory>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MessageChanges;
class StatusBoard;

// What the desktop program's message actions are made over: its store, its
// accounts, the status board their notices go to and the hooks that tell the
// search index of trashed rows.
struct DesktopActionsSetup {
    DatabaseManager &database;
    MessageChanges &changes;
    AccountManager &accountManager;
    StatusBoard &statusBoard;
    PlatformHooks hooks;
    // Makes the engine that mirrors local moves and flag changes to the
    // servers, from the host made here. None: the changes stay local.
    std::function<std::shared_ptr<ServerPropagation>(ServerPropagation::Host host)> serverPropagation;
    // What the undo offer's delay and the mirror's waits run on. None: the
    // boot-time clock.
    std::shared_ptr<net::ContinuousClock> clock;
};

// The program's one MessageActions: the composition root makes it and hands
// it to the state, the rules and the local servers. A failed change and the
// mirror's waits are told on the status board's transient error (a wait's
// notice is withdrawn when it ends, unless another has replaced it).
std::shared_ptr<MessageActions> makeDesktopMessageActions(DesktopActionsSetup setup);

} // namespace orvane
