#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

MessageRepository &MessageRepository::shared()
{
    static MessageRepository instance(DatabaseManager::shared(), AttachmentCache::shared(), AppLifecycle::shared());
    return instance;
}

MessageRepository::MessageRepository(DatabaseManager &database, AttachmentCache &attachments, AppLifecycle &lifecycle)
    : m_messages(database), m_state(database, m_changes), m_search(database),
      m_attachmentDownloads(database, attachments),
      m_contacts(database), m_composition(database), m_accounts(database), m_analytics(database),
      m_workflow(database), m_threads(database), m_maintenance(database, lifecycle)
{
}

} // namespace orvane
