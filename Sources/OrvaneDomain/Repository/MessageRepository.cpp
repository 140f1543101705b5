#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane {

MessageRepository::MessageRepository(DatabaseManager &database, AttachmentCache &attachments, AppLifecycle &lifecycle)
    : m_attachmentCache(attachments), m_messages(database), m_state(database, m_changes), m_search(database),
      m_attachmentDownloads(database, attachments), m_contacts(database), m_composition(database, m_changes),
      m_accounts(database, &attachments), m_analytics(database), m_workflow(database), m_threads(database),
      m_maintenance(database, lifecycle)
{
}

} // namespace orvane
