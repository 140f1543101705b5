#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"
#include "OrvaneIntegration/Servers/REST/APIActionRecords.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AIAssistant;
class CompositionStore;
class DatabaseConnection;
class DatabaseManager;
class MessageActions;
class MessageSearch;
class MessageStateStore;
class OutboxManager;
class RESTRouteTable;
struct Message;
struct OutgoingMessage;

// The engines the REST handlers work through, handed down by the program's
// composition root (or a test's fixture); each outlives the server.
struct RESTServices {
    DatabaseManager &database;
    // The ranked full-text search of the search routes.
    MessageSearch &search;
    // The queue of the outgoing-mail routes.
    OutboxManager &outbox;
    // The summaries, priorities and snooze times of the triage route.
    AIAssistant &assistant;
    // The drafts and the tracked opens, written through the repository of
    // the program's store, which tells its feed.
    CompositionStore &drafts;
    MessageStateStore &marks;
    // The program's message actions: every change of a message's state goes
    // through them, here and on its server, and the window hears it.
    std::shared_ptr<MessageActions> actions;
};

// The route handlers of the local REST API, one source file per area. They
// read the store and change messages through the program's message actions
// (MessageActions), which mirror each change to the mail servers and tell
// the change feed the window listens to; their answers say what the actions
// did. Each throws RESTError for the failures the client reads; any other
// error becomes the server's 500.
class RESTHandlers {
public:
    explicit RESTHandlers(RESTServices services) : m_services(services) {}

    // Every route of the index after the health route, in index order; each
    // route keeps `handlers` while it runs.
    static void registerRoutes(RESTRouteTable &table, std::shared_ptr<const RESTHandlers> handlers);

    // --- Messages: queries (RESTMessageQueries.cpp).
    static constexpr qint64 maxPageSize = 500;
    static constexpr qint64 maxSearchCharacters = 500;
    // The JSON array of APIMessageSummary, newest first.
    orvane::Task<QByteArray> handleListMessages(std::optional<QString> account, std::optional<QString> folder,
                                                       qint64 limit) const;
    orvane::Task<APIMessageDetail> handleGetMessage(QString id) const;
    // The JSON text of the matches' summaries, best first.
    orvane::Task<QByteArray> handleSearchMessages(APISearchRequest request) const;
    orvane::Task<QList<APIUnreadEntry>> handleUnreadCounts() const;

    // --- Messages: state and sync (RESTMessageState.cpp).
    orvane::Task<APISuccessResponse> handleMarkAsRead(QString id) const;
    orvane::Task<APISuccessResponse> handleToggleStar(QString id) const;
    orvane::Task<APISuccessResponse> handleArchive(QString id) const;
    orvane::Task<APISuccessResponse> handleDeleteMessage(QString id) const;
    orvane::Task<APISuccessResponse> handleUpdateMessage(QString id, APIMessageUpdateRequest payload) const;
    orvane::Task<APISyncResponse> handleTriggerSync() const;
    orvane::Task<APISyncResponse> handleTriggerSyncForAccount(QString accountID) const;

    // --- Outgoing mail (RESTOutgoing.cpp), queued through the outbox.
    orvane::Task<APISuccessResponse> handleSendMessage(APISendRequest request) const;
    orvane::Task<APISuccessResponse> handleReply(QString id, APIReplyRequest payload) const;
    orvane::Task<APISuccessResponse> handleForward(QString id, APISendRequest payload) const;

    // --- Accounts, contacts and the open-tracking image
    // (RESTAccountsContacts.cpp).
    static constexpr qint64 maxContactsListed = 200;
    static constexpr qint64 maxContactsFound = 100;
    orvane::Task<HTTPResponse> handleTrackingOpen(QString id, HTTPRequest request) const;
    orvane::Task<QList<APIAccountSummary>> handleListAccounts() const;
    orvane::Task<QList<APIContactSummary>> handleListContacts() const;
    orvane::Task<QList<APIContactSummary>> handleSearchContacts(QString query) const;
    // The one account lookup of the handlers that write mail: 400
    // "Unknown accountID: …" when no row has the id.
    orvane::Task<Account> loadAccount(QString id) const;

