#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Enrichment/ContactEnrichment.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvane {

class SubscriptionTracker;

// The narrow views of the services start-up loads or starts and nothing
// else of the state object calls. Each load reads its table into memory and
// logs its own failure; none throws.

// The blocked and allowed senders.
class BlockedSenderLoader {
public:
    virtual ~BlockedSenderLoader() = default;
    virtual orvane::Task<> loadBlockedSenders() = 0;
};

// The muted thread ids.
class MutedThreadLoader {
public:
    virtual ~MutedThreadLoader() = default;
    virtual orvane::Task<> loadMutedThreads() = 0;
};

// The sending aliases of every account.
class AliasLoader {
public:
    virtual ~AliasLoader() = default;
    virtual orvane::Task<> loadAliases() = 0;
};

// What start-up calls out to, installed on the application state before
// bootstrap(). A service not installed is skipped.
struct BootstrapServices {
    std::shared_ptr<BlockedSenderLoader> blockedSenders;
    std::shared_ptr<MutedThreadLoader> mutedThreads;
    std::shared_ptr<AliasLoader> aliases;
    // Its loadFromDatabase(): the detected mailing-list subscriptions.
    std::shared_ptr<SubscriptionTracker> subscriptions;
    std::shared_ptr<ContactEnrichment> contactEnrichment;
    // One pass of the due watch-for-reply reminders. None: no reminder is
    // checked.
    std::function<orvane::Task<>()> checkExpiredWatches;
};

} // namespace orvane
