// The tools that read mail data: each one read transaction, nothing written.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneIntegration/MCPServer/MCPEmailSearch.h"
#include "OrvaneIntegration/MCPServer/MCPToolArguments.h"

namespace orvane {

using namespace Qt::StringLiterals;
using namespace mcptool;

namespace {

constexpr qint64 maximumSearchRows = 100;

// The members a thread entry and a search result share.
JSONRPCObject messageEntry(const Row &row, const MCPISODateFormatter &formatter)
{
    const std::optional<QString> fromName = row.optionalText(u"fromName"_s);
    return JSONRPCObject{
        {u"id"_s, row.text(u"id"_s)},
        {u"from"_s, fromName ? *fromName : row.text(u"fromAddress"_s)},
        {u"subject"_s, row.optionalText(u"subject"_s).value_or(u"(no subject)"_s)},
        {u"date"_s, formatter.string(row.date(u"date"_s))},
        {u"snippet"_s, row.optionalText(u"snippet"_s).value_or(QString())},
        {u"isRead"_s, row.boolean(u"isRead"_s)},
    };
}

} // namespace

orvane::Task<JSONRPCValue> MCPServer::toolSearchEmails(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> query = text(arguments, u"query"_s);
    if (!query)
        throw MCPError::invalidParams(u"'query' is required"_s);
    // A long pattern costs the database a scan of every body per character
    // and past its own limit fails with an error quoting the statement; a
    // search text is never that long.
    if (query->size() > maxSearchQueryCharacters && perceived::count(*query) > maxSearchQueryCharacters)
        throw MCPError::invalidParams(u"'query' must be at most "_s + QString::number(maxSearchQueryCharacters)
                                      + u" characters"_s);
    // A negative limit would lift the cap altogether: none is read as none.
    const qint64 limit = std::clamp<qint64>(integer(arguments, u"limit"_s).value_or(20), 0, maximumSearchRows);
    const std::optional<QString> account = text(arguments, u"account"_s);
    const std::optional<QString> folder = text(arguments, u"folder"_s);

    // The query's own "%" and "_" stay wildcards: agents search with them.
    const QString pattern = u'%' + *query + u'%';
    JSONRPCValue::Array results =
        co_await services.database.read([pattern, account, folder, limit](DatabaseConnection &db) {
        const MCPISODateFormatter formatter = makeMCPISODateFormatter();
        JSONRPCValue::Array list;
        for (const Row &row : searchEmailRows(db, pattern, account, folder, limit)) {
            JSONRPCObject entry = messageEntry(row, formatter);
            entry.insert_or_assign(u"isStarred"_s, row.boolean(u"isStarred"_s));
            entry.insert_or_assign(u"folder"_s, row.optionalText(u"folderPath"_s).value_or(QString()));
            list.push_back(std::move(entry));
        }
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolReadEmail(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> id = text(arguments, u"id"_s);
    if (!id)
        throw MCPError::invalidParams(u"'id' is required"_s);
    const std::optional<Message> message = co_await services.database.read(
        [id = *id](DatabaseConnection &db) { return records::fetchOne<Message>(db, id); });
    if (!message)
        throw MCPError::notFound(u"Message not found: "_s + *id);
    co_return contentResult(formatMessageForClaude(*message, makeMCPISODateFormatter()));
}

orvane::Task<JSONRPCValue> MCPServer::toolGetUnread(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> account = text(arguments, u"account"_s);
    JSONRPCValue::Array results = co_await services.database.read([account](DatabaseConnection &db) {
        std::vector<Account> accounts;
        if (account) {
            if (std::optional<Account> one = records::fetchOne<Account>(db, *account))
                accounts.push_back(std::move(*one));
        } else {
            accounts = records::fetchSQL<Account>(db, u"SELECT * FROM accounts WHERE isEnabled = 1"_s);
        }
        JSONRPCValue::Array list;
        for (const Account &each : accounts) {
            const qint64 unread =
                db.fetchInteger(u"SELECT COUNT(id) FROM messages WHERE accountID = ? AND isRead = 0 AND isTrashed = 0"_s,
                                {each.id})
                    .value_or(0);
            list.push_back(JSONRPCObject{
                {u"accountID"_s, each.id}, {u"email"_s, each.email}, {u"unreadCount"_s, unread}});
        }
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolListAccounts(MCPServices services)
{
    JSONRPCValue::Array results = co_await services.database.read([](DatabaseConnection &db) {
        JSONRPCValue::Array list;
        for (const Account &account : records::fetchSQL<Account>(db, u"SELECT * FROM accounts ORDER BY sortOrder ASC"_s)) {
            list.push_back(JSONRPCObject{
                {u"id"_s, account.id},
                {u"email"_s, account.email},
                {u"displayName"_s, account.displayName},
                {u"provider"_s, toString(account.provider)},
                {u"isEnabled"_s, account.isEnabled},
                {u"syncState"_s, toString(account.syncState)},
            });
        }
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolGetThread(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> threadID = text(arguments, u"threadID"_s);
    if (!threadID)
        throw MCPError::invalidParams(u"'threadID' is required"_s);
    JSONRPCValue::Array results = co_await services.database.read([threadID = *threadID](DatabaseConnection &db) {
        const MCPISODateFormatter formatter = makeMCPISODateFormatter();
        JSONRPCValue::Array list;
        db.forEachRow(u"SELECT id, fromAddress, fromName, subject, date, snippet, isRead FROM messages\n"
                      "WHERE threadID = ?\nORDER BY date ASC"_s,
                      {threadID}, [&](const Row &row) { list.push_back(messageEntry(row, formatter)); });
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolListLabels(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> account = text(arguments, u"account"_s);
    JSONRPCValue::Array results = co_await services.database.read([account](DatabaseConnection &db) {
        QString sql = u"SELECT id, name, accountID, color, isSystem FROM labels"_s;
        StatementArguments bound;
        if (account) {
            sql += u" WHERE accountID = ?"_s;
            bound.push_back(*account);
        }
        sql += u" ORDER BY name ASC"_s;
        JSONRPCValue::Array list;
        db.forEachRow(sql, bound, [&](const Row &row) {
            const std::optional<QString> color = row.optionalText(u"color"_s);
            list.push_back(JSONRPCObject{
                {u"id"_s, row.text(u"id"_s)},
                {u"name"_s, row.text(u"name"_s)},
                {u"accountID"_s, row.text(u"accountID"_s)},
                {u"color"_s, color ? JSONRPCValue(*color) : JSONRPCValue()},
                {u"isSystem"_s, row.boolean(u"isSystem"_s)},
            });
        });
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolGetContacts(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> query = text(arguments, u"query"_s);
    JSONRPCValue::Array results = co_await services.database.read([query](DatabaseConnection &db) {
        QString sql = u"SELECT email, name, companyName, messageCount, lastSeenDate FROM contacts"_s;
        StatementArguments bound;
        if (query && !query->isEmpty()) {
            const QString pattern = u'%' + *query + u'%';
            sql += u" WHERE email LIKE ? OR name LIKE ? OR companyName LIKE ?"_s;
            bound = {pattern, pattern, pattern};
        }
        sql += u" ORDER BY messageCount DESC LIMIT 100"_s;
        const MCPISODateFormatter formatter = makeMCPISODateFormatter();
        JSONRPCValue::Array list;
        db.forEachRow(sql, bound, [&](const Row &row) {
            list.push_back(JSONRPCObject{
                {u"email"_s, row.text(u"email"_s)},
                {u"name"_s, row.optionalText(u"name"_s).value_or(QString())},
                {u"company"_s, row.optionalText(u"companyName"_s).value_or(QString())},
                {u"messageCount"_s, row.optionalInteger(u"messageCount"_s).value_or(0)},
                {u"lastSeen"_s, formatter.string(row.date(u"lastSeenDate"_s))},
            });
        });
        return list;
    });
    co_return contentResult(results);
}

orvane::Task<JSONRPCValue> MCPServer::toolGetSubscriptions(MCPServices services)
{
    JSONRPCValue::Array results = co_await services.database.read([](DatabaseConnection &db) {
        JSONRPCValue::Array list;
        db.forEachRow(u"SELECT senderEmail, senderName, category, status, frequency,\n"
                      "       messageCount, estimatedMonthlyCost, unsubscribeLink,\n"
                      "       lastReceivedDate, accountID\n"
                      "FROM subscriptions\n"
                      "WHERE status != 'unsubscribed'\n"
                      "ORDER BY messageCount DESC\n"
                      "LIMIT 100"_s,
                      {}, [&](const Row &row) {
                          const std::optional<QString> email = storedText(row, u"senderEmail"_s);
                          JSONRPCObject entry{
                              {u"email"_s, email.value_or(QString())},
                              {u"name"_s, storedText(row, u"senderName"_s).value_or(email.value_or(QString()))},
                              {u"category"_s, storedText(row, u"category"_s).value_or(u"other"_s)},
                              {u"status"_s, storedText(row, u"status"_s).value_or(QString())},
                              {u"frequency"_s, storedText(row, u"frequency"_s).value_or(u"unknown"_s)},
                              {u"messageCount"_s, row.optionalInteger(u"messageCount"_s).value_or(0)},
                          };
                          if (std::optional<QString> cost = storedText(row, u"estimatedMonthlyCost"_s))
                              entry.insert_or_assign(u"estimatedMonthlyCost"_s, *cost);
                          if (std::optional<QString> link = storedText(row, u"unsubscribeLink"_s))
                              entry.insert_or_assign(u"unsubscribeLink"_s, *link);
                          if (std::optional<QString> received = storedText(row, u"lastReceivedDate"_s))
                              entry.insert_or_assign(u"lastReceived"_s, *received);
                          if (std::optional<QString> account = storedText(row, u"accountID"_s); account && !account->isEmpty())
                              entry.insert_or_assign(u"accountID"_s, *account);
                          list.push_back(std::move(entry));
                      });
        return list;
    });
    co_return contentResult(results);
}

} // namespace orvane
