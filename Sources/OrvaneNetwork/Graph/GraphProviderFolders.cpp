#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "OrvaneNetwork/Graph/GraphRequestBodies.h"

#include <QHash>

namespace orvane {

namespace {

// The names Graph takes in place of a folder id, by the lower-cased name the
// rest of the system uses.
const QHash<QString, QString> &wellKnownFolders()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("inbox"), QStringLiteral("inbox")},
        {QStringLiteral("sent"), QStringLiteral("sentitems")},
        {QStringLiteral("sentitems"), QStringLiteral("sentitems")},
        {QStringLiteral("drafts"), QStringLiteral("drafts")},
        {QStringLiteral("trash"), QStringLiteral("deleteditems")},
        {QStringLiteral("deleteditems"), QStringLiteral("deleteditems")},
        {QStringLiteral("junk"), QStringLiteral("junkemail")},
        {QStringLiteral("junkemail"), QStringLiteral("junkemail")},
        {QStringLiteral("archive"), QStringLiteral("archive")},
    };
    return names;
}

QByteArray displayNameBody(const QString &name)
{
    return graphRequestBody(QJsonObject{{QStringLiteral("displayName"), name}});
}

// A next link must be a complete URL; authorizedRequest then decides
// whether it may carry the token. A relative one is refused rather than
// resolved against the root.
QString completeLink(const QString &link)
{
    if (!link.startsWith(QLatin1String("http")))
        throw MailProviderError::invalidResponse(QStringLiteral("Graph link outside the service root: ") + link);
    return link;
}

} // namespace

MailFolder GraphProvider::mailFolder(const GraphMailFolder &folder)
{
    return MailFolder{folder.id,
                      folder.displayName,
                      folder.displayName,
                      folder.parentFolderId,
                      folder.folderRole(),
                      folder.unreadItemCount,
                      folder.totalItemCount,
                      QStringLiteral("/"),
                      {folder.childFolderCount > 0 ? FolderAttribute::hasChildren : FolderAttribute::hasNoChildren}};
}

orvane::Task<QList<GraphMailFolder>> GraphProvider::fetchFolderList(QString path)
{
    QList<GraphMailFolder> folders;
    net::HTTPResponse response =
        co_await perform("GET", path,
                         {{QStringLiteral("$top"), QStringLiteral("100")},
                          {QStringLiteral("$select"),
                           QStringLiteral("id,displayName,parentFolderId,childFolderCount,unreadItemCount,"
                                          "totalItemCount")}});
    GraphFolderList page = graphDecode<GraphFolderList>(response.body);
    folders.append(page.value);
    // A link that does not parse ends the paging; the pages read so far count.
    while (page.nextLink && QUrl::fromEncoded(page.nextLink->toUtf8(), QUrl::StrictMode).isValid()) {
        response = co_await perform("GET", completeLink(*page.nextLink));
        page = graphDecode<GraphFolderList>(response.body);
        folders.append(page.value);
    }
    co_return folders;
}

orvane::Task<> GraphProvider::refreshFolderCache()
{
    QList<GraphMailFolder> folders = co_await fetchFolderList(mailboxPath(QStringLiteral("/mailFolders")));
    QHash<QString, GraphMailFolder> cache;
    for (const GraphMailFolder &folder : std::as_const(folders))
        cache.insert(folder.id, folder);
    m_folderIDMap = std::move(cache);
    m_folderOrder = std::move(folders);
}

orvane::Task<QList<MailFolder>> GraphProvider::listFolders()
{
    assertConnected();
    co_await refreshFolderCache();
    QList<MailFolder> folders;
    folders.reserve(m_folderIDMap.size());
    for (const GraphMailFolder &folder : std::as_const(m_folderIDMap))
        folders.append(mailFolder(folder));
    co_return folders;
}

QString GraphProvider::resolveFolderID(const QString &name) const
{
    if (m_folderIDMap.contains(name))
        return name;
    const auto wellKnown = wellKnownFolders().constFind(name.toLower());
    if (wellKnown != wellKnownFolders().constEnd())
        return *wellKnown;
    // Several folders of the same name: the one with the smallest id, so the
    // answer does not depend on the cache's order.
    std::optional<QString> found;
    for (const GraphMailFolder &folder : m_folderIDMap) {
        if (folder.displayName.compare(name, Qt::CaseInsensitive) == 0 && (!found || folder.id < *found))
            found = folder.id;
    }
    if (!found)
        throw MailProviderError::folderNotFound(name);
    return *found;
}

orvane::Task<MailFolder> GraphProvider::createFolder(QString name, std::optional<QString> parentPath)
{
    assertConnected();
    QString path = mailboxPath(QStringLiteral("/mailFolders"));
    if (parentPath && !parentPath->isEmpty()) {
        path = mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(resolveFolderID(*parentPath))
                           + QStringLiteral("/childFolders"));
    }
    const net::HTTPResponse response = co_await perform("POST", path, {}, displayNameBody(name));
    const GraphMailFolder created = graphDecode<GraphMailFolder>(response.body);
    m_folderIDMap.insert(created.id, created);
    m_folderOrder.append(created);
    co_return mailFolder(created);
}

orvane::Task<MailFolder> GraphProvider::renameFolder(MailFolder folder, QString to)
{
    assertConnected();
    const net::HTTPResponse response = co_await perform(
        "PATCH", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id)), {}, displayNameBody(to));
    m_folderIDMap = {};
    m_folderOrder = {};
    co_return mailFolder(graphDecode<GraphMailFolder>(response.body));
}

orvane::Task<> GraphProvider::deleteFolder(MailFolder folder)
{
    assertConnected();
    co_await perform("DELETE", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id)));
    m_folderIDMap = {};
    m_folderOrder = {};
}

orvane::Task<> GraphProvider::emptyFolder(MailFolder folder)
{
    assertConnected();
    // Every id first, then the deletions one by one: deleting while paging
    // would shift the pages under the links.
    QStringList ids;
    net::HTTPResponse response = co_await perform(
        "GET", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id) + QStringLiteral("/messages")),
        {{QStringLiteral("$select"), QStringLiteral("id")}, {QStringLiteral("$top"), QStringLiteral("100")}});
    GraphMessageIDList page = graphDecode<GraphMessageIDList>(response.body);
    for (const GraphMessageID &entry : std::as_const(page.value))
        ids.append(entry.id);
    while (page.nextLink) {
        response = co_await perform("GET", completeLink(*page.nextLink));
        page = graphDecode<GraphMessageIDList>(response.body);
        for (const GraphMessageID &entry : std::as_const(page.value))
            ids.append(entry.id);
    }
    for (const QString &id : std::as_const(ids))
        co_await perform("DELETE", mailboxPath(QStringLiteral("/messages/") + apiPathComponent(id)));
    m_folderIDMap = {};
    m_folderOrder = {};
}

} // namespace orvane
