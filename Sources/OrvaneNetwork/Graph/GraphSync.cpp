#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/HTTP/PageTrail.h"

#include <QJsonDocument>

namespace orvane {

ORVANE_LOG_CATEGORY(lcGraphSync, "GraphProvider")

namespace {

const QString tokenPrefix = QStringLiteral("graph:");
// No folder id begins with "@".
const QString pathsKey = QStringLiteral("@paths");

std::optional<QJsonObject> tokenObject(const QString &value)
{
    if (!value.startsWith(tokenPrefix))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.mid(tokenPrefix.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The folders the fallback lists when the service refuses delta queries.
const QStringList fallbackFolders{QStringLiteral("inbox"), QStringLiteral("sentitems"), QStringLiteral("drafts"),
                                  QStringLiteral("deleteditems"), QStringLiteral("junkemail")};

// A delta link the service no longer honours: 410 Gone, or 400 naming the
// lost sync state.
bool isExpiredLink(const net::HTTPResponse &response)
{
    if (!response.statusCode)
        return false;
    if (*response.statusCode == 410)
        return true;
    return *response.statusCode == 400
        && (response.body.contains("syncStateNotFound") || response.body.contains("resyncRequired"));
}

} // namespace

struct GraphProvider::FolderRun {
    FolderDelta delta;
    std::optional<QString> deltaLink;
};

QString GraphProvider::encodeSyncToken(const QMap<QString, QString> &links, const QHash<QString, QString> &paths)
{
    QJsonObject object;
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        object.insert(it.key(), it.value());
    if (!paths.isEmpty()) {
        QJsonObject tree;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            tree.insert(it.key(), it.value());
        object.insert(pathsKey, tree);
    }
    // QJsonObject keeps its keys sorted.
    return tokenPrefix + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<QMap<QString, QString>> GraphProvider::decodeSyncToken(const QString &value)
{
    const std::optional<QJsonObject> object = tokenObject(value);
    if (!object)
        return std::nullopt;
    QMap<QString, QString> links;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        if (it.key() == pathsKey && it.value().isObject())
            continue;
        if (!it.value().isString())
            return std::nullopt;
        links.insert(it.key(), it.value().toString());
    }
    return links;
}

std::optional<QHash<QString, QString>> GraphProvider::decodeSyncPaths(const QString &value)
{
    const std::optional<QJsonObject> object = tokenObject(value);
    if (!object || !object->value(pathsKey).isObject())
        return std::nullopt;
    QHash<QString, QString> paths;
    const QJsonObject tree = object->value(pathsKey).toObject();
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        paths.insert(it.key(), it.value().toString());
    }
    return paths;
}

SyncDelta GraphProvider::summarisePass(const QList<FolderDelta> &folders, std::optional<SyncToken> nextToken)
{
    SyncDelta summary(std::move(nextToken));
    QSet<QString> arrived;
    for (const FolderDelta &folder : folders) {
        summary.newMessages.append(folder.envelopes);
        for (const MessageEnvelope &envelope : folder.envelopes)
            arrived.insert(envelope.id);
    }
    // What was written as new or changed is also written as changed: the row
    // of a message that moved, or whose state changed, then follows it.
    summary.updatedMessages = summary.newMessages;
    QSet<QString> deleted;
    for (const FolderDelta &folder : folders) {
        for (const QString &id : folder.removedIDs) {
            if (!arrived.contains(id) && !deleted.contains(id)) {
                deleted.insert(id);
                summary.deletedMessageIDs.append(id);
            }
        }
    }
    return summary;
}

orvane::Task<QList<GraphMailFolder>> GraphProvider::listSyncFolders(SyncDelta &pass)
{
    co_await refreshFolderCache();
    // That pass named the well-known folders by their display names: in a
    // mailbox of another language their rows move to the well-known paths.
    if (m_syncedByDisplayNames) {
        m_syncedByDisplayNames = false;
        m_syncedFolderPaths = folderPaths(false);
    }
    // Against the previous pass: a folder whose path changed (renamed, or
    // moved under another parent, its children with it) takes its stored
    // rows along; one that is gone takes them away, unless a folder's delta
    // reports them arriving elsewhere.
    if (m_syncedFolderPaths) {
        QSet<QString> current;
        for (const QString &path : std::as_const(m_folderPaths))
            current.insert(path);
        for (auto it = m_syncedFolderPaths->cbegin(); it != m_syncedFolderPaths->cend(); ++it) {
            const auto now = m_folderPaths.constFind(it.key());
            if (now == m_folderPaths.cend()) {
                // A folder of the same path made anew keeps the rows.
                if (current.contains(it.value()))
                    continue;
                pass.deletedFolderIDs.append(it.value());
                pass.allFolderServerUIDs.insert(it.value(), {});
            } else if (*now != it.value()) {
                pass.renamedFolders.insert(it.value(), *now);
            }
        }
    }
    co_return m_folderOrder;
}

orvane::Task<GraphProvider::FolderRun> GraphProvider::runFolderDelta(QString link, bool storedLink, PageHandler onPage,
                                                                     QSet<QString> *streamed)
{
    FolderRun run;
    std::optional<QString> next = std::move(link);
    net::PageTrail trail;
    while (next) {
        QNetworkRequest request = co_await authorizedRequest(*next);
        const net::HTTPResponse response =
            co_await m_session.sendAuthorized(*m_authenticator, "GET", std::move(request));
        // The pass's owner answers a lost message history by starting over
        // without a token.
        if (storedLink && isExpiredLink(response))
            throw MailProviderError::messageNotFound(QStringLiteral("unknown"));
        validateResponse(response);
        const GraphDeltaResponse page = graphDecode<GraphDeltaResponse>(response.body);
        QList<MessageEnvelope> envelopes;
        for (const GraphMessage &message : page.value) {
            if (message.removed)
                run.delta.removedIDs.append(message.id);
            else
                envelopes.append(convertToEnvelope(message));
        }
        run.delta.envelopes.append(envelopes);
        // Removals wait for the summary: a removal here may be a move whose
        // arrival another folder reports later in the pass.
        if (onPage && !envelopes.isEmpty()) {
            for (const MessageEnvelope &envelope : std::as_const(envelopes))
                streamed->insert(envelope.id);
            SyncDelta pageDelta(std::nullopt);
            pageDelta.newMessages = envelopes;
            pageDelta.updatedMessages = std::move(envelopes);
            pageDelta.hasMore = page.nextLink.has_value();
            co_await onPage(std::move(pageDelta));
        }
        if (page.nextLink) {
            trail.follow(*page.nextLink);
            next = page.nextLink;
        } else {
            run.deltaLink = page.deltaLink;
            next.reset();
        }
    }
    co_return run;
}

orvane::Task<SyncDelta> GraphProvider::syncFolders(std::optional<QMap<QString, QString>> links, PageHandler onPage)
{
    // Delta queries work per folder only, so the pass walks every folder.
    SyncDelta folderChanges(std::nullopt);
    const QList<GraphMailFolder> folders = co_await listSyncFolders(folderChanges);
    QList<FolderDelta> deltas;
    QMap<QString, QString> nextLinks;
    QSet<QString> streamed;
    QMap<QString, QSet<QString>> serverIDs;
    for (const GraphMailFolder &folder : folders) {
        const std::optional<QString> stored =
            links && links->contains(folder.id) ? std::optional(links->value(folder.id)) : std::nullopt;
        const QString start = stored ? *stored
                                     : mailboxPath(QStringLiteral("/mailFolders/") + apiPathComponent(folder.id)
                                                   + QStringLiteral("/messages/delta"));
        FolderRun run = co_await runFolderDelta(start, stored.has_value(), onPage, &streamed);
        if (run.deltaLink)
            nextLinks.insert(folder.id, *run.deltaLink);
        if (!links) {
            // A run from nothing lists the folder whole: what it lacks is
            // gone from the server.
            QSet<QString> &ids = serverIDs[resolveGraphFolder(folder.id).folderPath];
            for (const MessageEnvelope &envelope : std::as_const(run.delta.envelopes))
                ids.insert(envelope.id);
        }
        deltas.append(std::move(run.delta));
    }
    std::optional<SyncToken> token;
    if (!nextLinks.isEmpty())
        token = SyncToken{encodeSyncToken(nextLinks, m_folderPaths)};
    SyncDelta summary = summarisePass(deltas, std::move(token));
    for (auto it = folderChanges.allFolderServerUIDs.cbegin(); it != folderChanges.allFolderServerUIDs.cend(); ++it)
        serverIDs.insert(it.key(), it.value());
    summary.allFolderServerUIDs = std::move(serverIDs);
    summary.deletedFolderIDs = std::move(folderChanges.deletedFolderIDs);
    summary.renamedFolders = std::move(folderChanges.renamedFolders);
    summary.streamedMessageIDs = std::move(streamed);
    m_syncedFolderPaths = m_folderPaths;
    co_return summary;
}

orvane::Task<SyncDelta> GraphProvider::syncViaFullListing(PageHandler onPage)
{
    SyncDelta summary(std::nullopt);
    for (const QString &folder : fallbackFolders) {
        QList<MessageEnvelope> envelopes;
        std::exception_ptr failure;
        try {
            envelopes = co_await fetchMessages(folder, std::nullopt, 200);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            qCCritical(lcGraphSync).noquote() << QStringLiteral("Full listing skipped folder %1: %2")
                                                         .arg(folder, privateValue(errorDescription(failure)));
            continue;
        }
        summary.newMessages.append(envelopes);
        if (onPage && !envelopes.isEmpty()) {
            for (const MessageEnvelope &envelope : std::as_const(envelopes))
                summary.streamedMessageIDs.insert(envelope.id);
            SyncDelta page(std::nullopt);
            page.newMessages = std::move(envelopes);
            co_await onPage(std::move(page));
        }
    }
    co_return summary;
}

orvane::Task<SyncDelta> GraphProvider::syncDelta(std::optional<SyncToken> since, PageHandler onPage)
{
    assertConnected();
    std::optional<QMap<QString, QString>> links;
    if (since)
        links = decodeSyncToken(since->value);
    if (links) {
        // A new engine (a restart, a reconnect) compares against the tree
        // the token was made with.
        if (!m_syncedFolderPaths) {
            m_syncedFolderPaths = decodeSyncPaths(since->value);
            m_syncedByDisplayNames = !m_syncedFolderPaths;
        }
        co_return co_await syncFolders(std::move(links), onPage);
    }

    std::exception_ptr failure;
    try {
        co_return co_await syncFolders(std::nullopt, onPage);
    } catch (const MailProviderError &error) {
        if (error.kind() != MailProviderError::Kind::serverError || error.serverCode() != 400)
            throw;
        qCCritical(lcGraphSync).noquote()
            << QStringLiteral("Delta sync not supported (400) — falling back to full listing (performance degraded)");
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The network, the certificate check, a timeout: the listing may
        // still get through.
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(lcGraphSync).noquote()
            << QStringLiteral("Delta sync failed: %1 — falling back to full listing")
                   .arg(privateValue(errorDescription(failure)));
    }
    co_return co_await syncViaFullListing(onPage);
}

} // namespace orvane
