// Snoozing, screener decisions, statistics and the built-in bundles, on the
// local database; a snooze is one of the program's message actions, whose
// read mark also reaches the mail server.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneIntegration/MCPServer/MCPToolArguments.h"

#include <QJsonDocument>

namespace orvane {

using namespace Qt::StringLiterals;
using namespace mcptool;

orvane::Task<JSONRPCValue> MCPServer::toolOrvaneSnooze(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> id = text(arguments, u"id"_s);
    if (!id)
        throw MCPError::invalidParams(u"'id' is required"_s);
    const std::optional<QString> until = text(arguments, u"until"_s);
    const std::optional<QDateTime> wakeUp = until ? parseMCPDate(*until) : std::nullopt;
    if (!wakeUp)
        throw MCPError::invalidParams(u"'until' is required and must be ISO-8601"_s);
    // Snoozing reads the message, on the server as well; a moment already
    // past is refused (the message would be back before it left).
    const ActionResult result = co_await services.actions->snooze(*id, *wakeUp);
    co_await MessageActions::serverOutcome(result);
    co_return contentResult(u"Snoozed message "_s + *id + u" until "_s + *until);
}

orvane::Task<JSONRPCValue> MCPServer::toolOrvaneScreenerDecide(MCPServices services, JSONRPCObject arguments)
{
    const std::optional<QString> givenSender = text(arguments, u"senderEmail"_s);
    const QString sender = foldedAddress(givenSender.value_or(QString()));
    if (sender.isEmpty())
        throw MCPError::invalidParams(u"'senderEmail' is required"_s);
    const std::optional<QString> givenDecision = text(arguments, u"decision"_s);
    if (!givenDecision)
        throw MCPError::invalidParams(u"'decision' is required"_s);
    const QString decision = givenDecision->toLower();
    QString queueWord;
    QString messageStatus;
    if (decision == u"approve"_s || decision == u"approved"_s) {
        queueWord = messageStatus = u"approved"_s;
    } else if (decision == u"reject"_s || decision == u"rejected"_s) {
        queueWord = messageStatus = u"rejected"_s;
    } else if (decision == u"block"_s || decision == u"blocked"_s) {
        queueWord = u"blocked"_s;
        messageStatus = u"rejected"_s;
    } else {
        throw MCPError::invalidParams(u"'decision' must be approve, reject, or block"_s);
    }
    const bool block = queueWord == u"blocked"_s;

    const int changed = co_await services.marks.applyScreenerDecision(sender, queueWord, messageStatus, block,
                                                                      QDateTime::currentDateTimeUtc());
    co_return contentResult(u"Screener decision '"_s + queueWord + u"' applied to "_s + sender + u" ("_s
                            + QString::number(changed) + u" row changes)"_s);
}

orvane::Task<JSONRPCValue> MCPServer::toolOrvaneAnalytics(MCPServices services, JSONRPCObject arguments)
{
    const qint64 days = std::clamp<qint64>(integer(arguments, u"days"_s).value_or(30), 1, 365);
    // Whole days of the user's calendar, the same time of day.
    const QDateTime since = QDateTime::currentDateTime().addDays(-days);
    const std::optional<QString> account = text(arguments, u"account"_s);

    JSONRPCObject statistics = co_await services.database.read([since, account](DatabaseConnection &db) {
        QString filter = u"WHERE date >= ? AND isTrashed = 0"_s;
        StatementArguments bound{since};
        if (account) {
            filter += u" AND accountID = ?"_s;
            bound.push_back(*account);
        }
        const auto count = [&](const QString &extra) {
            return db.fetchInteger(u"SELECT COUNT(*) FROM messages "_s + filter + extra, bound).value_or(0);
        };
        const qint64 total = count(QString());
        const qint64 unread = count(u" AND isRead = 0"_s);
        const qint64 sent = count(u" AND isDraft = 0 AND labels LIKE '%\"SENT\"%'"_s);
        const qint64 snoozed = count(u" AND snoozedUntil IS NOT NULL"_s);
        JSONRPCValue::Array topSenders;
        db.forEachRow(u"SELECT fromAddress, COALESCE(fromName, '') AS fromName, COUNT(*) AS count\nFROM messages\n"_s
                          + filter + u"\nGROUP BY fromAddress\nORDER BY count DESC\nLIMIT 10"_s,
                      bound, [&](const Row &row) {
                          topSenders.push_back(JSONRPCObject{
                              {u"address"_s, storedText(row, u"fromAddress"_s).value_or(QString())},
                              {u"name"_s, storedText(row, u"fromName"_s).value_or(QString())},
                              {u"count"_s, row.optionalInteger(u"count"_s).value_or(0)},
                          });
                      });
        return JSONRPCObject{
            {u"totalMessages"_s, total},
            {u"unreadMessages"_s, unread},
            {u"sentMessages"_s, sent},
            {u"snoozedMessages"_s, snoozed},
            {u"readRate"_s, total == 0 ? 0.0 : double(total - unread) / double(total)},
            {u"topSenders"_s, std::move(topSenders)},
        };
    });
    statistics.insert_or_assign(u"days"_s, days);
    statistics.insert_or_assign(u"account"_s, account ? JSONRPCValue(*account) : JSONRPCValue());
    // Clients read a tool's answer from its content: the statistics as
    // indented JSON text there, and as members of the result beside it for
    // callers that read them directly.
    QString text = u"{}"_s;
    if (const std::optional<QJsonValue> written = JSONRPCValue(statistics).toJson())
        text = QString::fromUtf8(QJsonDocument(written->toObject()).toJson(QJsonDocument::Indented));
    statistics.insert_or_assign(u"content"_s, contentResult(text).objectValue()->at(u"content"_s));
    co_return JSONRPCValue(std::move(statistics));
}

orvane::Task<JSONRPCValue> MCPServer::toolOrvaneBundleList(MCPServices services)
{
    MessageStore &messages = services.messages;
    const QHash<QString, qint64> counts = co_await messages.fetchBundleMessageCounts();
    const QHash<QString, QDateTime> last = co_await messages.fetchBundleLastReceived();
    const MCPISODateFormatter formatter = makeMCPISODateFormatter();
    JSONRPCValue::Array bundles;
    for (const BundleInfo &bundle : AutomationEngine::defaultBundles()) {
        const auto received = last.constFind(bundle.id);
        bundles.push_back(JSONRPCObject{
            {u"id"_s, bundle.id},
            {u"name"_s, bundle.name},
            {u"icon"_s, bundle.icon},
            {u"color"_s, bundle.color},
            {u"messageCount"_s, counts.value(bundle.id, 0)},
            {u"lastReceived"_s, received == last.constEnd() ? JSONRPCValue() : JSONRPCValue(formatter.string(*received))},
        });
    }
    co_return contentResult(bundles);
}

} // namespace orvane
