#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"
#include "OrvaneIntegration/Servers/REST/APIActionRecords.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;
class RESTRouteTable;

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
    static orvane::Task<QList<APIMessageSummary>> handleListMessages(std::optional<QString> account,
                                                                     std::optional<QString> folder, qint64 limit);
    static orvane::Task<APIMessageDetail> handleGetMessage(QString id);
    static orvane::Task<QList<APIMessageSummary>> handleSearchMessages(APISearchRequest request);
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

private:
    // Unread inbox mail of one account, as the unread counts and the account
    // list show it: archived rows still flagged as in the inbox count,
    // trashed ones do not.
    static qint64 unreadInboxCount(DatabaseConnection &db, const QString &accountID);
};

} // namespace orvane
