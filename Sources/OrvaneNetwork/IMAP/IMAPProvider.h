#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/IMAP/IMAPConnection.h"
#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"
#include "OrvaneNetwork/IMAP/IMAPValue.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "OrvaneCore/Async/Task.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {
class SMTPProvider;
}

namespace orvane::imap {

// The mail engine of an IMAP account (password or XOAUTH2), with its SMTP
// companion for sending. Create it with std::make_shared: its background
// loops (IDLE push, NOOP keep-alive) hold it weakly, its operations strongly.
//
// Three kinds of connection, each its own session: the main connection for
// folder, flag, move, search and sync work; one IDLE connection; and fetch
// connections lent to body fetches under a lease of IMAPBodyFetchScheduler.
//
// One conversation at a time on the main connection: every operation that
// uses it, the keep-alive NOOP included, holds `m_mainLock` for all of its
// commands, so a SELECT and the commands that rely on it are never split by
// another operation. A message is named on the server by its folder and UID
// (under the folder's UIDVALIDITY); the envelope id is a name-based UUID over
// account, folder, UID and UIDVALIDITY.
class IMAPProvider : public MailProvider, public std::enable_shared_from_this<IMAPProvider> {
public:
    // How every connection of the provider signs in. The token source is
    // called once per new connection, never cached.
    struct IMAPAuthMethod {
        enum class Kind { password, oauth2 };
        Kind kind = Kind::password;
        QString password;
        QString email;
        std::function<orvane::Task<QString>()> accessToken;
        // Told of a token the server refused: the next accessToken() renews
        // it rather than handing it out again.
        std::function<orvane::Task<>(QString)> accessTokenRefused;

        static IMAPAuthMethod withPassword(QString password)
        {
            IMAPAuthMethod method;
            method.password = std::move(password);
            return method;
        }
        static IMAPAuthMethod oauth2(QString email, std::function<orvane::Task<QString>()> accessToken,
                                     std::function<orvane::Task<>(QString)> accessTokenRefused = {})
        {
            IMAPAuthMethod method;
            method.kind = Kind::oauth2;
            method.email = std::move(email);
            method.accessToken = std::move(accessToken);
            method.accessTokenRefused = std::move(accessTokenRefused);
            return method;
        }
    };

    // The waits of the provider; tests shorten them, the defaults are the ones
    // to run with.
    struct Timing {
        std::chrono::milliseconds retryDelay = std::chrono::seconds(2);
        double idleTimeoutSeconds = 1740.0;
        // An IDLE is ended and issued anew this often (on the provider's
        // clock): a server that froze with its sockets open never answers
        // the DONE, so its loss is known within this and the inactivity
        // limit, where a cycle of the full 29 minutes would wait them out.
        std::chrono::milliseconds idleRenewal = std::chrono::minutes(2);
        std::chrono::milliseconds noopInterval = std::chrono::seconds(300);
        // The n-th IDLE failure in a row waits min(32, 2^n) of these.
        std::chrono::milliseconds idleBackoffUnit = std::chrono::seconds(1);
    };

    static constexpr qint64 maxConnectRetries = 3;
    static constexpr quint64 retryDelaySeconds = 2;
    static constexpr int idleGiveUpThreshold = 5;
    static constexpr qsizetype emptyFolderChunkSize = 900;

    IMAPProvider(QString accountID, QString host, quint16 port, ConnectionSecurity security, QString username,
                 IMAPAuthMethod authMethod, std::shared_ptr<SMTPProvider> smtpProvider);
    // `useTLS` false means STARTTLS.
    IMAPProvider(QString accountID, QString host, quint16 port, bool useTLS, QString username,
                 IMAPAuthMethod authMethod, std::shared_ptr<SMTPProvider> smtpProvider);
    ~IMAPProvider() override;

