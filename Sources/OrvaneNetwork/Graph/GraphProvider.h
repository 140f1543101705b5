#pragma once

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneNetwork/Graph/GraphJson.h"
#include "OrvaneNetwork/Graph/GraphRecords.h"
#include "OrvaneNetwork/Graph/GraphRequestBodies.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QHash>
#include <QMap>
#include <QNetworkRequest>
#include <QPair>
#include <QSet>

#include <atomic>
#include <memory>
#include <optional>

namespace orvane {

// The mail engine of a Microsoft account served through Microsoft Graph
// v1.0 instead of IMAP and SMTP. Every request goes out on the engine's own
// RestSession (pinned to Microsoft's Graph and sign-in hosts) with a fresh
// bearer token from the authenticator, and every answer passes
// validateResponse. Lives on the thread that created it.
//
// The bearer token goes only to https URLs on the configured Graph host and
// port below "/v1.0/": a link the service hands back (a next or delta link)
// that points elsewhere fails before a token is asked for. Ids go into paths
// only through apiPathComponent. Every request asks for immutable ids
// (Prefer: IdType="ImmutableId"), so a message keeps its id when it moves.
class GraphProvider : public MailProvider {
public:
    using QueryItems = QList<QPair<QString, QString>>;

    GraphProvider(QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
                  std::optional<QString> sharedMailbox, net::RestLimits limits = {});
    ~GraphProvider() override;

    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return m_isConnected.load(); }

    orvane::Task<> connect() override;
    orvane::Task<> disconnect() override;

    orvane::Task<QList<MailFolder>> listFolders() override;
    orvane::Task<MailFolder> createFolder(QString name, std::optional<QString> parentPath) override;
    orvane::Task<MailFolder> renameFolder(MailFolder folder, QString to) override;
    orvane::Task<> deleteFolder(MailFolder folder) override;
    orvane::Task<> emptyFolder(MailFolder folder) override;

    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString folder, std::optional<QDateTime> since,
                                                       int limit) override;
    using MailProvider::fetchMessageBody;
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override;
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) override;
    orvane::Task<> moveMessage(QString id, QString to) override;
    orvane::Task<> deleteMessage(QString id) override;
    orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) override;
    orvane::Task<QString> sendMessage(ComposeDraft draft) override;
    using MailProvider::sendMessage;
    using MailProvider::syncDelta;
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) override;
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString query, std::optional<QString> folder) override;

    // The request plumbing every operation shares.

    // A GET of `path` (relative to the service root, or a complete link the
    // service gave) with `queryItems` appended, carrying the bearer token.
    // Throws invalidResponse for a path that does not parse or a link
    // outside the service root; the authenticator's errors pass unchanged.
    orvane::Task<QNetworkRequest> authorizedRequest(QString path, QueryItems queryItems = {});
    // "/me" + suffix, or "/users/<shared mailbox>" + suffix.
    QString mailboxPath(const QString &suffix) const;
    static QString apiPathComponent(const QString &text);
    // Throws the MailProviderError of a status outside 200..299.
    static void validateResponse(const net::HTTPResponse &response);
    // Throws invalidResponse "Failed to decode Graph response: ..." (and logs).
    template<typename Record>
    static Record graphDecode(const QByteArray &body);
    void assertConnected() const;

    // The folder cache, keyed by Graph folder id: every folder of the
    // mailbox's tree, at most `folderLimit`.
    const QHash<QString, GraphMailFolder> &folderIDMap() const { return m_folderIDMap; }
    // The most folders the cache holds. Each costs a delta query every sync
    // pass, and a tree with children costs a listing per parent, so a
    // mailbox of many thousands would hold new mail back for minutes.
    static constexpr qsizetype folderLimit = 1000;
    // Reads the whole folder tree: the top level, then the child folders of
    // every folder that has some, level by level.
    orvane::Task<> refreshFolderCache();
    // A folder id, a well-known name, a cached folder's full path or a
    // cached display name, as the id or well-known name Graph takes in a
    // path. Throws folderNotFound.
    QString resolveFolderID(const QString &name) const;
    // A top-level folder as the shared folder value; `nestedPath` is the
    // full path of a folder below another one, which is always a custom
    // folder whatever its name.
    static MailFolder mailFolder(const GraphMailFolder &folder, const std::optional<QString> &nestedPath = std::nullopt);
    // The cached folder as the shared folder value, with its full path.
    MailFolder cachedMailFolder(const GraphMailFolder &folder) const;

    net::RestSession &session() { return m_session; }

    // Reading and conversion: the one mapping of Graph messages into the
    // mail store.
    struct FolderPlacement {
        QString folderPath;
        std::optional<QString> label;
        bool isTrashed = false;
    };
    // Placement of a top-level folder by its display name, of a folder
    // below another by its full path ("INBOX/Projects/2024"); an unknown id
    // is its own path, no id is the inbox.
    FolderPlacement resolveGraphFolder(const std::optional<QString> &folderID) const;
    // The placement a top-level folder of this display name gets.
    static FolderPlacement topLevelPlacement(const QString &displayName);
    MessageEnvelope convertToEnvelope(const GraphMessage &message) const;
    static MessageBody convertToMessageBody(const GraphMessage &message);
    // A listing's lower bound: "receivedDateTime ge 2024-05-01T12:00:00Z".
    static QString receivedSinceFilter(const QDateTime &since);

    // Sending.
    static GraphSendRequest buildSendRequest(const ComposeDraft &draft);
    static GraphComposeMessage buildGraphMessage(const ComposeDraft &draft);
    // Whether the draft, its attachments inside, fits one "/sendMail".
    static bool fitsOneSend(const ComposeDraft &draft);

    // Search: the query as one quoted phrase, its own quotes and
    // backslashes escaped so it cannot end the phrase early.
    static QString searchPhrase(const QString &query);

    // Change notifications for the inbox's messages, sent to `webhookURL`.
    struct ChangeSubscription {
        QString subscriptionID;
        QDateTime expiresAt;
    };
    orvane::Task<ChangeSubscription> createChangeSubscription(QString webhookURL);

    // The sync token: "graph:" and compact JSON mapping each folder id to
    // the delta link its last run ended with, byte for byte. decode answers
    // none for anything else (no token).
    // With `paths` (folder id to the path its rows are filed under) the
    // token also keeps, under "@paths", the folder tree the pass saw, so
    // the next engine, after a restart too, tells what was renamed or
    // removed since; decodeSyncPaths reads them back.
    static QString encodeSyncToken(const QMap<QString, QString> &links, const QHash<QString, QString> &paths = {});
    static std::optional<QMap<QString, QString>> decodeSyncToken(const QString &value);
    static std::optional<QHash<QString, QString>> decodeSyncPaths(const QString &value);

    // What the delta runs of one pass gathered, folder by folder.
    struct FolderDelta {
        QList<MessageEnvelope> envelopes;
        QStringList removedIDs;
    };
    // The pass's summary: every envelope; as deleted, the removed ids less
    // those that arrived anywhere in the pass (a move under an immutable
    // id shows as removed in one folder and new in another).
    static SyncDelta summarisePass(const QList<FolderDelta> &folders, std::optional<SyncToken> nextToken);

