// The routes that change one message in the store, and the sync requests.
// A change the mail servers must follow is announced once it is committed;
// the desktop program's state object does the server work.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <functional>

namespace orvane {

using namespace Qt::StringLiterals;

orvane::Task<Message> RESTHandlers::changeMessage(QString id, std::function<void(Message &)> change) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<Message> changed =
        co_await m_services.database.write([id, change](DatabaseConnection &db) -> std::optional<Message> {
            std::optional<Message> message = records::fetchOne<Message>(db, id);
            if (!message)
                return std::nullopt;
            change(*message);
            records::update(db, *message);
            return message;
        });
    if (!changed)
        throw RESTError(404, u"Message not found: "_s + id);
    co_return *changed;
}

namespace {

void postFlagChange(const QString &id, MessageFlag flag, bool value)
{
    NotificationCenter::defaultCenter().post(
        orvFlagPropagationRequested, {},
        {{u"messageID"_s, id}, {u"flag"_s, toString(flag)}, {u"value"_s, value}});
}

void postFolderChange(const QString &id, const QString &folder)
{
    NotificationCenter::defaultCenter().post(orvFolderPropagationRequested, {},
                                             {{u"messageIDs"_s, QStringList{id}}, {u"folder"_s, folder}});
}

} // namespace

orvane::Task<APISuccessResponse> RESTHandlers::handleMarkAsRead(QString id) const
{
    const Message message = co_await changeMessage(id, [](Message &row) { row.isRead = !row.isRead; });
    postFlagChange(id, MessageFlag::read, message.isRead);
    co_return succeeded(message.isRead ? u"Marked as read"_s : u"Marked as unread"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleToggleStar(QString id) const
{
    const Message message = co_await changeMessage(id, [](Message &row) { row.isStarred = !row.isStarred; });
    postFlagChange(id, MessageFlag::starred, message.isStarred);
    co_return succeeded(message.isStarred ? u"Starred"_s : u"Unstarred"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleArchive(QString id) const
{
    // isInbox and folderPath stay: the server move brings the folder.
    co_await changeMessage(id, [](Message &row) { row.isArchived = true; });
    postFolderChange(id, u"Archive"_s);
    co_return succeeded(u"Archived"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteMessage(QString id) const
{
    co_await changeMessage(id, [](Message &row) { row.isTrashed = true; });
    postFolderChange(id, u"TRASH"_s);
    co_return succeeded(u"Moved to trash"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleUpdateMessage(QString id, APIMessageUpdateRequest payload) const
{
    // A local edit: nothing is announced, so no server follows it.
    co_await changeMessage(id, [payload](Message &row) {
        if (payload.isRead)
            row.isRead = *payload.isRead;
        if (payload.isStarred)
            row.isStarred = *payload.isStarred;
        if (payload.isArchived)
            row.isArchived = *payload.isArchived;
        if (payload.isTrashed)
            row.isTrashed = *payload.isTrashed;
        if (payload.labels)
            row.labels = *payload.labels;
    });
    co_return succeeded(u"Message updated"_s);
}

orvane::Task<APISyncResponse> RESTHandlers::handleTriggerSync() const
{
    // The server runs on the main loop, where the state object observes.
    NotificationCenter::defaultCenter().post(orvSyncAllRequested);
    co_return APISyncResponse{u"triggered"_s, u"Sync started for all enabled accounts"_s};
}

orvane::Task<APISyncResponse> RESTHandlers::handleTriggerSyncForAccount(QString accountID) const
{
    LocalRESTServer::validateIdentifier(accountID, u"accountID"_s);
    // Not looked up: any id is answered alike.
    NotificationCenter::defaultCenter().post(orvSyncAllRequested, {}, {{u"accountID"_s, accountID}});
    co_return APISyncResponse{u"triggered"_s, u"Sync started for account "_s + accountID};
}

} // namespace orvane