    // Test seams.
    void setTiming(Timing timing) { m_timing = timing; }
    void setClock(std::shared_ptr<net::ContinuousClock> clock) { m_clock = std::move(clock); }
    void setExtraCaCertificates(QList<QSslCertificate> certificates) { m_extraCaCertificates = std::move(certificates); }
    // The admission control of body fetches this provider shares with the
    // program's other accounts; its account manager hands it the program's
    // one. Until one is handed, the first fetch makes one of its own.
    void setScheduler(std::shared_ptr<IMAPBodyFetchScheduler> scheduler) { m_scheduler = std::move(scheduler); }
    const std::shared_ptr<IMAPBodyFetchScheduler> &scheduler() const { return m_scheduler; }
    using ConnectionFactory =
        std::function<std::shared_ptr<IMAPConnection>(QString host, quint16 port, ConnectionSecurity security)>;
    void setConnectionFactory(ConnectionFactory factory) { m_connectionFactory = std::move(factory); }

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool useTLS() const { return m_security == ConnectionSecurity::tls; }
    ConnectionSecurity security() const { return m_security; }
    const QString &username() const { return m_username; }
    const IMAPAuthMethod &authMethod() const { return m_authMethod; }
    const std::shared_ptr<SMTPProvider> &smtpProvider() const { return m_smtpProvider; }

