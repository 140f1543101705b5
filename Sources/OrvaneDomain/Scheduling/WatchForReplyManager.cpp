#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"

#include <exception>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcWatchForReply, "WatchForReply")

RecordRequest<WatchForReply> dueAt(const QDateTime &now)
{
    return {u"\"deadline\" <= ? AND \"firedAt\" IS NULL AND \"dismissedAt\" IS NULL"_s, {DatabaseValue(now)}, {}, {}};
}

// Due, and looked for since: "No reply" is said only once a sync of the
// watch's account that ended after the deadline found none. Before that a
// reply may wait on the server, unseen while the account could not sync
// (offline, the server down) or had not synced yet.
RecordRequest<WatchForReply> unansweredAt(const QDateTime &now)
{
    RecordRequest<WatchForReply> request = dueAt(now);
    request.filter += u" AND EXISTS (SELECT 1 FROM accounts WHERE accounts.id = watch_for_reply.accountID "
                           "AND accounts.lastSyncedAt >= watch_for_reply.deadline)"_s;
    return request;
}

QList<WatchForReply> toList(std::vector<WatchForReply> rows)
{
    return QList<WatchForReply>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

} // namespace

WatchForReplyManager::WatchForReplyManager(DatabaseManager &database, const DateProvider &clock)
    : m_database(database), m_clock(clock)
{
}

QString WatchForReplyManager::notificationIdentifier(const QString &watchID)
{
    return u"watch-"_s + watchID;
}

namespace {

// Marks fired, at `now`, the open watches whose `column` (one of this
// file's own column names, never outside text) holds one of `keys`.
orvane::Task<> fireOpenWatches(DatabaseManager &database, QDateTime now, QString column, QStringList keys)
{
    co_await database.write([column, keys, now](DatabaseConnection &db) {
        for (const QString &key : keys)
            db.execute(u"UPDATE watch_for_reply\nSET firedAt = ?\nWHERE "_s + column
                           + u" = ? AND firedAt IS NULL AND dismissedAt IS NULL"_s,
                       {DatabaseValue(now), DatabaseValue(key)});
    });
}

} // namespace

orvane::Task<> WatchForReplyManager::watch(QString messageID, std::optional<QString> threadID, QString accountID,
                                           QDateTime deadline)
{
    const WatchForReply record(messageID, std::move(threadID), std::move(accountID), deadline);
    co_await m_database.write([record](DatabaseConnection &db) { records::insert(db, record); });
    qCInfo(lcWatchForReply).noquote() << u"WatchForReply created for messageID=%1 deadline=%2"_s.arg(
        messageID, privateValue(deadline.toUTC().toString(Qt::ISODate)));
}

orvane::Task<> WatchForReplyManager::markReplied(QString threadID)
{
    co_await markReplied(QStringList{std::move(threadID)});
}

orvane::Task<> WatchForReplyManager::markReplied(QStringList threadIDs)
{
    threadIDs.removeAll(QString());
    threadIDs.removeDuplicates();
    if (threadIDs.isEmpty())
        co_return;
    const QStringList watched = co_await m_database.read([threadIDs](DatabaseConnection &db) {
        QStringList found;
        for (const QStringList &chunk : chunkedIdentifiers(threadIDs)) {
            db.forEachRow(u"SELECT DISTINCT threadID FROM watch_for_reply\n"
                          "WHERE firedAt IS NULL AND dismissedAt IS NULL AND threadID IN ("_s
                              + placeholders(int(chunk.size())) + u')',
                          StatementArguments(chunk.begin(), chunk.end()), [&](const Row &row) {
                              if (const std::optional<QString> id = row.at(0).text())
                                  found.append(*id);
                          });
        }
        return found;
    });
    if (watched.isEmpty())
        co_return;
    co_await fireOpenWatches(m_database, m_clock.now(), u"threadID"_s, watched);
    for (const QString &threadID : watched)
        qCInfo(lcWatchForReply).noquote() << u"WatchForReply: reply received on threadID=%1"_s.arg(privateValue(threadID));
}

