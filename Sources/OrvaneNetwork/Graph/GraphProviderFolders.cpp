#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "OrvaneNetwork/Graph/GraphRequestBodies.h"
#include "OrvaneNetwork/HTTP/PageTrail.h"

#include "OrvaneCore/Logging/Log.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace orvane {

ORVANE_LOG_CATEGORY(lcGraphFolders, "GraphProvider")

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

MailFolder GraphProvider::mailFolder(const GraphMailFolder &folder, const std::optional<QString> &nestedPath)
{
    return MailFolder{folder.id,
                      folder.displayName,
                      nestedPath.value_or(folder.displayName),
                      folder.parentFolderId,
                      nestedPath ? FolderRole::custom : folder.folderRole(),
                      folder.unreadItemCount,
                      folder.totalItemCount,
                      QStringLiteral("/"),
                      {folder.childFolderCount > 0 ? FolderAttribute::hasChildren : FolderAttribute::hasNoChildren}};
}

MailFolder GraphProvider::cachedMailFolder(const GraphMailFolder &folder) const
{
    const bool nested = folder.parentFolderId && m_folderIDMap.contains(*folder.parentFolderId);
    MailFolder mail = mailFolder(folder, nested ? std::optional(m_folderPaths.value(folder.id)) : std::nullopt);
    // A well-known folder keeps its role under whatever name the mailbox's
    // language gives it.
    const auto wellKnown = m_wellKnownIDs.constFind(folder.id);
    if (!nested && wellKnown != m_wellKnownIDs.cend()) {
        GraphMailFolder named = folder;
        named.displayName = *wellKnown;
        mail.role = named.folderRole();
    }
    return mail;
}

GraphProvider::FolderPlacement GraphProvider::placementOf(const GraphMailFolder &folder) const
{
    const auto wellKnown = m_wellKnownIDs.constFind(folder.id);
    return topLevelPlacement(wellKnown != m_wellKnownIDs.cend() ? *wellKnown : folder.displayName);
}

orvane::Task<> GraphProvider::learnWellKnownFolders(const QList<GraphMailFolder> &top)
{
    if (m_wellKnownLearnt)
        co_return;
    static const QStringList englishNames{QStringLiteral("inbox"), QStringLiteral("sent items"),
                                          QStringLiteral("drafts"), QStringLiteral("deleted items"),
                                          QStringLiteral("junk email")};
    QSet<QString> shown;
    for (const GraphMailFolder &folder : top)
        shown.insert(folder.displayName.toLower());
    if (std::all_of(englishNames.cbegin(), englishNames.cend(), [&](const QString &name) { return shown.contains(name); })) {
        m_wellKnownLearnt = true;
        co_return;
    }
    // The display names follow the mailbox's language; only the service
    // knows which folder is the inbox of a mailbox in German.
    QHash<QString, QString> ids;
    for (const QString &name : {QStringLiteral("inbox"), QStringLiteral("sentitems"), QStringLiteral("drafts"),
                                QStringLiteral("deleteditems"), QStringLiteral("junkemail"), QStringLiteral("archive")}) {
        net::HTTPResponse response;
        try {
            response = co_await perform("GET", mailboxPath(QStringLiteral("/mailFolders/") + name),
                                        {{QStringLiteral("$select"), QStringLiteral("id")}});
        } catch (const MailProviderError &error) {
            // A mailbox may have no archive.
            if (error.kind() != MailProviderError::Kind::messageNotFound)
                throw;
            continue;
        }
        const QString id = answerObject(response.body).value(QStringLiteral("id")).toString();
        if (!id.isEmpty())
            ids.insert(id, name);
    }
    m_wellKnownIDs = std::move(ids);
    m_wellKnownLearnt = true;
}

orvane::Task<QList<GraphMailFolder>> GraphProvider::fetchFolderList(QString path, qsizetype room)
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
    net::PageTrail trail;
    while (folders.size() < room && page.nextLink
           && QUrl::fromEncoded(page.nextLink->toUtf8(), QUrl::StrictMode).isValid()) {
        trail.follow(*page.nextLink);
        response = co_await perform("GET", completeLink(*page.nextLink));
        page = graphDecode<GraphFolderList>(response.body);
        folders.append(page.value);
    }
    if (folders.size() > room)
        folders.resize(room);
    co_return folders;
}

