#pragma once

#include "OrvaneCore/Async/Task.h"

namespace orvane {

class DatabaseManager;
class MessageChanges;

// The start-up repair of stored previews: clears garbled ones
// (AppState::isGarbledSnippet) and rebuilds missing ones from stored bodies;
// the heavy work runs off the main loop. The rows cleared and those given a
// preview are told on `changes`, the feed of the repository over
// `database`, so the lists show them as they now are. Never throws.
orvane::Task<> repairStoredMessages(DatabaseManager &database, MessageChanges &changes);

} // namespace orvane