    // MailProvider.
    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return m_isConnected.load(); }
    orvane::Task<bool> isHealthy() override;
    orvane::Task<> connect() override;
    orvane::Task<> disconnect() override;
    orvane::Task<QList<MailFolder>> listFolders() override;
    orvane::Task<MailFolder> createFolder(QString name, std::optional<QString> parentPath) override;
    orvane::Task<MailFolder> renameFolder(MailFolder folder, QString to) override;
    orvane::Task<> deleteFolder(MailFolder folder) override;
    orvane::Task<> emptyFolder(MailFolder folder) override;
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString folder, std::optional<QDateTime> since,
                                                       int limit) override;
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder) override;
    orvane::Task<MessageBody> fetchMessageBody(QString id, std::optional<QString> folder,
                                              std::optional<QString> messageIDHeader) override;
    // Acts in the folder of the last prepareMessageAction; refused without one.
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID) override;
    orvane::Task<> moveMessage(QString id, QString to) override;
    orvane::Task<> deleteMessage(QString id) override;
    orvane::Task<> flagMessage(QString id, MessageFlag flag, bool value) override;
    // The label is a keyword of the message (RFC 3501 flag-keyword).
    orvane::Task<> labelMessage(QString id, QString label, bool value) override;
    orvane::Task<QString> sendMessage(ComposeDraft draft) override;
    // Handed over before the first DATA of the submission.
    orvane::Task<QString> sendMessage(ComposeDraft draft, HandOver handOver) override;
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken> since, PageHandler onPage) override;
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString query, std::optional<QString> folder) override;
    orvane::Task<SentLookupResult> findSentMessage(QString rfc5322MessageID) override;
    // APPEND with \Seen to the Sent folder that findSentMessage looks in.
    orvane::Task<std::optional<SentCopy>> storeSentCopy(ComposeDraft draft) override;
    // Keeps the UIDVALIDITY for the message action that follows; that action
    // checks it against the folder's SELECT.
    orvane::Task<> prepareMessageAction(QString sourceFolder, qint64 uidValidity) override;
    using MailProvider::syncDelta;

    // The UIDVALIDITY each folder's stored UIDs belong to, as the account's
    // stored sync token says: given when the engine is made, so that a
    // message action before its first pass (at the program's start, after a
    // reconnect) is checked against them too. A folder the engine knows
    // already keeps what it knows.
    void adoptStoredValidity(const QString &token);

    // The forms that name the message's folder, for callers that know it.
    orvane::Task<QByteArray> fetchAttachmentData(QString folder, QString uid, QString attachmentID);
    // The whole message source as the server keeps it, byte for byte (a
    // signature covers the exact bytes of what it signed, which the parsed
    // body no longer has). Throws messageNotFound when the server has none.
    orvane::Task<QByteArray> fetchMessageSource(QString folder, QString uid);
    // The header block of one message, without its body (BODY.PEEK[HEADER]),
    // on a fetch connection at the on-demand priority.
    orvane::Task<QByteArray> fetchHeaderBlock(QString folder, QString uid);
    // The message actions on a UID of `folder`. `uidValidity` is the
    // UIDVALIDITY the UID was read under (0: not known, when the folder's
    // last known one stands in for it); the action is refused (providerSpecific
    // "uidvalidity_changed"), with nothing sent after the SELECT, when the
    // folder has another now.
    orvane::Task<> deleteMessage(QString folder, QString uid, qint64 uidValidity = 0);
    orvane::Task<> moveMessage(QString folder, QString uid, QString to, qint64 uidValidity = 0);
    // Copies the message to `to` and leaves it where it is. Answers the
    // copy's UID in `to` when the server named it (UIDPLUS).
    orvane::Task<std::optional<QString>> copyMessage(QString folder, QString uid, QString to, qint64 uidValidity = 0);
    orvane::Task<> flagMessage(QString folder, QString uid, MessageFlag flag, bool value, qint64 uidValidity = 0);
    orvane::Task<> labelMessage(QString folder, QString uid, QString label, bool value, qint64 uidValidity = 0);

    // Where the server put a message that a move of this provider just
    // moved: the UID in `to` from the server's COPYUID answer, for the last
    // move only and only when it moved `uid` from `folder` to `to`.
    std::optional<QString> movedUID(const QString &folder, const QString &uid, const QString &to) const;
    // The UID of the message with this Message-ID header in `folder`, when
    // exactly one matches; none otherwise. Leaves `folder` selected.
    orvane::Task<std::optional<QString>> findUID(QString folder, QString messageIDHeader);

    // Body fetches at the scheduler's other priorities.
    orvane::Task<MessageBody> fetchMessageBodyOnDemand(QString id, std::optional<QString> folder,
                                                      std::optional<QString> messageIDHeader,
                                                      CancellationToken token = {});
    orvane::Task<MessageBody> fetchMessageBodyHistory(QString id, std::optional<QString> folder,
                                                     std::optional<QString> messageIDHeader,
                                                     CancellationToken token = {});

    // The bodies of many messages of one folder under one lease at
    // `priority` and on one fetch connection: the UIDs go to the server in
    // commands of at most `bodyBatchSize`, and each body is parsed, with its
    // stored preview, on a pool thread while the connection reads on (up to
    // `bodiesParsedAhead` bodies or `bodyBytesParsedAhead` bytes of source
    // behind the one being handed over), then handed to `onOutcome`, so the
    // caller can store it while the next ones are on their way. Every UID
    // gets exactly one outcome, in arrival order: its body, or the error
    // that stopped it (messageNotFound for a UID that is not valid or that
    // the server did not return, the lease's or the command's error for
    // those still waiting; a body that arrived before the connection failed
    // keeps its body). Never throws.
    struct BodyOutcome {
        QString uid;
        std::optional<MessageBody> body;
        std::exception_ptr error;
        // Snippet::fromBody of the body, made beside the parse.
        std::optional<QString> preview = {};
    };
    static constexpr qsizetype bodiesParsedAhead = 4;
    static constexpr qsizetype bodyBytesParsedAhead = 16 * 1024 * 1024;
    using BodyOutcomeHandler = std::function<orvane::Task<>(BodyOutcome outcome)>;
    orvane::Task<> fetchMessageBodies(QString folder, QStringList uids, IMAPBodyFetchScheduler::Priority priority,
                                      BodyOutcomeHandler onOutcome, CancellationToken token = {});
    static constexpr qsizetype bodyBatchSize = 100;
    // The envelopes of the newest `batchSize` messages of `folder` whose UIDs
    // lie below `beforeUID`, in the order the server sent them. Fails with
    // folderNotFound when the server no longer lists the folder, and with
    // serverError when it lists it but refuses to open it.
    // A folder renumbered since its stored UIDs were read fails with
    // serverError too: its UIDs below `beforeUID` are not the older mail.
    orvane::Task<QList<MessageEnvelope>> fetchOlderBatch(QString folder, qint64 beforeUID, int batchSize);
    // The envelopes of the messages of `folder` with these UIDs, in the order
    // the server sent them; a UID the folder no longer holds gives none.
    orvane::Task<QList<MessageEnvelope>> fetchEnvelopes(QString folder, QStringList uids);

    // Delta sync by per-folder UID cursors. Without cursors in the token it is
    // the initial sync: INBOX first, newest mail first, at most
    // `initialSyncMessageLimit` messages for INBOX and `otherFolderInitialCap`
    // for any other folder, fetched and handed to `onPage` in sets of
    // `initialSyncChunkSize` (the first set of a folder with more than one
    // set holds `initialSyncFirstChunkSize`). Each folder is held selected (the main lock)
    // from its SELECT to its last command, `onPage` calls included, so a page
    // handler must not wait for another main-connection operation of this
    // provider.
    //
    // A later pass brings each folder's new mail (the UIDs from its cursor
    // on), its flags and the UIDs it still holds. On a server that keeps
    // mod-sequences (CONDSTORE) the token holds each folder's, and a pass
    // asks only for the flags changed since (CHANGEDSINCE); elsewhere it
    // reads INBOX's flags every pass and the other folders' in turn,
    // `flagSweepBudget` messages' worth a pass. A folder whose UIDVALIDITY
    // changed is read afresh, as at the first sync.
    orvane::Task<SyncDelta> uidBasedDeltaSync(std::optional<SyncToken> since, PageHandler onPage);
    static constexpr qsizetype initialSyncChunkSize = 200;
    static constexpr qsizetype initialSyncFirstChunkSize = 50;
    static constexpr qint64 flagSweepBudget = 5000;
    // Selects `folder` for a sync pass and keeps what the pass saw of it.
    // Nothing (and a log line) when the server refused it, having no read
    // right or the folder gone since the LIST: the pass goes on with the
    // next folder, and this one keeps its rows and its cursor.
    orvane::Task<std::optional<FolderStatus>> selectForPass(std::shared_ptr<IMAPConnection> connection, QString folder);
    static constexpr qsizetype otherFolderInitialCap = 250;
    // The items an envelope fetch of this provider adds on `connection`.
    static QStringList envelopeExtras(const IMAPConnection &connection);
    // Whether `folder`, just selected with `status`, has the UIDVALIDITY
    // `readUnder` that UIDs were read under, or where that is 0 the one its
    // stored UIDs belong to (true when neither is known, or the server
    // reported none).
    bool rowValidityMatches(const QString &folder, const FolderStatus &status, qint64 readUnder = 0) const;

    // The most folders of one LIST that a pass opens or the folder list
    // shows. Each costs a SELECT (or EXAMINE) every pass, so a server that
    // lists a million would hold new mail back for minutes and the memory of
    // each with it.
    static constexpr qsizetype folderLimit = 1000;
    // The folders of `listed` worth opening: selectable only, INBOX first,
    // the rest in the server's order, at most `folderLimit`, of which the
    // special folders (Sent, Drafts, Trash, Archive, Junk) are never the ones
    // cut. The first LIST of this provider that goes beyond the limit is
    // logged, and `notice` (when given) receives the sentence that tells the
    // user; later ones are cut silently.
    QList<IMAPFolderInfo> boundedFolders(const FolderListing &listed, std::optional<QString> *notice = nullptr);
    // The cut every LIST of all folders is read with: `folderLimit`, and the
    // names the caller must hear of wherever they come.
    static FolderListCut folderListCut(QSet<QString> known = {});

    // The token codec, see IMAPSyncToken.h.
    static QString encodeToken(const UIDCursorMap &uidCursors, const BackfillMap &backfill = {},
                               const UIDCursorMap &uidValidity = {})
    {
        return synctoken::encode(uidCursors, backfill, uidValidity);
    }
    static DecodedSyncToken decodeToken(const QString &token) { return synctoken::decode(token); }
    QString encodeUIDToken(const UIDCursorMap &uidCursors) const { return encodeToken(uidCursors); }
    std::optional<UIDCursorMap> decodeUIDToken(const QString &token) const { return decodeToken(token).uidCursors; }

    // IDLE push on its own connection; `onUpdate` runs as a queued call on the
    // provider's thread after each cycle that brought server output, never
    // inside one of the provider's operations.
    orvane::Task<> startIdle(QString folder, std::function<void()> onUpdate);
    void stopIdle();
    void startNoopKeepalive();
    bool isIdleRunning() const { return m_idleToken.has_value(); }

    // Core helpers, also used by the delta sync.
    std::shared_ptr<IMAPConnection> requireConnection() const;
    void invalidateFolderCache();
    orvane::Task<std::shared_ptr<IMAPConnection>> makeAuthenticatedConnection();
    orvane::Task<> authenticateConnection(std::shared_ptr<IMAPConnection> connection);
    static bool isTransientError(const std::exception_ptr &error);

    // The fetch-connection pool, keyed by lease id. A connection goes back to
    // the idle pool only when its last use ended cleanly; otherwise it is
    // closed, so no borrower reads another's leftovers.
    orvane::Task<std::shared_ptr<IMAPConnection>> checkOutFetchConnection(QUuid leaseID);
    void returnFetchConnection(QUuid leaseID, bool clean);
    qsizetype idleFetchConnectionCount() const { return m_fetchPoolIdle.size(); }
    qsizetype activeFetchConnectionCount() const { return m_fetchPoolActive.size(); }

    // Envelope and body parsing.
    // `uidValidity`: the folder's, as its SELECT reported it (0: not known).
    QList<MessageEnvelope> parseEnvelopes(const QList<IMAPFetchResult> &results, std::optional<QString> folder,
                                          const QString &context = QString(), qint64 uidValidity = 0) const;
    std::optional<MessageEnvelope> parseIMAPEnvelope(const IMAPFetchResult &result, std::optional<QString> folder,
                                                     qint64 uidValidity = 0) const;
    // The same for a response whose items the caller has already read.
    std::optional<MessageEnvelope> parseIMAPEnvelope(const IMAPValue &items, std::optional<QString> folder,
                                                     qint64 uidValidity = 0) const;
    // The date the server received the message (INTERNALDATE), which a move
    // or copy keeps; none when the response carries none that reads.
    static std::optional<QDateTime> internalDate(const IMAPFetchResult &result);
    static MessageBody parseIMAPBody(const QByteArray &raw, const QString &messageID);
    struct ParsedBody {
        MessageBody body;
        std::optional<QString> preview;
    };
    // The parsed body and its stored preview (Snippet::fromBody).
    static ParsedBody parseIMAPBodyWithPreview(const QByteArray &raw, const QString &messageID);
    static std::optional<QString> extractSnippet(const QString &text);
    // The row id of a message: a name-based UUID, upper case, no braces, over
    // the account, folder and UID, and the UIDVALIDITY when it is known.
    static QString messageIdentity(const QString &accountID, const QString &folder, const QString &uid,
                                   qint64 uidValidity = 0);
    // What tells a message from another with the same Message-ID while its
    // copies (in other folders, under Gmail's labels) share it: Gmail's
    // X-GM-MSGID where the response has one, else a digest of the Date
    // header's instant, the subject and the sender's address.
    static std::optional<QString> copyKey(const IMAPValue &items, const std::optional<QDateTime> &headerDate,
                                          const std::optional<QString> &subject, const QString &fromAddress);
    static const QString &placeholderSender();

    // FETCH items read by name from one response's item list
    // (IMAPResponseParser::fetchItems), never by searching its text: a
    // subject, a label or a body preview cannot stand in for an item.
    // The UID, an atom of ASCII digits kept as written (leading zeros
    // stay); none when the item is missing or is anything else.
    static std::optional<QString> fetchedUID(const IMAPValue &items);
    // The entries of a parenthesised item such as FLAGS or MODSEQ, as
    // written ("\\Seen"); empty when the item is missing or no list.
    static QStringList fetchedList(const IMAPValue &items, QByteArrayView name);

    // Mappings between IMAP and the mail model.
    static QString mapToIMAPFlag(MessageFlag flag);
    static QStringList labelsFromIMAPFolder(const std::optional<QString> &folder, bool isDraft, bool isTrashed,
                                            bool isStarred);
    static QString buildSearchCriteria(const QString &query);
    // An IMAP quoted string: backslash before backslash and quote; CR, LF and
    // NUL left out.
    static QString quotedString(const QString &value);
    static std::optional<QString> extractParentPath(const QString &path, const QString &delimiter);
    static QSet<MailFolder::FolderAttribute> convertAttributes(const QSet<QString> &attributes);

    // What commands accept from outside: a UID is 1-10 ASCII digits, a body
    // part id dotted numbers, or TEXT for the body of the whole message.
    static bool isValidUID(const QString &uid);
    static bool isValidPartID(const QString &partID);