    // The 43-byte transparent GIF of the open-tracking route.
    static const QByteArray &trackingPixel();

    // --- Drafts: rows of messages marked as drafts (RESTDrafts.cpp); local
    // only, nothing is posted.
    static constexpr qint64 maxDraftsListed = 100;
    orvane::Task<QList<APIDraftSummary>> handleListDrafts(std::optional<QString> account) const;
    orvane::Task<APISuccessResponse> handleCreateDraft(APIDraftRequest request) const;
    orvane::Task<APISuccessResponse> handleUpdateDraft(QString id, APIDraftRequest payload) const;
    orvane::Task<APISuccessResponse> handleDeleteDraft(QString id) const;

    // --- Rules and labels (RESTRulesLabels.cpp).
    // The body of POST /api/rules, read by its Content-Type with the
    // reasons a generic content decoder gives (415 for a missing or unknown
    // media type, 400 "Value was not of type '…' at path '…'" and its
    // kin); no body limit beyond the server's ceiling.
    static orvane::Task<APIRuleCreateRequest> decodeRuleCreateRequest(HTTPRequest request);
    orvane::Task<APISuccessResponse> handleCreateRule(APIRuleCreateRequest request) const;
    orvane::Task<QList<APIRuleSummary>> handleListRules() const;
    orvane::Task<APISuccessResponse> handleDeleteRule(QString id) const;
    orvane::Task<QList<APILabelSummary>> handleListLabels() const;
    orvane::Task<APISuccessResponse> handleCreateLabel(APILabelCreateRequest request) const;
    orvane::Task<APISuccessResponse> handleDeleteLabel(QString id) const;

    // --- Folders and attachments (RESTFoldersAttachments.cpp).
    orvane::Task<QList<APIFolderSummary>> handleListFolders(std::optional<QString> account) const;
    orvane::Task<QList<APIAttachmentSummary>> handleListAttachments(QString messageID) const;
    // An IMAP folder name in modified UTF-7 as readable text; a part that
    // does not decode stays as written. Never fails.
    static QString decodeImapModifiedUTF7(const QString &name);

    // --- Triage through the assistant (RESTTriage.cpp).
    orvane::Task<APITriageResponse> handleTriage(QString id, APITriageRequest payload) const;
    orvane::Task<APISuccessResponse> handleTriageAction(QString id, APITriageActionRequest payload) const;

    // Carries one of the assistant's operations to the main loop, where the
    // assistant lives, and awaits it; its result or error passes through
    // unchanged. The server runs on that loop too, so the hop is an await.
    template<typename Operation>
    static auto runOnMainActor(Operation operation) -> decltype(operation())
    {
        co_return co_await operation();
    }

private:
    // Runs one of the message actions on the message: 400 for a refused
    // identifier, 404 "Message not found: …" when no row has it, 400 with
    // the reason when the action refuses (RESTMessageState.cpp).
    using MessageAction = std::function<orvane::Task<ActionResult>(MessageActions &actions, QString id)>;
    orvane::Task<ActionResult> actOn(QString id, MessageAction action) const;
    // The message a reply or forward answers, with the same two refusals
    // (RESTOutgoing.cpp).
    orvane::Task<Message> loadSourceMessage(QString id) const;
    // "Re: " or "Fwd: " before a subject that does not start with it; empty
    // for none.
    static QString prefixedSubject(const QString &prefix, const std::optional<QString> &subject);
    // One message from the account's own address; the body goes in as HTML
    // or as text.
    static OutgoingMessage outgoingFrom(const Account &account, QStringList to, QStringList cc, QStringList bcc,
                                        QString subject, const QString &body, bool isHTML);
    // Into the outbox's queue; its refusal is logged and answered 500.
    orvane::Task<> enqueueOutgoing(OutgoingMessage message) const;

    // Unread inbox mail of one account, as the unread counts and the account
    // list show it: archived rows still flagged as in the inbox count,
    // trashed ones do not.
    static qint64 unreadInboxCount(DatabaseConnection &db, const QString &accountID);

    RESTServices m_services;
};

} // namespace orvane
