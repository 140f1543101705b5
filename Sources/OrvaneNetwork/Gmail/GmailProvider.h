#pragma once

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailTypes.h"
#include "OrvaneNetwork/HTTP/RestSession.h"
#include "OrvaneNetwork/Pinning/PinSet.h"

#include <QList>
#include <QNetworkRequest>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace orvane {

// How much of a message a fetch asks for: the ten envelope headers, or the
// whole MIME tree (which also fills the envelope's bodies).
enum class GmailFetchMode { metadata, full };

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
    using MailProvider::sendMessage;
    // With a numeric history id in the token: every history page since it,
    // turned into added, changed and deleted messages. Without one: the
    // profile's history id, then the listing newest first, one awaited page
    // callback per page, until 1,000 envelopes; the rest is the backfill's.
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

    // --- Sync token and backfill paging ------------------------------------

    // The two cursors one Gmail sync token carries: where the history sync
    // goes on, and where the backfill of older mail stands. `done` is true
    // exactly when no page is pending.
    struct BackfillPageState {
        QString historyID;
        std::optional<QString> nextPageToken;
        bool done = false;
        bool operator==(const BackfillPageState &) const = default;
    };
    // "gmail:" and the compact JSON of the state, keys sorted, "/" written
    // as "\/"; the bare history id when no JSON can be made.
    static QString encodeSyncToken(const BackfillPageState &state);
    // None for anything that is not a well-formed "gmail:" token.
    static std::optional<BackfillPageState> decodeSyncToken(const QString &token);
    // Decimal digits with at most one leading "+", no blanks, within 64 bits.
    static std::optional<quint64> readUInt64(QStringView text);

    struct OlderPage {
        QList<MessageEnvelope> envelopes;
        std::optional<QString> nextPageToken;
    };
    // One page of the whole mailbox's listing (at most 100), as envelopes.
    orvane::Task<OlderPage> fetchOlderPage(QString pageToken, int limit);

    // --- Batch fetch -------------------------------------------------------

    // The envelopes of these messages, newest first; when one of them names
    // a label the cache lacks, the labels are listed anew first. Ten or
    // fewer: one GET each, all in flight together; more: batch requests of
    // 100, one after the other, and a message a batch reply leaves out is
    // fetched by itself. A message Gmail no longer has (404) gives no envelope; any
    // other failure, also of one part of a batch, fails the whole call so
    // that no caller moves its cursor past messages it never got.
    orvane::Task<QList<MessageEnvelope>> batchFetchEnvelopes(QList<GmailMessageRef> messageRefs,
                                                             GmailFetchMode mode = GmailFetchMode::metadata);
    // One GET; none when Gmail no longer has the message (404) or it makes
    // no envelope.
    orvane::Task<std::optional<MessageEnvelope>> fetchSingleEnvelope(QString id, GmailFetchMode mode);
    // The record of that GET; none for a 404.
    orvane::Task<std::optional<GmailMessage>> fetchMessageRecord(QString id, GmailFetchMode mode);
    // The boundary parameter of a Content-Type value, unquoted.
    static std::optional<QString> mimeBoundary(const std::optional<QString> &contentType);
    // The multipart/mixed body of one batch request. Throws invalidResponse
    // for an id holding a line break.
    static QByteArray batchRequestBody(const QList<GmailMessageRef> &refs, const QString &boundary,
                                       GmailFetchMode mode);
    // The envelopes of a batch reply in the order of its parts. Parts that
    // answer 404 are left out; any other status, a part that cannot be read
    // or a body that is no message fails the whole reply.
    QList<MessageEnvelope> parseBatchResponse(const QByteArray &data, const QString &boundary,
                                              GmailFetchMode mode) const;
    // Where the JSON body of one reply part starts: past the part's headers
    // and past the sub-reply's status line and headers.
    static std::optional<qsizetype> batchJSONBodyStart(QStringView part);

    // The Gmail ids a history listing names, by what happened to them: a
    // message deleted in the window is not fetched as added, and one added
    // in it is fetched once, as added, whatever its labels did meanwhile.
    struct HistoryChanges {
        QSet<QString> added;
        QSet<QString> labelChanged;
        QSet<QString> deleted;
    };
    static HistoryChanges historyChanges(const GmailHistoryResponse &response);
    // Added, label-changed and deleted messages of a history listing.
    orvane::Task<SyncDelta> convertHistoryToDelta(GmailHistoryResponse response);

    // --- Push watch --------------------------------------------------------

    // Asks Gmail to publish inbox changes to the configured topic; returns
    // when the watch lapses and moves the history cursor forward.
    orvane::Task<QDateTime> startWatch();
    orvane::Task<> stopWatch();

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
    orvane::Task<QList<MessageEnvelope>> batchAPIFetch(QList<GmailMessageRef> messageRefs, GmailFetchMode mode);
    std::optional<MessageEnvelope> envelopeFrom(const GmailMessage &message, GmailFetchMode mode) const;
    QList<MessageEnvelope> envelopesFrom(const QList<GmailMessage> &messages, GmailFetchMode mode) const;
    // One listing of the labels when a message names one the cache lacks.
    orvane::Task<> learnLabelsOf(QList<GmailMessage> messages);
    // The records of a batch reply in the order of its parts (see
    // parseBatchResponse); `gone`, when given, receives the ids of the
    // parts that answered 404.
    static QList<GmailMessage> parseBatchMessages(const QByteArray &data, const QString &boundary,
                                                  QSet<QString> *gone);
    orvane::Task<SyncDelta> historySync(quint64 startID, std::optional<BackfillPageState> stored);
    orvane::Task<SyncDelta> firstSync(PageHandler onPage);
    orvane::Task<> modifyLabels(QString id, QStringList add, QStringList remove);

    const QString m_accountID;
    std::atomic<bool> m_connected{false};
    const std::shared_ptr<OAuthAccessTokenSource> m_authenticator;
    std::unique_ptr<net::RestSession> m_session;
    gmail::LabelCache m_labelCache;
    std::optional<QString> m_lastHistoryID;
};

} // namespace orvane
