#pragma once

#include "OrvaneDomain/App/AppState.h"

namespace orvane {

// Makes the state's processNewMessages its account manager's post-sync
// hook: from now on the new mail of every pass and streamed page, and the
// mail the background agent left waiting for the pipeline, run through the
// state's pipeline. Start-up calls it before the account manager starts;
// whoever syncs a state's accounts without the whole start-up calls it too.
void installPostSyncHandler(AppState &state);

} // namespace orvane
