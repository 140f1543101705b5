#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include "OrvaneDomain/Repository/WorkflowStore.h"

namespace orvane {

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
    if (m_cache)
        co_return *m_cache;
    QSet<QString> addresses;
    try {
        const QList<PrioritySender> senders = co_await m_store.fetchPrioritySenders();
        for (const PrioritySender &sender : senders)
            addresses.insert(sender.email.toLower());
    } catch (...) {
        addresses.clear();
    }
    m_cache = addresses;
    co_return addresses;
}

} // namespace orvane
