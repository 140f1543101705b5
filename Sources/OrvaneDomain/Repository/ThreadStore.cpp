/*
 * Answers questions that span folders by running SELECTs over the messages table through
 * m_database.read. Each method copies its inputs into the lambda it hands over, so the query does
 * not lean on the caller's variables. Where ids form an IN list, the placeholders are generated
 * from the same list that fills the arguments, and an empty list returns before any SQL is built.
 */
#include "OrvaneDomain/Repository/ThreadStore.h"

#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneData/Store/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;

// Not a coroutine itself: it hands back the task of the read, and the lambda holds its own copy of
// threadID for whenever it runs.
orvane::Task<QList<Message>> ThreadStore::fetchThread(QString threadID)
{
    return m_database.read([threadID](DatabaseConnection &db) {
        return fetchAll<Message>(db, u"SELECT * FROM messages WHERE threadID = ? ORDER BY date ASC"_s, {threadID});
    });
}

orvane::Task<QHash<QString, qint64>> ThreadStore::fetchThreadCounts(QSet<QString> threadIDs)
{
    if (threadIDs.isEmpty())
        co_return QHash<QString, qint64>();
    const QStringList ids(threadIDs.begin(), threadIDs.end());
    auto task = m_database.read([ids](DatabaseConnection &db) {
        QHash<QString, qint64> counts;
        // The ids come from a set, so a thread falls into one chunk and its count is complete
        // there; no later chunk overwrites it.
        for (const QStringList &chunk : chunkedIdentifiers(ids)) {
            StatementArguments arguments(chunk.begin(), chunk.end());
            // A thread with one message and a thread with none are both absent from the result, so
            // a caller cannot tell them apart.
            for (const Row &row : db.fetchAll(u"SELECT threadID, COUNT(*) as cnt FROM messages\nWHERE threadID IN ("_s
                                                  + placeholders(int(chunk.size()))
                                                  + u")\nGROUP BY threadID HAVING cnt > 1"_s,
                                              arguments))
                counts.insert(row.text(u"threadID"_s), row.integer(u"cnt"_s));
        }
        return counts;
    });
    co_return co_await std::move(task);
}

orvane::Task<QList<Message>> ThreadStore::fetchFollowUpMessages(QList<Account> accounts)
{
    if (accounts.isEmpty())
        co_return QList<Message>();
    // Argument order follows the placeholders: the current time binds to the deadline test, then
    // the account ids fill the IN list.
    StatementArguments arguments{RecordClock::now()};
    for (const Account &account : accounts)
        arguments.push_back(account.id);
    const QString sql = u"SELECT m.* FROM messages m\n"
                        "INNER JOIN watch_for_reply w ON w.messageID = m.id\n"
                        "WHERE w.deadline <= ?\n"
                        "  AND w.firedAt IS NULL\n"
                        "  AND w.dismissedAt IS NULL\n"
                        "  AND m.accountID IN ("_s
        + placeholders(int(accounts.size())) + u")\nORDER BY w.deadline ASC"_s;
    auto task = m_database.read([sql, arguments](DatabaseConnection &db) {
        QList<Message> messages;
        for (const Row &row : db.fetchAll(sql, arguments)) {
            // One unreadable row must not hide every other due follow-up.
            try {
                messages.append(Message::table().decode(row));
            } catch (const RecordDecodingError &) {
            }
        }
        return messages;
    });
    co_return co_await std::move(task);
}

orvane::Task<QList<Message>> ThreadStore::fetchMessagesForDate(QDateTime date, QStringList accountIDs)
{
    // The bounds are two local midnights rather than a start plus 24 hours, so a day shortened or
    // lengthened by a clock change is still covered whole. For 15:30 on the 10th they are the
    // starts of the 10th and the 11th, and a message dated exactly at the second midnight counts
    // for the 11th.
    const QDate day = date.toLocalTime().date();
    const QDateTime start = day.startOfDay();
    const QDateTime end = day.addDays(1).startOfDay();
    if (accountIDs.isEmpty())
        co_return QList<Message>();
    StatementArguments arguments{start, end};
    for (const QString &id : accountIDs)
        arguments.push_back(id);
    const QString sql = u"SELECT * FROM messages WHERE date >= ? AND date < ? AND accountID IN ("_s
        + placeholders(int(accountIDs.size())) + u") ORDER BY date ASC"_s;
    auto task = m_database.read(
        [sql, arguments](DatabaseConnection &db) { return fetchAll<Message>(db, sql, arguments); });
    co_return co_await std::move(task);
}

} // namespace orvane
