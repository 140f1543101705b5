#pragma once

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailTypes.h"
#include "OrvaneNetwork/HTTP/RestSession.h"
#include "OrvaneNetwork/Pinning/PinSet.h"

#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace orvane {

// The mail engine of one Gmail mailbox over the Gmail REST interface
// (version 1). Labels are its folders; moving, deleting and flagging are
// label changes; nothing is ever deleted for good except by emptying Trash
// or Spam. No account path builds one in this version (Gmail accounts run
// on IMAP with XOAUTH2).
//
// Requests name a message by its Gmail id, the envelope's `providerUID`;
// the envelope's `id` is a name-based UUID over the account and that id
// (gmail::messageIdentity), since Gmail ids are unique only per mailbox.
// Every id goes into a path as one percent-encoded segment.
//
// All requests go through one RestSession (30 s without data, 120 s in all,
// pinned to Google's keys, same-origin redirects only) with
// "Authorization: Bearer" and a fresh token from the account's
// authenticator. Lives on the thread that created it and is called there.
class GmailProvider final : public MailProvider {
public:
    using QueryItems = QList<std::pair<QString, QString>>;

    // Google's token host and the Gmail API host.
    static QList<PinSet> defaultPinSets();

    GmailProvider(QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
                  QList<PinSet> pinSets = defaultPinSets());
    ~GmailProvider() override;

    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return m_connected.load(); }

    // A valid token and one label listing; no other request.
    orvane::Task<> connect() override;
    // Forgets the labels and the history cursor; sends nothing.
    orvane::Task<> disconnect() override;

    orvane::Task<QList<MailFolder>> listFolders() override;
    orvane::Task<MailFolder> createFolder(QString name, std::optional<QString> parentPath) override;
    orvane::Task<MailFolder> renameFolder(MailFolder folder, QString to) override;
    orvane::Task<> deleteFolder(MailFolder folder) override;
    // Trash and Spam lose their messages for good; any other label's
    // messages go to Trash (they may still sit in the Inbox or under other
    // labels, which a permanent delete would take from there too).
    orvane::Task<> emptyFolder(MailFolder folder) override;

    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString folder, std::optional<QDateTime> since,
                                                       int limit) override;
    using MailProvider::fetchMessageBody;
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override;
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) override;
    orvane::Task<> moveMessage(QString id, QString to) override;
    // A move to Trash.
    orvane::Task<> deleteMessage(QString id) override;
    orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) override;
    orvane::Task<QString> sendMessage(ComposeDraft draft) override;
    // The history sync is not built yet: fails with providerSpecific.
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) override;
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString query, std::optional<QString> folder) override;

    // --- The REST client core ---------------------------------------------

    // A GET for the base address joined with `path` (which starts with "/"
    // and holds its ids already encoded as segments) and the query items in
    // order, with the bearer token. Throws the authenticator's error, or
    // invalidResponse for a path that forms no address.
    orvane::Task<QNetworkRequest> authorizedRequest(QString path, QueryItems queryItems = {});
    // Returns for a 2xx answer; otherwise throws the MailProviderError it
    // means (401 tokenExpired; 403 by the error body's first reason; 404
    // messageNotFound("unknown"); 429 rateLimited with Retry-After; any other
    // serverError with the body text).
    static void validateResponse(const net::HTTPResponse &response);
    orvane::Task<GmailMessage> fetchGmailMessage(QString id, QString format);
    orvane::Task<GmailProfile> fetchProfile();
    // Replaces the label cache whole; leaves it as it was on failure.
    orvane::Task<> refreshLabelCache();
    // A label id, or the id of the first cached label whose name matches
    // without regard to case. Throws folderNotFound; never asks the server.
    QString resolveLabelID(const QString &text) const;
    // Moves the history cursor forward only between numeric ids.
    void updateLastHistoryID(const QString &id);

    const gmail::LabelCache &labelCache() const { return m_labelCache; }
    const std::optional<QString> &lastHistoryID() const { return m_lastHistoryID; }

    // The envelopes of these messages, newest first (metadata only).
    orvane::Task<QList<MessageEnvelope>> batchFetchEnvelopes(QList<GmailMessageRef> messageRefs);

private:
    void assertConnected() const;
    // One exchange: the request as authorizedRequest builds it, the method
    // and a JSON body when there is one, then validateResponse.
    orvane::Task<net::HTTPResponse> exchange(QByteArray method, QString path, QueryItems queryItems = {},
                                             QByteArray jsonBody = {});
    // resolveLabelID, after one refresh of the cache when it misses: a
    // rename, delete or empty leaves the cache empty until the next listing.
    orvane::Task<QString> resolveLabelIDRefreshing(QString text);
    orvane::Task<QStringList> listMessageIDs(QueryItems queryItems);
    orvane::Task<std::optional<MessageEnvelope>> fetchSingleEnvelope(QString id);
    orvane::Task<> modifyLabels(QString id, QStringList add, QStringList remove);

    const QString m_accountID;
    std::atomic<bool> m_connected{false};
    const std::shared_ptr<OAuthAccessTokenSource> m_authenticator;
    std::unique_ptr<net::RestSession> m_session;
    gmail::LabelCache m_labelCache;
    std::optional<QString> m_lastHistoryID;
};

} // namespace orvane
