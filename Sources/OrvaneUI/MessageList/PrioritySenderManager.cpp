#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane {

PrioritySenderManager &PrioritySenderManager::shared()
{
    static PrioritySenderManager instance(MessageRepository::shared().workflow());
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
