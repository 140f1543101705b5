#include "OrvaneUI/Sidebar/SidebarData.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane {

orvane::Task<qint64> RepositorySidebarDataSource::countMessagesForFolderPath(ViewSelection selection,
                                                                             QList<Account> accounts)
{
    co_return co_await m_repository.messages().countMessagesForFolderPath(std::move(selection),
                                                                              std::move(accounts));
}

orvane::Task<QHash<QString, QStringList>> RepositorySidebarDataSource::fetchUserLabelsPerAccount()
{
    co_return co_await m_repository.accounts().fetchUserLabelsPerAccount();
}

orvane::Task<QList<SharedInbox>> RepositorySidebarDataSource::fetchSharedInboxes()
{
    co_return co_await m_repository.workflow().fetchSharedInboxes();
}

orvane::Task<QHash<QString, qint64>> RepositorySidebarDataSource::fetchBundleMessageCounts()
{
    co_return co_await m_repository.messages().fetchBundleMessageCounts();
}

orvane::Task<QHash<QString, qint64>> RepositorySidebarDataSource::fetchFlagCounts()
{
    co_return co_await m_repository.state().fetchFlagCounts();
}

orvane::Task<QList<SavedSearch>> RepositorySidebarDataSource::fetchSavedSearches()
{
    co_return co_await m_repository.workflow().fetchSavedSearches();
}

} // namespace orvane