private:
    struct FolderRun;
    // Asks the service which folders are the well-known ones, once, when
    // `top` (the top level) lacks one of their English names.
    orvane::Task<> learnWellKnownFolders(const QList<GraphMailFolder> &top);
    // The placement of a top-level folder: a well-known one by its id,
    // any other by its display name.
    FolderPlacement placementOf(const GraphMailFolder &folder) const;
    // Every folder below `path`, following the next links, at most `room`.
    orvane::Task<QList<GraphMailFolder>> fetchFolderList(QString path, qsizetype room);
    // The full path of every cached folder, parents before children.
    void rebuildFolderPaths();
    // The paths of the cached tree; without `wellKnownByID` as engines
    // before that named them, by display names alone.
    QHash<QString, QString> folderPaths(bool wellKnownByID) const;
    void clearFolderCache();
    // Every folder of the mailbox, the cache refreshed; the folders whose
    // path changed since the previous pass, and those gone, go into `pass`.
    orvane::Task<QList<GraphMailFolder>> listSyncFolders(SyncDelta &pass);
    // The delta paging loop of one folder from `link` (a stored link or a
    // path); pages with envelopes go to `onPage` before the next request.
    orvane::Task<FolderRun> runFolderDelta(QString link, bool storedLink, PageHandler onPage,
                                           QSet<QString> *streamed);
    orvane::Task<SyncDelta> syncFolders(std::optional<QMap<QString, QString>> links, PageHandler onPage);
    orvane::Task<SyncDelta> syncViaFullListing(PageHandler onPage);

    // A draft made on the server, its attachments added one by one (the
    // large ones in upload sessions), then sent; removed again when that
    // fails.
    orvane::Task<> sendAsDraft(ComposeDraft draft);
    orvane::Task<> uploadAttachment(QString messageID, DraftAttachment attachment);

    // authorizedRequest, then the method and body, the send and the check.
    orvane::Task<net::HTTPResponse> perform(QByteArray method, QString path, QueryItems queryItems = {},
                                            std::optional<QByteArray> jsonBody = std::nullopt);
    static QJsonObject parseObject(const QByteArray &body);
    // parseObject for an answer read member by member: what does not parse
    // fails as graphDecode does.
    static QJsonObject answerObject(const QByteArray &body);
    [[noreturn]] static void failDecoding(const QString &why);

    const QString m_accountID;
    std::atomic<bool> m_isConnected{false};
    const std::shared_ptr<OAuthAccessTokenSource> m_authenticator;
    net::RestSession m_session;
    const std::optional<QString> m_sharedMailbox;
    QHash<QString, GraphMailFolder> m_folderIDMap;
    // The cache's folders in the service's order, parents first.
    QList<GraphMailFolder> m_folderOrder;
    // Folder id to the path its messages are filed under.
    QHash<QString, QString> m_folderPaths;
    // The paths as the last sync pass saw them, to follow renames and
    // deletions made on the server.
    std::optional<QHash<QString, QString>> m_syncedFolderPaths;
    // A stored token from before tokens kept the tree: the previous pass
    // filed rows by display names alone.
    bool m_syncedByDisplayNames = false;
    // The well-known folders by id, to the name Graph knows each by
    // ("inbox", "sentitems", ...): learnt from the service when the top
    // level does not show them under their English names.
    QHash<QString, QString> m_wellKnownIDs;
    bool m_wellKnownLearnt = false;
    // Whether a tree beyond `folderLimit` has been reported already.
    bool m_folderLimitReported = false;
};

template<typename Record>
Record GraphProvider::graphDecode(const QByteArray &body)
{
    try {
        return Record::fromJson(parseObject(body));
    } catch (const graph::DecodeError &error) {
        failDecoding(error.text());
    }
}

} // namespace orvane
