#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Rules/ScreenerEntry.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace orvane {

class AutomationEngine;
class DatabaseManager;

// The pipeline holds unknown senders in "screener_queue"; the rules engine's
// own queue is what the Screener tab lists. This reads the stored rows into
// the engine, one entry per lower-cased sender, so the list and the counts
// tell the same story.
struct StoredScreenerQueue {
    QList<ScreenerEntry> entries;
    QSet<QString> known, approved, blocked;
};

class ScreenerQueueLoader {
public:
    // `blockedAddresses`: the address blocks of the blocked-sender store
    // (lower case); a rejected sender among them reads as blocked.
    // Never throws: a failed read is logged and gives an empty queue.
    static orvane::Task<StoredScreenerQueue> read(DatabaseManager &database, QSet<QString> blockedAddresses);
    // Reads the rows and installs them in the engine in place of its sets;
    // entries replace those of the same sender.
    static orvane::Task<> fill(std::shared_ptr<AutomationEngine> engine, DatabaseManager &database,
                               QSet<QString> blockedAddresses);
};

} // namespace orvane
