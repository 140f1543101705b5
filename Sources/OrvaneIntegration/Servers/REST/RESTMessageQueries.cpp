// The read-only message routes: the list, one message, the full-text search
// and the unread counts per account.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/MessageSearch.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

qint64 pageSize(qint64 limit)
{
    return std::clamp<qint64>(limit, 1, RESTHandlers::maxPageSize);
}

QString validatedSearchQuery(const QString &raw)
{
    const QString query = raw.trimmed();
    if (query.isEmpty())
        throw RESTError(400, u"Search query is required"_s);
    if (perceived::count(query) > RESTHandlers::maxSearchCharacters)
        throw RESTError(400, u"Search query is too long"_s);
    return query;
}

} // namespace

qint64 RESTHandlers::unreadInboxCount(DatabaseConnection &db, const QString &accountID)
{
    return db
        .fetchInteger(u"SELECT COUNT(id) FROM messages WHERE accountID = ? AND isRead = 0 AND isInbox = 1 "
                      "AND isTrashed = 0"_s,
                      {DatabaseValue(accountID)})
        .value_or(0);
}

orvane::Task<QList<APIMessageSummary>> RESTHandlers::handleListMessages(std::optional<QString> account,
                                                                        std::optional<QString> folder, qint64 limit)
{
    const qint64 size = pageSize(limit);
    co_return co_await DatabaseManager::shared().read([account, folder, size](DatabaseConnection &db) {
        RecordRequest<Message> request{u"isTrashed = 0"_s, {}, u"date DESC"_s, size};
        // Both compare exactly as stored: a sidebar tag is just a path here.
        if (account) {
            request.filter += u" AND accountID = ?"_s;
            request.arguments.push_back(DatabaseValue(*account));
        }
        if (folder) {
            request.filter += u" AND folderPath = ?"_s;
            request.arguments.push_back(DatabaseValue(*folder));
        }
        QList<APIMessageSummary> summaries;
        for (const Message &message : records::fetchAll<Message>(db, request))
            summaries.append(messageSummary(message));
        return summaries;
    });
}

orvane::Task<APIMessageDetail> RESTHandlers::handleGetMessage(QString id)
{
    LocalRESTServer::validateIdentifier(id, u"message ID"_s);
    const std::optional<APIMessageDetail> detail =
        co_await DatabaseManager::shared().read([id](DatabaseConnection &db) -> std::optional<APIMessageDetail> {
            const std::optional<Message> message = records::fetchOne<Message>(db, id);
            if (!message)
                return std::nullopt;
            return messageDetail(*message);
        });
    if (!detail)
        throw RESTError(404, u"Message not found: "_s + id);
    co_return *detail;
}

orvane::Task<QList<APIMessageSummary>> RESTHandlers::handleSearchMessages(APISearchRequest request)
{
    const QString query = validatedSearchQuery(request.query);
    const qint64 size = pageSize(request.limit.value_or(AppConstants::Limits::searchResultsPageSize));
    const bool restrictToFolder = request.folder.has_value();
    const QList<Message> found = co_await MessageRepository::shared().search().searchFTS(
        query, request.account, request.folder, restrictToFolder, false, std::nullopt, std::nullopt, std::nullopt,
        int(size), 0);
    QList<APIMessageSummary> summaries;
    summaries.reserve(found.size());
    for (const Message &message : found)
        summaries.append(messageSummary(message));
    co_return summaries;
}

orvane::Task<QList<APIUnreadEntry>> RESTHandlers::handleUnreadCounts()
{
    co_return co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
        QList<APIUnreadEntry> entries;
        for (const Account &account : records::fetchAll<Account>(db, {u"isEnabled = 1"_s, {}, {}, {}}))
            entries.append({account.id, account.email, unreadInboxCount(db, account.id)});
        return entries;
    });
}

} // namespace orvane
