#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

MessageRepository &MessageRepository::shared()
{
    static MessageRepository instance;
    return instance;
}

MessageRepository::MessageRepository()
    : m_messages(DatabaseManager::shared()),
      m_state(DatabaseManager::shared()),
      m_search(DatabaseManager::shared()),
      m_attachmentDownloads(DatabaseManager::shared(), AttachmentCache::shared()),
      m_contacts(DatabaseManager::shared()),
      m_composition(DatabaseManager::shared()),
      m_accounts(DatabaseManager::shared()),
      m_analytics(DatabaseManager::shared()),
      m_workflow(DatabaseManager::shared()),
      m_threads(DatabaseManager::shared()),
      m_maintenance(DatabaseManager::shared(), AppLifecycle::shared())
{
}

} // namespace orvane
