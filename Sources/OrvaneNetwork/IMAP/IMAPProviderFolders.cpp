// Folder listing (with its 300 s cache), create, rename, delete and empty.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"

namespace orvane::imap {

MailFolder IMAPProvider::folderFromInfo(const IMAPFolderInfo &info, qint64 total, qint64 unread) const
{
    MailFolder folder;
    folder.id = info.name;
    const qsizetype cut = info.delimiter.isEmpty() ? -1 : info.name.lastIndexOf(info.delimiter);
    folder.name = cut < 0 ? info.name : info.name.mid(cut + info.delimiter.size());
    folder.fullPath = info.name;
    folder.parentID = extractParentPath(info.name, info.delimiter);
    folder.role = info.folderRole();
    folder.unreadCount = unread;
    folder.totalCount = total;
    folder.delimiter = info.delimiter;
    folder.attributes = convertAttributes(info.attributes);
    return folder;
}

orvane::Task<QList<MailFolder>> IMAPProvider::listFolders()
{
    auto self = shared_from_this();
    const auto now = m_clock->now();
    if (m_folderCacheTimestamp && !m_folderCache.isEmpty() &&
        std::chrono::duration<double>(now - *m_folderCacheTimestamp).count() < m_folderCacheTTL)
        co_return QList<MailFolder>(m_folderCache.values());

    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    const QList<IMAPFolderInfo> entries = boundedFolders(co_await connection->listFolders(QString(), QStringLiteral("*"), folderListCut()));
    m_folderCache.clear();
    QList<MailFolder> result;
    for (const IMAPFolderInfo &info : entries) {
        qint64 total = 0;
        qint64 unread = 0;
        try {
            const FolderStatus status = co_await connection->examineFolder(info.name);
            total = status.messageCount;
            // EXAMINE tells how many messages there are, not how many are
            // unseen; the search answers that in the folder just opened.
            if (total > 0) {
                const QStringList unseen = co_await connection->search(QStringLiteral("UNSEEN"));
                unread = unseen.size();
            }
        } catch (const MailProviderError &error) {
            if (error.kind() == MailProviderError::Kind::authenticationRequired) {
                m_isConnected = false;
                throw;
            }
            qCCritical(lcIMAPProvider).noquote()
                << QStringLiteral("EXAMINE failed for folder '%1' — counts will show 0: %2")
                       .arg(privateValue(info.name), privateValue(error.description()));
            total = 0;
            unread = 0;
        }
        MailFolder folder = folderFromInfo(info, total, unread);
        m_folderCache.insert(folder.fullPath, folder);
        result.append(std::move(folder));
    }
    m_folderCacheTimestamp = m_clock->now();
    co_return result;
}

orvane::Task<QString> IMAPProvider::hierarchyDelimiter(std::shared_ptr<IMAPConnection> connection, QString parent)
{
    // LIST "" "" answers the delimiter of the root; LIST "" parent the
    // parent's own (wildcards in its name may list others: take the exact one).
    const QList<IMAPFolderInfo> entries = co_await connection->listFolders(QString(), parent);
    for (const IMAPFolderInfo &info : entries) {
        if ((parent.isEmpty() || info.name == parent) && !info.delimiter.isEmpty())
            co_return QString(info.delimiter);
    }
    co_return QStringLiteral("/");
}

orvane::Task<MailFolder> IMAPProvider::createFolder(QString name, std::optional<QString> parentPath)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    const bool hasParent = parentPath && !parentPath->isEmpty();
    const QString parent = hasParent ? *parentPath : QString();
    const QString delimiter = co_await hierarchyDelimiter(connection, parent);
    const QString fullName = hasParent ? *parentPath + delimiter + name : name;
    co_await connection->createMailbox(fullName);
    invalidateFolderCache();
    MailFolder folder;
    folder.id = fullName;
    folder.name = name;
    folder.fullPath = fullName;
    folder.parentID = parentPath;
    folder.role = MailFolder::FolderRole::custom;
    folder.delimiter = delimiter;
    folder.attributes = {MailFolder::FolderAttribute::hasNoChildren};
    co_return folder;
}

orvane::Task<MailFolder> IMAPProvider::renameFolder(MailFolder folder, QString to)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    const std::optional<QString> parent = extractParentPath(folder.fullPath, folder.delimiter);
    QStringList parts;
    if (parent && !parent->isEmpty())
        parts.append(*parent);
    if (!to.isEmpty())
        parts.append(to);
    const QString newPath = parts.join(folder.delimiter);
    co_await connection->renameMailbox(folder.fullPath, newPath);
    invalidateFolderCache();
    MailFolder renamed = folder;
    renamed.id = newPath;
    renamed.fullPath = newPath;
    renamed.name = to;
    renamed.parentID = parent;
    co_return renamed;
}

orvane::Task<> IMAPProvider::deleteFolder(MailFolder folder)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await connection->deleteMailbox(folder.fullPath);
    invalidateFolderCache();
}

orvane::Task<> IMAPProvider::emptyFolder(MailFolder folder)
{
    auto self = shared_from_this();
    auto guard = co_await m_mainLock.lock();
    std::shared_ptr<IMAPConnection> connection = requireConnection();
    co_await connection->selectFolder(folder.fullPath);
    const QStringList uids = co_await connection->search(QStringLiteral("ALL"));
    if (uids.isEmpty())
        co_return;
    for (qsizetype start = 0; start < uids.size(); start += emptyFolderChunkSize) {
        const QString chunk = uids.mid(start, emptyFolderChunkSize).join(u',');
        co_await connection->deleteMessages(chunk);
    }
    invalidateFolderCache();
}

} // namespace orvane::imap
