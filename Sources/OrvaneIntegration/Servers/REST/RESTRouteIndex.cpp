// The route index after the health route: each row's adapter reads its path
// parameter, query or body and calls its handler. Adapters trim nothing and
// check no identifier; the handlers do.

#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"
#include "OrvaneIntegration/Servers/REST/RESTRoutes.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

using Access = RESTRouteTable::Access;
using Body = RESTRouteTable::Body;
using Server = LocalRESTServer;

QString pathParameter(const HTTPRequest &request, const QString &name, const QString &missing)
{
    const auto found = request.parameters.constFind(name);
    if (found == request.parameters.cend())
        throw RESTError(400, missing);
    return *found;
}

QString messageID(const HTTPRequest &request)
{
    return pathParameter(request, u"id"_s, u"Missing message ID"_s);
}

template<typename T>
orvane::Task<T> body(HTTPRequest request, qint64 limit)
{
    Server::validateRequestBody(request, limit);
    co_return co_await Server::decodeJSONAsync<T>(std::move(request));
}

// The limit of GET /api/messages: 50 when absent or not a whole number.
qint64 listLimit(const HTTPRequest &request)
{
    const std::optional<QString> text = queryParameter(request.query, u"limit"_s);
    bool ok = false;
    const qint64 value = text ? text->toLongLong(&ok) : 0;
    return ok ? value : AppConstants::Limits::searchResultsPageSize;
}

orvane::Task<HTTPResponse> listOrSearch(std::shared_ptr<const RESTHandlers> handlers, HTTPRequest request)
{
    const std::optional<QString> account = queryParameter(request.query, u"account"_s);
    const std::optional<QString> folder = queryParameter(request.query, u"folder"_s);
    const std::optional<QString> search = queryParameter(request.query, u"search"_s);
    const qint64 limit = listLimit(request);
    // A search from the query searches every folder: only the body form
    // keeps to one.
    if (search && !search->isEmpty())
        co_return Server::jsonBytesReply(
            200, co_await handlers->handleSearchMessages(APISearchRequest{*search, account, std::nullopt, limit}));
    co_return Server::jsonBytesReply(200, co_await handlers->handleListMessages(account, folder, limit));
}

} // namespace

