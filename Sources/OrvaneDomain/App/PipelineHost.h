#pragma once

#include "OrvaneDomain/App/PlatformHooks.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"

#include <memory>

namespace orvane {

class AccountManager;
class AccountRoster;
class MessageActions;
class StatusBoard;

// What the desktop program's new-message pipeline reads and reports: the
// accounts' addresses from the published roster, the platform's search and
// contacts hooks, notices on the status board, and the rules' moves and
// marks through the message actions, which the host holds for as long as
// the pipeline's work runs. The roster and the board are held weakly.
NewMessagePipeline::Host desktopPipelineHost(AccountManager &accountManager, std::shared_ptr<MessageActions> actions,
                                             StatusBoard &statusBoard, AccountRoster &accounts,
                                             const PlatformHooks &hooks);

} // namespace orvane