private:
    orvane::Task<> performConnect();
    orvane::Task<MessageBody> fetchBodyAtPriority(QString id, std::optional<QString> folder,
                                                 std::optional<QString> messageIDHeader,
                                                 IMAPBodyFetchScheduler::Priority priority, CancellationToken token);
    orvane::Task<MessageBody> fetchBodyWithLease(IMAPBodyFetchScheduler::Lease lease, QString id,
                                                std::optional<QString> folder, std::optional<QString> messageIDHeader);
    QString requirePreparedFolder() const;
    MailFolder folderFromInfo(const IMAPFolderInfo &info, qint64 total, qint64 unread) const;
    orvane::Task<QString> hierarchyDelimiter(std::shared_ptr<IMAPConnection> connection, QString parent);

    // IDLE and keep-alive.
    // `catchUp`: the folder changed since the last sync pass looked at it,
    // so the loop reports an update before it starts waiting.
    static orvane::Task<> runIdleLoop(std::weak_ptr<IMAPProvider> provider, std::shared_ptr<IMAPConnection> connection,
                                     QString folder, std::function<void()> onUpdate, CancellationToken token,
                                     std::shared_ptr<net::ContinuousClock> clock, Timing timing, bool catchUp);
    static orvane::Task<> runNoopLoop(std::weak_ptr<IMAPProvider> provider, CancellationToken token,
                                     std::shared_ptr<net::ContinuousClock> clock, std::chrono::milliseconds interval);
    // One keep-alive tick; false ends the loop.
    orvane::Task<bool> keepaliveTick(CancellationToken token);
    // A fresh IDLE connection with the folder selected, and whether the
    // folder changed since the last sync pass looked at it.
    struct IdleReconnect {
        std::shared_ptr<IMAPConnection> connection;
        bool changed = false;
        // The server refused the account's credentials.
        bool refused = false;
    };
    orvane::Task<IdleReconnect> reconnectIdleConnection(QString folder, CancellationToken token);
    // Whether `seen` (a fresh SELECT of `folder`) differs from what the last
    // sync pass saw of it; false when no pass has looked at it.
    bool changedSinceLastPass(const QString &folder, const FolderStatus &seen) const;
    // Refuses (messageNotFound) to read in `folder`, just selected with
    // `status`, when its UIDVALIDITY is not the one the stored UIDs were
    // read under: a UID of theirs may name another message there now.
    void requireRowValidity(const QString &folder, const FolderStatus &status) const;
    // `folder` selected on `connection` for a message action on a UID read
    // under `readUnder`, refused as rowValidityMatches says.
    orvane::Task<> selectForAction(std::shared_ptr<IMAPConnection> connection, QString folder, qint64 readUnder);
    // Fails with messageNotFound when the UID STORE just made on `connection`
    // for `uid` reached no message: the selected folder no longer holds it.
    static orvane::Task<> requireStored(std::shared_ptr<IMAPConnection> connection, QString uid);
    // `folder` selected on `connection` for a command on stored UIDs: a NOOP
    // where it is selected already, else a SELECT checked as above.
    orvane::Task<> selectWithRowValidity(std::shared_ptr<IMAPConnection> connection, QString folder);
    // The folders besides INBOX (and those that keep mod-sequences) whose
    // flags a pass reads whole, the least recently read first, within
    // `flagSweepBudget`.
    QSet<QString> foldersToSweep(const QList<IMAPFolderInfo> &folders, bool condstore);
    void handleIdleGaveUp(const QString &folder, qint64 failures);
    void handleNoopFailure(const QString &description, const std::shared_ptr<IMAPConnection> &failed);

    const QString m_accountID;
    std::atomic<bool> m_isConnected = false;
    const QString m_host;
    const quint16 m_port;
    const ConnectionSecurity m_security;
    const std::shared_ptr<SMTPProvider> m_smtpProvider;
    std::shared_ptr<IMAPConnection> m_connection;
    // Connections still opening or signing in: disconnect() drops them too,
    // so a login that hangs ends when the provider is disconnected.
    QList<std::shared_ptr<IMAPConnection>> m_opening;
    QList<std::shared_ptr<IMAPConnection>> m_fetchPoolIdle;
    QHash<QUuid, std::shared_ptr<IMAPConnection>> m_fetchPoolActive;
    std::shared_ptr<IMAPConnection> m_idleConnection;
    std::optional<CancellationToken> m_idleToken;
    // Each folder as the last sync pass selected it. IDLE reports only what
    // happens while it waits, so mail that came between that pass and an
    // IDLE connection's own SELECT (at the start, or after a reconnect)
    // shows as a difference from this.
    QHash<QString, FolderStatus> m_passSelections;
    // The UIDVALIDITY each folder's stored UIDs belong to: the token's, and
    // once a pass has read a folder afresh, the one it read it under.
    QHash<QString, qint64> m_rowValidity;
    // When each folder's flags were last read whole (a count of passes).
    QHash<QString, qint64> m_lastSwept;
    qint64 m_passCount = 0;
    // Whether a LIST beyond `folderLimit` has been reported already.
    bool m_folderLimitReported = false;
    std::optional<CancellationToken> m_noopToken;
    CancellationToken m_connectToken;
    QMap<QString, MailFolder> m_folderCache;
    std::optional<std::chrono::steady_clock::time_point> m_folderCacheTimestamp;
    const double m_folderCacheTTL = 300.0;
    const QString m_username;
    const IMAPAuthMethod m_authMethod;

    // The folder of the last prepareMessageAction, re-selected by the message
    // action that follows it.
    std::optional<QString> m_preparedFolder;
    qint64 m_preparedValidity = 0;
    // The last move: source folder, source UID, destination, new UID.
    struct LastMove {
        QString folder;
        QString uid;
        QString to;
        QString movedUID;
    };
    std::optional<LastMove> m_lastMove;
    net::AsyncMutex m_mainLock;
    Timing m_timing;
    std::shared_ptr<net::ContinuousClock> m_clock;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<IMAPBodyFetchScheduler> m_scheduler;
    ConnectionFactory m_connectionFactory;
};

} // namespace orvane::imap
