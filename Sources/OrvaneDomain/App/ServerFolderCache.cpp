/*
 * Replacements go through assignObserved, whose result gates the signal; an in-place edit works on
 * the live hash, so no earlier value remains to compare.
 */
#include "OrvaneDomain/App/ServerFolderCache.h"

#include "OrvaneDomain/App/ObservedValue.h"

namespace orvane {

void ServerFolderCache::setFolders(QHash<QString, QList<MailFolder>> folders)
{
    if (assignObserved(m_folders, std::move(folders)))
        Q_EMIT foldersChanged();
}

void ServerFolderCache::modifyFolders(const std::function<void(QHash<QString, QList<MailFolder>> &)> &change)
{
    change(m_folders);
    Q_EMIT foldersChanged();
}

} // namespace orvane
