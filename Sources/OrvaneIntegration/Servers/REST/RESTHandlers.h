#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"
#include "OrvaneIntegration/Servers/REST/APIActionRecords.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

class DatabaseConnection;
class RESTRouteTable;
struct Message;
struct OutgoingMessage;

// The route handlers of the local REST API, one source file per area. They
// work on the shared store (one read or write transaction each) and leave
// the mail servers to the desktop program's state object, which follows the
// notifications they post once their change is committed. Each throws
// RESTError for the failures the client reads; any other error becomes the
// server's 500.
class RESTHandlers {
public:
    // Every route of the index after the health route, in index order.
    static void registerRoutes(RESTRouteTable &table);

    // --- Messages: queries (RESTMessageQueries.cpp).
    static constexpr qint64 maxPageSize = 500;
    static constexpr qint64 maxSearchCharacters = 500;
    // The JSON array of APIMessageSummary, newest first.
    static orvane::Task<QByteArray> handleListMessages(std::optional<QString> account, std::optional<QString> folder,
                                                       qint64 limit);
    static orvane::Task<APIMessageDetail> handleGetMessage(QString id);
    // The JSON text of the matches' summaries, best first.
    static orvane::Task<QByteArray> handleSearchMessages(APISearchRequest request);
    static orvane::Task<QList<APIUnreadEntry>> handleUnreadCounts();

    // --- Messages: state and sync (RESTMessageState.cpp).
    static orvane::Task<APISuccessResponse> handleMarkAsRead(QString id);
    static orvane::Task<APISuccessResponse> handleToggleStar(QString id);
    static orvane::Task<APISuccessResponse> handleArchive(QString id);
    static orvane::Task<APISuccessResponse> handleDeleteMessage(QString id);
    static orvane::Task<APISuccessResponse> handleUpdateMessage(QString id, APIMessageUpdateRequest payload);
    static orvane::Task<APISyncResponse> handleTriggerSync();
    static orvane::Task<APISyncResponse> handleTriggerSyncForAccount(QString accountID);

    // --- Outgoing mail (RESTOutgoing.cpp), queued through the outbox.
    static orvane::Task<APISuccessResponse> handleSendMessage(APISendRequest request);
    static orvane::Task<APISuccessResponse> handleReply(QString id, APIReplyRequest payload);
    static orvane::Task<APISuccessResponse> handleForward(QString id, APISendRequest payload);

    // --- Accounts, contacts and the open-tracking image
    // (RESTAccountsContacts.cpp).
    static constexpr qint64 maxContactsListed = 200;
    static constexpr qint64 maxContactsFound = 100;
    static orvane::Task<HTTPResponse> handleTrackingOpen(QString id, HTTPRequest request);
    static orvane::Task<QList<APIAccountSummary>> handleListAccounts();
    static orvane::Task<QList<APIContactSummary>> handleListContacts();
    static orvane::Task<QList<APIContactSummary>> handleSearchContacts(QString query);
    // The one account lookup of the handlers that write mail: 400
    // "Unknown accountID: …" when no row has the id.
    static orvane::Task<Account> loadAccount(QString id);

    // The 43-byte transparent GIF of the open-tracking route.
    static const QByteArray &trackingPixel();

    // --- Drafts: rows of messages marked as drafts (RESTDrafts.cpp); local
    // only, nothing is posted.
    static constexpr qint64 maxDraftsListed = 100;
    static orvane::Task<QList<APIDraftSummary>> handleListDrafts(std::optional<QString> account);
    static orvane::Task<APISuccessResponse> handleCreateDraft(APIDraftRequest request);
    static orvane::Task<APISuccessResponse> handleUpdateDraft(QString id, APIDraftRequest payload);
    static orvane::Task<APISuccessResponse> handleDeleteDraft(QString id);

    // --- Rules and labels (RESTRulesLabels.cpp).
    // The body of POST /api/rules, read by its Content-Type with the
    // reasons a generic content decoder gives (415 for a missing or unknown
    // media type, 400 "Value was not of type '…' at path '…'" and its
    // kin); no body limit beyond the server's ceiling.
    static orvane::Task<APIRuleCreateRequest> decodeRuleCreateRequest(HTTPRequest request);
    static orvane::Task<APISuccessResponse> handleCreateRule(APIRuleCreateRequest request);
    static orvane::Task<QList<APIRuleSummary>> handleListRules();
    static orvane::Task<APISuccessResponse> handleDeleteRule(QString id);
    static orvane::Task<QList<APILabelSummary>> handleListLabels();
    static orvane::Task<APISuccessResponse> handleCreateLabel(APILabelCreateRequest request);
    static orvane::Task<APISuccessResponse> handleDeleteLabel(QString id);

    // --- Folders and attachments (RESTFoldersAttachments.cpp).
    static orvane::Task<QList<APIFolderSummary>> handleListFolders(std::optional<QString> account);
    static orvane::Task<QList<APIAttachmentSummary>> handleListAttachments(QString messageID);
    // An IMAP folder name in modified UTF-7 as readable text; a part that
    // does not decode stays as written. Never fails.
    static QString decodeImapModifiedUTF7(const QString &name);

    // --- Triage through the assistant (RESTTriage.cpp).
    static orvane::Task<APITriageResponse> handleTriage(QString id, APITriageRequest payload);
    static orvane::Task<APISuccessResponse> handleTriageAction(QString id, APITriageActionRequest payload);

    // Carries one of the assistant's operations to the main loop, where the
    // assistant lives, and awaits it; its result or error passes through
    // unchanged. The server runs on that loop too, so the hop is an await.
    template<typename Operation>
    static auto runOnMainActor(Operation operation) -> decltype(operation())
    {
        co_return co_await operation();
    }

private:
    // Reads the row, applies `change` and writes the whole row back, in one
    // write transaction; the answer is the changed row. 400 for a refused
    // identifier, 404 "Message not found: …" when no row has it
    // (RESTMessageState.cpp).
    static orvane::Task<Message> changeMessage(QString id, std::function<void(Message &)> change);
    // The message a reply or forward answers, with the same two refusals
    // (RESTOutgoing.cpp).
    static orvane::Task<Message> loadSourceMessage(QString id);
    // "Re: " or "Fwd: " before a subject that does not start with it; empty
    // for none.
    static QString prefixedSubject(const QString &prefix, const std::optional<QString> &subject);
    // One message from the account's own address; the body goes in as HTML
    // or as text.
    static OutgoingMessage outgoingFrom(const Account &account, QStringList to, QStringList cc, QStringList bcc,
                                        QString subject, const QString &body, bool isHTML);
    // Into the outbox's queue; its refusal is logged and answered 500.
    static orvane::Task<> enqueueOutgoing(OutgoingMessage message);

    // Unread inbox mail of one account, as the unread counts and the account
    // list show it: archived rows still flagged as in the inbox count,
    // trashed ones do not.
    static qint64 unreadInboxCount(DatabaseConnection &db, const QString &accountID);
};

} // namespace orvane
