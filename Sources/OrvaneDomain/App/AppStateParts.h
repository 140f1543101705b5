#pragma once

#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/ServerFolderCache.h"
#include "OrvaneDomain/App/StarUpdates.h"
#include "OrvaneDomain/App/StatusBoard.h"

namespace orvane {

// The parts of the desktop state the views are handed as well: the
// selection, the status board, the accounts, their servers' folder lists,
// the last star toggle and the language-model key presence. Each keeps its
// own fields and announces its own changes. The composition root makes one
// set, hands it to the state it builds (which keeps it as long as itself and
// passes the parts' changes on under its own names) and hands the same parts
// to the views; nobody reaches them through the state. Main thread.
struct AppStateParts {
    MessageSelection selection;
    StatusBoard statusBoard;
    AccountRoster roster;
    ServerFolderCache serverFolders;
    StarUpdates starUpdates;
    // Reads the keys once when made, and again whenever one changes.
    AIKeyPresence aiKeys;
};

} // namespace orvane
