// The outbox rows as a set (release, expiry sweep, counters and list) and
// the actions on one row. Every state change is one statement in its own
// write transaction; a statement that names states leaves a row that has
// moved on alone.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/OutboxRows.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

#include <QPointer>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Carries the three counts from the database read to the members in refreshCounts. Pending and
// active overlap: a row in 'sending' or 'delivering' is counted in both, so the two must not be
// added up. With one scheduled, two sending and one failed row, pending is 3, active 2 and failed
// 1.
struct Counts {
    qint64 pending = 0;
    qint64 failed = 0;
    qint64 active = 0;
};

} // namespace

// Due checks and row stamps take their time from here, so a set m_dateProvider moves them
// together. The waits between passes run on clock() instead and do not follow it.
QDateTime OutboxManager::now() const
{
    return m_dateProvider ? m_dateProvider->now() : SystemDateProvider::shared().now();
}

// Needs a change publisher and at least one id, otherwise it does nothing. Pass `whole` when the
// row itself is gone, as cancelMessage does: the placing columns are then announced instead of the
// outbox ones.
void OutboxManager::tell(QStringList ids, bool whole)
{
    // Every column an outbox write sets: the lists redraw or place the rows
    // by them.
    static const QStringList outboxColumns{
        u"outboxStatus"_s,  u"sendFailureReason"_s, u"folderPath"_s,         u"labels"_s,
        u"isTrashed"_s,     u"scheduledSendAt"_s,   u"providerUID"_s,        u"messageIDRfc5322"_s,
        u"sendAttempts"_s,  u"firstSendFailureAt"_s, u"nextSendAttemptAt"_s, u"lastSendError"_s,
        u"updatedAt"_s};
    if (m_changes && !ids.isEmpty())
        m_changes->publish(std::move(ids), whole ? ViewMembership::placingColumns() : outboxColumns);
}

// The result has three meanings: no value when the write threw, 0 when it ran but matched no row,
// and otherwise the number of rows changed. Callers such as sendMessage test only for a value, so
// 0 counts as done there. `failure` must fit `id`: with an id, %1 is the id and %2 the error;
// without one, %1 is the error.
orvane::Task<std::optional<int>> OutboxManager::writeStatement(RowWrite write, QString failure,
                                                               std::optional<QString> id, bool keepError,
                                                               QStringList told)
{
    QPointer<OutboxManager> guard(this);
    std::exception_ptr error;
    try {
        const int changed = co_await m_database.write([write](DatabaseConnection &db) { return write(db); });
        // Listeners hear only of real changes; a statement that matched nothing stays silent.
        if (guard && changed > 0)
            guard->tell(std::move(told));
        co_return changed;
    } catch (...) {
        error = std::current_exception();
    }
    const QString sentence = errorDescription(error);
    qCCritical(logger()).noquote() << (id ? failure.arg(privateValue(*id), sentence) : failure.arg(sentence));
    if (guard && keepError)
        guard->m_lastError = sentence;
    co_return std::nullopt;
}

orvane::Task<> OutboxManager::refreshCounts()
{
    QPointer<OutboxManager> guard(this);
    // Refreshes can overlap and their reads may finish out of order, so each takes a rising
    // number. If refresh 2 shows its counts first, m_countsShown is 2, and refresh 1, arriving
    // later, is dropped because 1 is not above 2.
    const quint64 ticket = ++m_refreshesAsked;
    std::exception_ptr error;
    try {
        const Counts counts = co_await m_database.read([](DatabaseConnection &db) {
            const auto count = [&db](const QString &sql) { return db.fetchInteger(sql).value_or(0); };
            return Counts{
                count(u"SELECT COUNT(*) FROM messages "
                      "WHERE outboxStatus IN ('pending', 'sending', 'delivering', 'scheduled')"_s),
                count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'failed'"_s),
                count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus IN ('sending', 'delivering')"_s),
            };
        });
        if (!guard)
            co_return;
        if (ticket > m_countsShown) {
            m_countsShown = ticket;
            m_pendingCount = counts.pending;
            m_failedCount = counts.failed;
            // The send loop sets this same member from m_activeSendIDs. The value here comes from
            // the table, so it also includes 'sending' rows that still wait for their turn or
            // their next try.
            m_activeCount = counts.active;
        }
    } catch (...) {
        // co_await is not allowed inside a handler, so the error is carried out of it; the list
        // below is still refreshed after a failed count.
        error = std::current_exception();
    }
    if (!guard)
        co_return;
    if (error) {
        const QString sentence = errorDescription(error);
        qCCritical(logger()).noquote() << u"Count refresh failed: %1"_s.arg(sentence);
        m_lastError = sentence;
    }
    co_await refreshOutboxItems(ticket);
}

