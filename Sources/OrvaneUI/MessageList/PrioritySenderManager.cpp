/*
 * Keeps the set of priority sender addresses in memory over the store: load fills the cache on
 * first use, and add and remove drop it so that the next load reads the store again.
 */
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/WorkflowStore.h"

namespace orvane {

PrioritySenderManager &PrioritySenderManager::shared()
{
    // Must precede the manager built on it; statics are destroyed in reverse order, so the store
    // goes last.
    static WorkflowStore store(DatabaseManager::shared());
    static PrioritySenderManager instance(store);
    return instance;
}

void PrioritySenderManager::resetSharedForTesting()
{
    shared().m_cache.reset();
}

orvane::Task<> PrioritySenderManager::add(QString email)
{
    try {
        co_await m_store.addPrioritySender(std::move(email));
    } catch (...) {
    }
    m_cache.reset();
}

orvane::Task<> PrioritySenderManager::remove(QString email)
{
    try {
        co_await m_store.removePrioritySender(std::move(email));
    } catch (...) {
    }
    m_cache.reset();
}

orvane::Task<QSet<QString>> PrioritySenderManager::load()
{
    // An empty set still counts as cached.
    if (m_cache)
        co_return *m_cache;
    QSet<QString> addresses;
    try {
        const QList<PrioritySender> senders = co_await m_store.fetchPrioritySenders();
        // Lower-casing merges addresses that differ only in case, so lookups in the set need
        // lower-case input.
        for (const PrioritySender &sender : senders)
            addresses.insert(sender.email.toLower());
    } catch (...) {
        addresses.clear();
    }
    m_cache = addresses;
    co_return addresses;
}

} // namespace orvane