void RESTHandlers::registerRoutes(RESTRouteTable &table, std::shared_ptr<const RESTHandlers> handlers)
{
    table.add("GET", u"/api/track/open/:id"_s, Access::publicRoute, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = pathParameter(request, u"id"_s, u"Missing tracking ID"_s);
                  co_return co_await handlers->handleTrackingOpen(std::move(id), std::move(request));
              });
    table.add("GET", u"/api/accounts"_s, Access::token, Body::none,
              [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleListAccounts());
              });
    table.add("GET", u"/api/messages"_s, Access::token, Body::none, [handlers](HTTPRequest request) {
        return listOrSearch(handlers, std::move(request));
    });
    table.add("GET", u"/api/messages/:id"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(co_await handlers->handleGetMessage(messageID(request)));
              });
    table.add("POST", u"/api/messages/send"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  APISendRequest send = co_await body<APISendRequest>(std::move(request), Server::sendMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleSendMessage(std::move(send)));
              });
    table.add("POST", u"/api/messages/search"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  APISearchRequest search =
                      co_await body<APISearchRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonBytesReply(200, co_await handlers->handleSearchMessages(std::move(search)));
              });
    table.add("GET", u"/api/unread"_s, Access::token, Body::none,
              [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleUnreadCounts());
              });
    table.add("PUT", u"/api/messages/:id/read"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleMarkAsRead(messageID(request)));
              });
    table.add("PUT", u"/api/messages/:id/star"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleToggleStar(messageID(request)));
              });
    table.add("PUT", u"/api/messages/:id/archive"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleArchive(messageID(request)));
              });
    table.add("DELETE", u"/api/messages/:id"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return Server::jsonReply(co_await handlers->handleDeleteMessage(messageID(request)));
              });
    table.add("GET", u"/api/contacts"_s, Access::token, Body::none,
              [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(co_await handlers->handleListContacts());
              });
    table.add("GET", u"/api/contacts/search"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  const QString query = queryParameter(request.query, u"q"_s).value_or(QString());
                  co_return co_await Server::jsonReplyAsync(co_await handlers->handleSearchContacts(query));
              });
    table.add("POST", u"/api/rules"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  // Read by its content type, with no body limit of its own.
                  APIRuleCreateRequest rule = co_await decodeRuleCreateRequest(std::move(request));
                  co_return Server::jsonReply(co_await handlers->handleCreateRule(std::move(rule)));
              });
    table.add("GET", u"/api/labels"_s, Access::token, Body::none,
              [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(co_await handlers->handleListLabels());
              });
    table.add("POST", u"/api/sync"_s, Access::token, Body::none, [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
        co_return Server::jsonReply(co_await handlers->handleTriggerSync());
    });
    table.add("POST", u"/api/sync/:accountID"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString account = pathParameter(request, u"accountID"_s, u"Missing account ID"_s);
                  co_return Server::jsonReply(co_await handlers->handleTriggerSyncForAccount(std::move(account)));
              });
    table.add("PUT", u"/api/messages/:id"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = messageID(request);
                  APIMessageUpdateRequest update =
                      co_await body<APIMessageUpdateRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleUpdateMessage(std::move(id), std::move(update)));
              });
    table.add("POST", u"/api/messages/:id/reply"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = messageID(request);
                  APIReplyRequest reply =
                      co_await body<APIReplyRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleReply(std::move(id), std::move(reply)));
              });
    table.add("POST", u"/api/messages/:id/forward"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = messageID(request);
                  APISendRequest forward = co_await body<APISendRequest>(std::move(request), Server::sendMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleForward(std::move(id), std::move(forward)));
              });
    table.add("GET", u"/api/drafts"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(
                      co_await handlers->handleListDrafts(queryParameter(request.query, u"account"_s)));
              });
    table.add("POST", u"/api/drafts"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  APIDraftRequest draft =
                      co_await body<APIDraftRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleCreateDraft(std::move(draft)));
              });
    table.add("PUT", u"/api/drafts/:id"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = pathParameter(request, u"id"_s, u"Missing draft ID"_s);
                  APIDraftRequest draft =
                      co_await body<APIDraftRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleUpdateDraft(std::move(id), std::move(draft)));
              });
    table.add("DELETE", u"/api/drafts/:id"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = pathParameter(request, u"id"_s, u"Missing draft ID"_s);
                  co_return Server::jsonReply(co_await handlers->handleDeleteDraft(std::move(id)));
              });
    table.add("POST", u"/api/labels"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  APILabelCreateRequest label =
                      co_await body<APILabelCreateRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleCreateLabel(std::move(label)));
              });
    table.add("DELETE", u"/api/labels/:id"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = pathParameter(request, u"id"_s, u"Missing label ID"_s);
                  co_return Server::jsonReply(co_await handlers->handleDeleteLabel(std::move(id)));
              });
    table.add("GET", u"/api/folders"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(
                      co_await handlers->handleListFolders(queryParameter(request.query, u"account"_s)));
              });
    table.add("GET", u"/api/messages/:id/attachments"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  co_return co_await Server::jsonReplyAsync(
                      co_await handlers->handleListAttachments(messageID(request)));
              });
    table.add("GET", u"/api/rules"_s, Access::token, Body::none, [handlers](HTTPRequest) -> orvane::Task<HTTPResponse> {
        co_return co_await Server::jsonReplyAsync(co_await handlers->handleListRules());
    });
    table.add("DELETE", u"/api/rules/:id"_s, Access::token, Body::none,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = pathParameter(request, u"id"_s, u"Missing rule ID"_s);
                  co_return Server::jsonReply(co_await handlers->handleDeleteRule(std::move(id)));
              });
    table.add("POST", u"/api/messages/:id/triage"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = messageID(request);
                  APITriageRequest triage =
                      co_await body<APITriageRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleTriage(std::move(id), std::move(triage)));
              });
    table.add("POST", u"/api/messages/:id/triage/action"_s, Access::token, Body::read,
              [handlers](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  QString id = messageID(request);
                  APITriageActionRequest action =
                      co_await body<APITriageActionRequest>(std::move(request), Server::defaultMaxBodyBytes);
                  co_return Server::jsonReply(co_await handlers->handleTriageAction(std::move(id), std::move(action)));
              });
}

} // namespace orvane
