#pragma once

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneNetwork/Graph/GraphJson.h"
#include "OrvaneNetwork/Graph/GraphRecords.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QHash>
#include <QNetworkRequest>
#include <QPair>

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

    // Reading, changes, sending, delta sync and search are not built yet:
    // each fails with providerSpecific "Graph" "not_available".
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString folder, std::optional<QDateTime> since,
                                                       int limit) override;
    using MailProvider::fetchMessageBody;
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override;
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) override;
    orvane::Task<> moveMessage(QString id, QString to) override;
    orvane::Task<> deleteMessage(QString id) override;
    orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) override;
    orvane::Task<QString> sendMessage(ComposeDraft draft) override;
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

    // The folder cache, keyed by Graph folder id.
    const QHash<QString, GraphMailFolder> &folderIDMap() const { return m_folderIDMap; }
    orvane::Task<> refreshFolderCache();
    // A folder id, a well-known name or a cached display name, as the id or
    // well-known name Graph takes in a path. Throws folderNotFound.
    QString resolveFolderID(const QString &name) const;
    static MailFolder mailFolder(const GraphMailFolder &folder);

    net::RestSession &session() { return m_session; }

private:
    // authorizedRequest, then the method and body, the send and the check.
    orvane::Task<net::HTTPResponse> perform(QByteArray method, QString path, QueryItems queryItems = {},
                                            std::optional<QByteArray> jsonBody = std::nullopt);
    static QJsonObject parseObject(const QByteArray &body);
    [[noreturn]] static void failDecoding(const QString &why);

    const QString m_accountID;
    std::atomic<bool> m_isConnected{false};
    const std::shared_ptr<OAuthAccessTokenSource> m_authenticator;
    net::RestSession m_session;
    const std::optional<QString> m_sharedMailbox;
    QHash<QString, GraphMailFolder> m_folderIDMap;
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
