#pragma once

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/EmailNotificationDispatcher.h"
#include "OrvaneDomain/Security/RemoteImagePolicy.h"

#include <memory>

namespace orvane::test {

// What a program's root makes once over its store, made once for a test
// process over the store its environment opens (DatabaseManager::shared()
// when first asked): the fixtures write through these and hand the same ones
// to the engines, states and views they build, so a test sees one of each as
// the program does.

inline AttachmentCache &processAttachmentCache()
{
    static AttachmentCache cache;
    return cache;
}

inline MessageRepository &processRepository()
{
    static MessageRepository repository(DatabaseManager::shared(), processAttachmentCache(), AppLifecycle::shared());
    // Downloads without an engine of the test's own build one from the
    // account recipes, as the programs' roots have them do.
    static const bool fallback = [] {
        AttachmentDownloader::setFallbackProviderFactory(&MailProviderFactory::makeProvider);
        return true;
    }();
    (void)fallback;
    return repository;
}

inline std::unique_ptr<OutboxManager> &processOutboxSlot()
{
    static std::unique_ptr<OutboxManager> outbox;
    return outbox;
}

inline OutboxManager &processOutbox()
{
    std::unique_ptr<OutboxManager> &outbox = processOutboxSlot();
    if (!outbox)
        outbox = std::make_unique<OutboxManager>(DatabaseManager::shared(), &processRepository().changes());
    return *outbox;
}

// The next processOutbox() is a fresh one, with empty counts.
inline void resetProcessOutbox()
{
    processOutboxSlot().reset();
}

inline EmailNotificationDispatcher &processNotifications()
{
    static EmailNotificationDispatcher dispatcher(processRepository().workflow());
    return dispatcher;
}

inline RemoteImagePolicy &processRemoteImages()
{
    static RemoteImagePolicy policy(DatabaseManager::shared(), processRepository().changes());
    return policy;
}

} // namespace orvane::test