orvane::Task<> WatchForReplyManager::markAnswered(QStringList answeredMessageIDs)
{
    answeredMessageIDs.removeAll(QString());
    if (answeredMessageIDs.isEmpty())
        co_return;
    const QSet<QString> answered(answeredMessageIDs.cbegin(), answeredMessageIDs.cend());
    // The open watches are few: each is looked at against the answered ids.
    const QStringList watched = co_await m_database.read([answered](DatabaseConnection &db) {
        QStringList found;
        db.forEachRow(u"SELECT w.id, m.messageIDRfc5322 FROM watch_for_reply w JOIN messages m ON m.id = w.messageID\n"
                      "WHERE w.firedAt IS NULL AND w.dismissedAt IS NULL"_s,
                      {}, [&](const Row &row) {
                          const std::optional<QString> header = row.at(1).text();
                          if (header && answered.contains(header->trimmed()))
                              if (const std::optional<QString> id = row.at(0).text())
                                  found.append(*id);
                      });
        return found;
    });
    if (watched.isEmpty())
        co_return;
    co_await fireOpenWatches(m_database, m_clock.now(), u"id"_s, watched);
    for (const QString &id : watched)
        qCInfo(lcWatchForReply).noquote() << u"WatchForReply: reply received to the message of watchID=%1"_s.arg(id);
}

orvane::Task<> WatchForReplyManager::dismiss(QString watchID)
{
    const QDateTime now = m_clock.now();
    co_await m_database.write([watchID, now](DatabaseConnection &db) {
        db.execute(u"UPDATE watch_for_reply SET dismissedAt = ? WHERE id = ?"_s,
                   {DatabaseValue(now), DatabaseValue(watchID)});
    });
    qCInfo(lcWatchForReply).noquote() << u"WatchForReply dismissed watchID=%1"_s.arg(watchID);
}

orvane::Task<QList<WatchForReply>> WatchForReplyManager::allWatches()
{
    co_return toList(co_await m_database.read(
        [](DatabaseConnection &db) { return records::fetchAll<WatchForReply>(db); }));
}

orvane::Task<QList<WatchForReply>> WatchForReplyManager::overdueWatches()
{
    const auto request = dueAt(m_clock.now());
    co_return toList(co_await m_database.read(
        [request](DatabaseConnection &db) { return records::fetchAll<WatchForReply>(db, request); }));
}

orvane::Task<> WatchForReplyManager::checkExpired()
{
    const QDateTime passTime = m_clock.now();
    std::vector<WatchForReply> due;
    try {
        const auto request = unansweredAt(passTime);
        due = co_await m_database.read(
            [request](DatabaseConnection &db) { return records::fetchAll<WatchForReply>(db, request); });
    } catch (...) {
        qCCritical(lcWatchForReply).noquote()
            << u"WatchForReply checkExpired failed: %1"_s.arg(privateValue(errorDescription(std::current_exception())));
        co_return;
    }

    for (const WatchForReply &watch : due) {
        co_await fireNotification(watch);
        try {
            const QString id = watch.id();
            co_await m_database.write([id, passTime](DatabaseConnection &db) {
                db.execute(u"UPDATE watch_for_reply SET firedAt = ? WHERE id = ?"_s,
                           {DatabaseValue(passTime), DatabaseValue(id)});
            });
        } catch (...) {
            qCCritical(lcWatchForReply).noquote()
                << u"WatchForReply: failed to stamp firedAt for watchID=%1: %2 — next pass may duplicate the notification"_s
                       .arg(watch.id(), privateValue(errorDescription(std::current_exception())));
        }
    }
    if (!due.empty())
        qCInfo(lcWatchForReply).noquote()
            << u"WatchForReply: fired notifications for %1 expired watch(es)"_s.arg(qint64(due.size()));
}

orvane::Task<> WatchForReplyManager::fireNotification(WatchForReply watch)
{
    std::optional<QString> subject;
    try {
        const QString messageID = watch.messageID();
        subject = co_await m_database.read([messageID](DatabaseConnection &db) -> std::optional<QString> {
            const std::optional<DatabaseValue> value =
                db.fetchValue(u"SELECT subject FROM messages WHERE id = ?"_s, {DatabaseValue(messageID)});
            return value ? value->text() : std::nullopt;
        });
    } catch (...) {
        // A subject that cannot be read reads as none; the reminder matters more.
        subject.reset();
    }
    NotificationEnvelope envelope(notificationIdentifier(watch.id()),
                                  u"No reply: "_s + subject.value_or(u"(No Subject)"_s),
                                  u"You're still waiting for a reply."_s, u"FOLLOW_UP"_s,
                                  {{u"watchID"_s, watch.id()}, {u"messageID"_s, watch.messageID()}}, std::nullopt, true);
    co_await NotificationDispatchRegistry::current()->deliver(std::move(envelope));
    qCInfo(lcWatchForReply).noquote()
        << u"WatchForReply: notification dispatched for messageID=%1"_s.arg(watch.messageID());
}

} // namespace orvane
