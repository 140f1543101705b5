// The routes that change one message, and the sync requests. A change goes
// through the program's message actions: the row changes here, the window
// hears it, and the mail server follows in the background.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <functional>

namespace orvane {

using namespace Qt::StringLiterals;

orvane::Task<ActionResult> RESTHandlers::actOn(QString id, MessageAction action) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    ActionResult result;
    try {
        result = co_await action(*m_services.actions, id);
    } catch (const MessageActionError &error) {
        throw RESTError(error.kind() == MessageActionError::Kind::notFound ? 404 : 400, error.description());
    }
    if (result.missing.contains(id))
        throw RESTError(404, u"Message not found: "_s + id);
    co_return result;
}

namespace {

// The outbox sends every row it holds unsent, trashed or not: such a row
// moved to the trash would still go out. Its own cancel takes it back.
orvane::Task<> refuseTrashingQueued(DatabaseManager &database, QString id)
{
    const bool queued = co_await database.read([id](DatabaseConnection &db) {
        const std::optional<Message> message = records::fetchOne<Message>(db, id);
        return message && message->outboxStatus && outboxStillSends(*message->outboxStatus);
    });
    if (queued)
        throw RESTError(409, u"Message is queued for sending: cancel it in the outbox"_s);
}

} // namespace

orvane::Task<APISuccessResponse> RESTHandlers::handleMarkAsRead(QString id) const
{
    const ActionResult result = co_await actOn(
        id, [](MessageActions &actions, QString message) { return actions.toggleRead({message}); });
    co_return succeeded(result.nowSet.contains(id) ? u"Marked as read"_s : u"Marked as unread"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleToggleStar(QString id) const
{
    const ActionResult result = co_await actOn(
        id, [](MessageActions &actions, QString message) { return actions.toggleStarred({message}); });
    co_return succeeded(result.nowSet.contains(id) ? u"Starred"_s : u"Unstarred"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleArchive(QString id) const
{
    co_await actOn(id, [](MessageActions &actions, QString message) { return actions.archive({message}); });
    co_return succeeded(u"Archived"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleDeleteMessage(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    co_await refuseTrashingQueued(m_services.database, id);
    co_await actOn(id, [](MessageActions &actions, QString message) { return actions.trash({message}); });
    co_return succeeded(u"Moved to trash"_s);
}

orvane::Task<APISuccessResponse> RESTHandlers::handleUpdateMessage(QString id, APIMessageUpdateRequest payload) const
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<Message> stored = co_await m_services.database.read(
        [id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); });
    if (!stored)
        throw RESTError(404, u"Message not found: "_s + id);
    if (payload.isTrashed.value_or(false))
        co_await refuseTrashingQueued(m_services.database, id);
    // Each field is the action of its name, in this order, so the server
    // follows each as it follows the window's.
    if (payload.isRead)
        co_await actOn(id, [read = *payload.isRead](MessageActions &actions, QString message) {
            return actions.setRead({message}, read);
        });
    if (payload.isStarred)
        co_await actOn(id, [starred = *payload.isStarred](MessageActions &actions, QString message) {
            return actions.setStarred({message}, starred);
        });
    // A false flag brings back only a message that has it: a client that
    // writes every flag it read must not move mail out of its folder (Sent,
    // a project's folder) into the inbox, here and on the server.
    if (payload.isArchived == true)
        co_await actOn(id, [](MessageActions &actions, QString message) { return actions.archive({message}); });
    if (payload.isArchived == false && stored->isArchived)
        co_await actOn(id, [](MessageActions &actions, QString message) { return actions.moveToInbox({message}); });
    if (payload.isTrashed == true)
        co_await actOn(id, [](MessageActions &actions, QString message) { return actions.trash({message}); });
    if (payload.isTrashed == false && stored->isTrashed)
        co_await actOn(id, [](MessageActions &actions, QString message) { return actions.moveToInbox({message}); });
    if (payload.labels)
        co_await actOn(id, [labels = *payload.labels](MessageActions &actions, QString message) {
            return actions.setLabels(message, labels);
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