orvane::Task<> GraphProvider::refreshFolderCache()
{
    const QList<GraphMailFolder> top =
        co_await fetchFolderList(mailboxPath(QStringLiteral("/mailFolders")), folderLimit);
    co_await learnWellKnownFolders(top);
    // One entry per id: a folder listed twice keeps its first place and its
    // later record.
    QList<GraphMailFolder> folders;
    QHash<QString, qsizetype> places;
    for (const GraphMailFolder &folder : top) {
        const auto place = places.constFind(folder.id);
        if (place != places.cend()) {
            folders[*place] = folder;
            continue;
        }
        places.insert(folder.id, folders.size());
        folders.append(folder);
    }
    QHash<QString, GraphMailFolder> cache;
    for (const GraphMailFolder &folder : std::as_const(folders))
        cache.insert(folder.id, folder);
    // Level by level: the list grows behind the index as children arrive.
    bool cut = false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (folders.at(i).childFolderCount <= 0)
            continue;
        if (folders.size() >= folderLimit) {
            cut = true;
            break;
        }
        const QString parentPath = mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folders.at(i).id)
                                               + QStringLiteral("/childFolders"));
        QList<GraphMailFolder> children;
        try {
            children = co_await fetchFolderList(parentPath, folderLimit - folders.size());
        } catch (const MailProviderError &error) {
            // Deleted between the two listings: it simply has no children.
            if (error.kind() != MailProviderError::Kind::messageNotFound)
                throw;
        }
        for (const GraphMailFolder &child : std::as_const(children)) {
            // An id seen before (a listing that repeats itself) is not
            // walked again.
            if (cache.contains(child.id))
                continue;
            cache.insert(child.id, child);
            folders.append(child);
        }
    }
    // Once per engine: every sync pass reads the tree again.
    if (cut && !m_folderLimitReported) {
        m_folderLimitReported = true;
        qCWarning(lcGraphFolders).noquote()
            << QStringLiteral("Mailbox has more than %1 folders; only the first %1 are read").arg(folderLimit);
    }
    m_folderIDMap = std::move(cache);
    m_folderOrder = std::move(folders);
    rebuildFolderPaths();
}

void GraphProvider::rebuildFolderPaths()
{
    m_folderPaths = folderPaths(true);
}

QHash<QString, QString> GraphProvider::folderPaths(bool wellKnownByID) const
{
    QHash<QString, QString> paths;
    paths.reserve(m_folderOrder.size());
    // Parents come before their children in the cache's order: the walk
    // lists a folder's children after it, and a folder is created only into
    // one the cache holds.
    for (const GraphMailFolder &folder : std::as_const(m_folderOrder)) {
        const std::optional<QString> &parentID = folder.parentFolderId;
        const auto parent = parentID ? paths.constFind(*parentID) : paths.cend();
        if (parentID && m_folderIDMap.contains(*parentID) && parent != paths.cend())
            paths.insert(folder.id, *parent + QLatin1Char('/') + folder.displayName);
        else
            paths.insert(folder.id, (wellKnownByID ? placementOf(folder) : topLevelPlacement(folder.displayName)).folderPath);
    }
    return paths;
}

void GraphProvider::clearFolderCache()
{
    m_folderIDMap = {};
    m_folderOrder = {};
    m_folderPaths = {};
}

orvane::Task<QList<MailFolder>> GraphProvider::listFolders()
{
    assertConnected();
    co_await refreshFolderCache();
    QList<MailFolder> folders;
    folders.reserve(m_folderOrder.size());
    for (const GraphMailFolder &folder : std::as_const(m_folderOrder))
        folders.append(cachedMailFolder(m_folderIDMap.value(folder.id)));
    co_return folders;
}

QString GraphProvider::resolveFolderID(const QString &name) const
{
    if (m_folderIDMap.contains(name))
        return name;
    const auto wellKnown = wellKnownFolders().constFind(name.toLower());
    if (wellKnown != wellKnownFolders().constEnd())
        return *wellKnown;
    // The full path the folder list gave, which tells apart two folders of
    // one name under different parents.
    for (auto it = m_folderPaths.cbegin(); it != m_folderPaths.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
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
    rebuildFolderPaths();
    co_return cachedMailFolder(created);
}

orvane::Task<MailFolder> GraphProvider::renameFolder(MailFolder folder, QString to)
{
    assertConnected();
    const net::HTTPResponse response = co_await perform(
        "PATCH", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id)), {}, displayNameBody(to));
    clearFolderCache();
    co_return mailFolder(graphDecode<GraphMailFolder>(response.body));
}

orvane::Task<> GraphProvider::deleteFolder(MailFolder folder)
{
    assertConnected();
    co_await perform("DELETE", mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id)));
    clearFolderCache();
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
    net::PageTrail trail;
    while (page.nextLink) {
        trail.follow(*page.nextLink);
        response = co_await perform("GET", completeLink(*page.nextLink));
        page = graphDecode<GraphMessageIDList>(response.body);
        for (const GraphMessageID &entry : std::as_const(page.value))
            ids.append(entry.id);
    }
    for (const QString &id : std::as_const(ids))
        co_await perform("DELETE", mailboxPath(QStringLiteral("/messages/") + apiPathComponent(id)));
    clearFolderCache();
}

} // namespace orvane
