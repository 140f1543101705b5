#include "OrvaneUI/Sidebar/SidebarData.h"

#include "OrvaneDomain/Repository/MessageRepository.h"

namespace orvane {

orvane::Task<qint64> RepositorySidebarDataSource::countMessagesForFolderPath(QString folderPath,
                                                                             QList<Account> accounts)
{
    co_return co_await MessageRepository::shared().countMessagesForFolderPath(std::move(folderPath),
                                                                              std::move(accounts));
}

orvane::Task<QHash<QString, QStringList>> RepositorySidebarDataSource::fetchUserLabelsPerAccount()
{
    co_return co_await MessageRepository::shared().fetchUserLabelsPerAccount();
}

orvane::Task<QList<SharedInbox>> RepositorySidebarDataSource::fetchSharedInboxes()
{
    co_return co_await MessageRepository::shared().fetchSharedInboxes();
}

orvane::Task<QHash<QString, qint64>> RepositorySidebarDataSource::fetchBundleMessageCounts()
{
    co_return co_await MessageRepository::shared().fetchBundleMessageCounts();
}

orvane::Task<QHash<QString, qint64>> RepositorySidebarDataSource::fetchFlagCounts()
{
    co_return co_await MessageRepository::shared().fetchFlagCounts();
}

orvane::Task<QList<SavedSearch>> RepositorySidebarDataSource::fetchSavedSearches()
{
    co_return co_await MessageRepository::shared().fetchSavedSearches();
}

} // namespace orvane