// Shows the newest rows first, up to outboxListLimit, while the counters have no limit and may
// exceed the list's length.
orvane::Task<> OutboxManager::refreshOutboxItems(quint64 ticket)
{
    QPointer<OutboxManager> guard(this);
    std::exception_ptr error;
    try {
        const std::vector<Message> rows = co_await m_database.read([](DatabaseConnection &db) {
            return records::fetchSQL<Message>(
                db, u"SELECT * FROM messages "
                    "WHERE outboxStatus IN ('pending', 'sending', 'delivering', 'scheduled', 'failed') "
                    "ORDER BY date DESC LIMIT ?"_s,
                {DatabaseValue(outboxListLimit)});
        });
        // The list keeps its own mark, apart from m_countsShown, because counts and items are read
        // separately and either one can fail or be overtaken alone.
        if (!guard || ticket <= m_itemsShown)
            co_return;
        m_itemsShown = ticket;
        QList<OutboxItem> items;
        items.reserve(qsizetype(rows.size()));
        for (const Message &row : rows)
            items.append(OutboxItem::from(row));
        m_outboxItems = std::move(items);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    const QString sentence = errorDescription(error);
    qCCritical(logger()).noquote() << u"Outbox items refresh failed: %1"_s.arg(sentence);
    if (guard)
        guard->m_lastError = sentence;
}

// Only moves due rows on and sends nothing itself: the queue loop picks them up on a later pass.
orvane::Task<> OutboxManager::processScheduledMessages()
{
    QPointer<OutboxManager> guard(this);
    const QDateTime clock = now();
    std::optional<QStringList> released;
    try {
        // An exception must not leave this method: schedulerLoop does not catch it, and one failed
        // write would end the loop for the rest of the run.
        released = co_await m_database.write(
            [clock](DatabaseConnection &db) { return OutboxRows::releaseDueScheduled(db, clock); });
    } catch (...) {
        const QString sentence = errorDescription(std::current_exception());
        qCCritical(logger()).noquote() << u"Scheduled message check failed: %1"_s.arg(sentence);
        if (guard)
            guard->m_lastError = sentence;
    }
    if (!released || released->isEmpty() || !guard)
        co_return;
    qCInfo(logger(), "Promoted %d scheduled message(s) to sending", int(released->size()));
    guard->tell(*released);
    co_await guard->refreshCounts();
}

// Runs after every processOutbox pass in the queue loop. A failure is only logged and does not
// reach m_lastError, unlike in processScheduledMessages.
orvane::Task<> OutboxManager::processExpiredMessages()
{
    QPointer<OutboxManager> guard(this);
    const QDateTime clock = now();
    std::optional<QStringList> expired;
    try {
        expired = co_await m_database.write(
            [clock](DatabaseConnection &db) { return OutboxRows::trashExpired(db, clock); });
    } catch (...) {
        qCCritical(logger()).noquote()
            << u"Expired message cleanup failed: %1"_s.arg(errorDescription(std::current_exception()));
    }
    // Most passes can end here: without a changed row there is nothing to announce and no reason
    // to read the counts again.
    if (!expired || expired->isEmpty() || !guard)
        co_return;
    qCInfo(logger(), "Expired %d sent message(s)", int(expired->size()));
    guard->tell(*expired);
    co_await guard->refreshCounts();
}

// Shared path of the user's row actions: write, log, run `written`, then refresh. `written` is
// skipped when the write threw but is called with 0 when no row matched, so it must check the
// number itself.
orvane::Task<> OutboxManager::rowAction(RowWrite write, QString done, QString failure,
                                        std::optional<QString> failureID, QStringList told,
                                        std::function<void(int)> written)
{
    QPointer<OutboxManager> guard(this);
    // A row that moved on is no failure: the line is logged all the same.
    if (const std::optional<int> changed =
            co_await writeStatement(std::move(write), std::move(failure), std::move(failureID), true, std::move(told))) {
        qCInfo(logger()).noquote() << done;
        if (written)
            written(*changed);
    }
    // Refreshes after a failed or empty write too, so a list that offered an outdated action is
    // brought up to date.
    if (guard)
        co_await guard->refreshCounts();
}

// Nothing is submitted here; processOutbox takes rows in 'sending' on its own passes.
orvane::Task<> OutboxManager::promotePendingToSending(QString id)
{
    co_await rowAction(
        [id, at = now()](DatabaseConnection &db) { return OutboxRows::promotePending(db, id, at); },
        u"Promoted message %1 from pending to sending"_s.arg(privateValue(id)), u"Failed to promote message %1: %2"_s,
        id, {id});
}

// Rows parked because their delivery was uncertain are failed rows too, so this is also how the
// user agrees to send one that may already have arrived.
orvane::Task<> OutboxManager::retryMessage(QString id)
{
    // Only a failed row: a retry that arrives after the row was sent (a
    // second press, "Retry All" over a stale list) must not send it again.
    co_await rowAction([id, at = now()](DatabaseConnection &db) { return OutboxRows::retryFailed(db, id, at); },
                       u"Retrying message %1"_s.arg(privateValue(id)),
                       u"Failed to retry message %1: %2"_s, id, {id});
}

orvane::Task<> OutboxManager::cancelMessage(QString id)
{
    // The id list for rowAction stays empty because its announcement names only the outbox
    // columns; a deleted row is announced below with the placing columns instead.
    co_await rowAction([id, at = now()](DatabaseConnection &db) { return OutboxRows::deleteUnsent(db, id, at); },
                       u"Cancelled outbox message %1"_s.arg(privateValue(id)),
                       u"Failed to cancel message %1: %2"_s, id, {}, [this, id](int deleted) {
                           // The files of a deleted row would never be read again.
                           if (deleted > 0) {
                               removeAttachmentFolder(id);
                               tell({id}, true);
                           }
                       });
}

orvane::Task<> OutboxManager::reschedule(QString id, QDateTime to)
{
    // No id is passed because this failure text has a single placeholder, which must receive the
    // error. The logged time is in UTC: 14:30 at +02:00 appears as 12:30:00 +0000.
    co_await rowAction(
        [id, to, at = now()](DatabaseConnection &db) { return OutboxRows::reschedule(db, id, to, at); },
        u"Rescheduled message %1 to %2"_s.arg(privateValue(id),
                                              to.toUTC().toString(u"yyyy-MM-dd HH:mm:ss '+0000'"_s)),
        u"Reschedule failed: %1"_s, std::nullopt, {id});
}

} // namespace orvane
