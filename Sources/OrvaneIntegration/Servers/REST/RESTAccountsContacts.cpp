// The account list, the address book, the account lookup of the writing
// routes and the open-tracking image.

#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Shared by both contact routes. Rows keep the order and the limit of the query that fetched them.
QList<APIContactSummary> summaries(const std::vector<Contact> &contacts)
{
    QList<APIContactSummary> list;
    list.reserve(qsizetype(contacts.size()));
    for (const Contact &contact : contacts)
        list.append(contactSummary(contact));
    return list;
}

} // namespace

const QByteArray &RESTHandlers::trackingPixel()
{
    // GIF89a, one transparent pixel: a 1x1 screen, a white and black global
    // table, a graphic control extension marking colour 0 transparent.
    static const QByteArray pixel = QByteArray::fromHex("474946383961010001008000"
                                                        "00FFFFFF00000021F904010000"
                                                        "00002C000000000100010000"
                                                        "02024401003B");
    return pixel;
}

// The open is recorded before the reply is built, so an error from the validation or the write
// leaves the handler and no image is returned. The id is taken by value because the coroutine
// still needs it after it suspends.
orvane::Task<HTTPResponse> RESTHandlers::handleTrackingOpen(QString id, HTTPRequest) const
{
    LocalRESTServer::validateIdentifier(id, u"trackingID"_s);
    co_await m_services.marks.recordTrackingOpen(id, QDateTime::currentDateTimeUtc());
    HTTPResponse response;
    response.status = 200;
    response.setHeader("Content-Type", "image/gif");
    // Tells clients and proxies not to store the image, so showing it again sends a new request to
    // this route.
    response.setHeader("Cache-Control", "no-store, max-age=0");
    response.body = trackingPixel();
    co_return response;
}

orvane::Task<QList<APIAccountSummary>> RESTHandlers::handleListAccounts() const
{
    co_return co_await m_services.database.read([](DatabaseConnection &db) {
        QList<APIAccountSummary> list;
        // No filter and no limit: disabled accounts are listed too, unlike in handleUnreadCounts.
        // Each account costs one more count query on the same connection.
        for (const Account &account : records::fetchAll<Account>(db, {{}, {}, u"sortOrder ASC"_s, {}})) {
            qint64 unread = 0;
            // A count that fails shows 0 rather than failing the list.
            try {
                unread = unreadInboxCount(db, account.id);
            } catch (const std::exception &error) {
                qCWarning(LocalRESTServer::logger(), "Unread count failed for account %s: %s",
                          qUtf8Printable(privateValue(account.id)), error.what());
            }
            // Stays empty for an account with no recorded sync.
            std::optional<QString> lastSynced;
            if (account.lastSyncedAt)
                lastSynced = apiDateText(*account.lastSyncedAt);
            // The fields are filled by position. Several neighbours are strings, so a swapped pair
            // would still compile and put values under the wrong names.
            list.append({account.id, account.email, account.displayName, toString(account.provider),
                         account.isEnabled, toString(account.syncState), lastSynced, unread});
        }
        return list;
    });
}

orvane::Task<QList<APIContactSummary>> RESTHandlers::handleListContacts() const
{
    co_return co_await m_services.database.read([](DatabaseConnection &db) {
        return summaries(records::fetchAll<Contact>(db, {{}, {}, u"lastSeenDate DESC"_s, maxContactsListed}));
    });
}

orvane::Task<QList<APIContactSummary>> RESTHandlers::handleSearchContacts(QString query) const
{
    const QString text = query.trimmed();
    // Without this return a blank query would become the pattern "%", which matches every value
    // that is not NULL.
    if (text.isEmpty())
        co_return QList<APIContactSummary>();
    // Bound, and deliberately without ESCAPE: "%" and "_" from the client
    // stay wildcards, as the route promises its callers.
    const QString prefix = text + u'%';
    // For "ann" the patterns are "ann%" and "%ann%": a company "Hannover" is found, but a contact
    // named "Joann" is not, as email and name match only from their start. SQLite's LIKE ignores
    // case for ASCII letters by default.
    const QString anywhere = u'%' + text + u'%';
    co_return co_await m_services.database.read([prefix, anywhere](DatabaseConnection &db) {
        // The arguments bind to the "?" marks in order: email, name, companyName.
        return summaries(records::fetchAll<Contact>(
            db, {u"email LIKE ? OR name LIKE ? OR companyName LIKE ?"_s,
                 {DatabaseValue(prefix), DatabaseValue(prefix), DatabaseValue(anywhere)},
                 u"messageCount DESC"_s,
                 maxContactsFound}));
    });
}

orvane::Task<Account> RESTHandlers::loadAccount(QString id) const
{
    LocalRESTServer::validateIdentifier(id, u"accountID"_s);
    // The lambda captures its own copy of the id, and the coroutine's stays available for the
    // error text below.
    const std::optional<Account> account = co_await m_services.database.read(
        [id](DatabaseConnection &db) { return records::fetchOne<Account>(db, id); });
    if (!account)
        throw RESTError(400, u"Unknown accountID: "_s + id);
    co_return *account;
}

} // namespace orvane
