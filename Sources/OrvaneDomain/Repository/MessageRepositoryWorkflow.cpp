/*
 * Stores and reads the state of the work done around messages: kanban moves, assignments, shared
 * inboxes, sender screening, saved searches and link clicks. Each method hands one closure to
 * DatabaseManager, as a read or a write, and returns its task for the caller to await. The
 * closures capture by value, because they may run after the method has returned. Rows become
 * records either through the generic fetch helpers or field by field, where NULL is replaced by an
 * empty string or zero if the result has no room for it.
 */
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Kanban ----------------------------------------------------------------

QCoro::Task<> MessageRepository::applyKanbanColumnAction(QString messageID, QString column)
{
    // Loading, changing and saving the message happen in one write closure, so the change starts
    // from the row as this write finds it. An unknown message ID ends it quietly, with nothing
    // written.
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        auto message = fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {messageID});
        if (!message)
            return;
        // Each column sets only its own fields and leaves the marks of the others alone:
        // "in_progress", for instance, marks the message read but does not touch isArchived.
        if (column == "inbox"_L1) {
            message->isArchived = false;
            message->folderPath = u"INBOX"_s;
        } else if (column == "in_progress"_L1) {
            message->isRead = true;
        } else if (column == "waiting"_L1) {
            // The cast makes the multiplication 64-bit before it happens. A limit of 3 hours would
            // give 3 * 3600 = 10800 seconds from now.
            message->snoozedUntil = RecordClock::now().addSecs(qint64(AppConstants::Limits::defaultSnoozeHours) * 3600);
        } else if (column == "done"_L1) {
            message->isArchived = true;
        }
        // A column name that matches none of the cases also gets here and saves the record with no
        // field changed.
        records::update(db, *message);
    });
}

// --- Assignments -----------------------------------------------------------

QCoro::Task<std::optional<MessageAssignment>> MessageRepository::fetchAssignment(QString messageID)
{
    // A message without an assignment gives an empty optional.
    return DatabaseManager::shared().read([messageID](DatabaseConnection &db) {
        return fetchOne<MessageAssignment>(db, u"SELECT * FROM message_assignments WHERE messageID = ? LIMIT 1"_s,
                                           {messageID});
    });
}

QCoro::Task<> MessageRepository::claimAssignment(QString id, QString assigneeID)
{
    // The ID is that of the assignment row, not of the message. The row's current status is not
    // checked, so a later claim replaces the earlier assignee and time; an ID without a row
    // changes nothing.
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET assigneeID = ?, status = 'assigned', assignedAt = ? WHERE id = ?"_s,
                   {assigneeID, RecordClock::now(), id});
    });
}

QCoro::Task<> MessageRepository::releaseAssignment(QString id)
{
    // The assignee is cleared, but assignedAt is not: it takes the time of the release. In an open
    // row it therefore tells when the assignment was given back.
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET assigneeID = NULL, status = 'open', assignedAt = ? WHERE id = ?"_s,
                   {RecordClock::now(), id});
    });
}

QCoro::Task<> MessageRepository::updateAssignmentStatus(QString id, QString status)
{
    // Every status but "resolved" binds NULL, so moving a resolved assignment to another status
    // also clears its resolution time. The time is taken at the call, before the write runs, and
    // the assignee is left as it was.
    const DatabaseValue resolvedAt = status == "resolved"_L1 ? DatabaseValue(RecordClock::now()) : DatabaseValue();
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET status = ?, resolvedAt = ? WHERE id = ?"_s, {status, resolvedAt, id});
    });
}

QCoro::Task<QList<SharedInbox>> MessageRepository::fetchSharedInboxes()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        return fetchAll<SharedInbox>(db, u"SELECT * FROM shared_inboxes WHERE isActive = 1 ORDER BY name ASC"_s);
    });
}

// --- Screener --------------------------------------------------------------

QCoro::Task<QList<PendingScreenerSender>> MessageRepository::pendingScreenerMessages()
{
    // The pending test on messages belongs in the join, not in WHERE: there it would drop queued
    // senders that have no pending message. Such senders are listed with a count of 0 and come
    // last, as SQLite sorts their NULL date below all others. A sender queued for two accounts
    // with 3 pending messages joins to 6 rows, which DISTINCT brings back to 3. Addresses are
    // compared in lower case when joining.
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        QList<PendingScreenerSender> senders;
        // A sender queued for several accounts has several queue rows; each of
        // its messages still counts once.
        for (const Row &row : db.fetchAll(u"SELECT sq.senderEmail, sq.senderName, COUNT(DISTINCT m.id) AS messageCount\n"
                                          "FROM screener_queue sq\n"
                                          "LEFT JOIN messages m ON LOWER(m.fromAddress) = LOWER(sq.senderEmail)\n"
                                          "    AND m.screenerStatus = 'pending'\n"
                                          "WHERE sq.decision = 'pending'\n"
                                          "GROUP BY sq.senderEmail\n"
                                          "ORDER BY MAX(m.date) DESC"_s)) {
            senders.append(PendingScreenerSender{row.optionalText(u"senderEmail"_s).value_or(QString()),
                                                 row.optionalText(u"senderName"_s),
                                                 row.optionalInteger(u"messageCount"_s).value_or(0)});
        }
        return senders;
    });
}

QCoro::Task<ScreenerCounts> MessageRepository::screenerCounts()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        ScreenerCounts counts;
        // A decision with no queue rows yields no group, so its counter keeps the value
        // ScreenerCounts starts with. A NULL decision reads as empty text and is counted nowhere.
        for (const Row &row :
             db.fetchAll(u"SELECT decision, COUNT(*) AS cnt\nFROM screener_queue\nGROUP BY decision"_s)) {
            const QString decision = row.optionalText(u"decision"_s).value_or(QString());
            const qint64 count = row.optionalInteger(u"cnt"_s).value_or(0);
            if (decision == "pending"_L1)
                counts.pending = count;
            else if (decision == "approved"_L1)
                counts.approved = count;
            else if (decision == "rejected"_L1)
                counts.rejected = count;
        }
        return counts;
    });
}

// --- Saved searches --------------------------------------------------------

QCoro::Task<> MessageRepository::saveSearch(QString name, QString query)
{
    // The ID and creation time are fixed at the call, before the write runs.
    const QString id = newRecordID();
    // This table keeps its creation time as an internet date-time.
    const QString createdAt = RecordClock::now().toUTC().toString(Qt::ISODate);
    // The time is bound as text, in UTC and with a trailing "Z", so values sort by time as plain
    // strings. The usage count starts at 0 and grows through incrementSearchUsage.
    return DatabaseManager::shared().write([=](DatabaseConnection &db) {
        db.execute(u"INSERT INTO saved_searches (id, name, query, createdAt, usageCount)\nVALUES (?, ?, ?, ?, 0)"_s,
                   {id, name, query, createdAt});
    });
}

QCoro::Task<QList<SavedSearch>> MessageRepository::fetchSavedSearches()
{
    return DatabaseManager::shared().read([](DatabaseConnection &db) {
        QList<SavedSearch> searches;
        // The most used searches come first, and equal counts are ordered by name, so incrementing
        // a count can move an entry up.
        for (const Row &row : db.fetchAll(u"SELECT id, name, query, usageCount\nFROM saved_searches\n"
                                          "ORDER BY usageCount DESC, name ASC"_s)) {
            searches.append(SavedSearch{row.optionalText(u"id"_s).value_or(QString()),
                                        row.optionalText(u"name"_s).value_or(QString()),
                                        row.optionalText(u"query"_s).value_or(QString()),
                                        row.optionalInteger(u"usageCount"_s).value_or(0)});
        }
        return searches;
    });
}

QCoro::Task<> MessageRepository::deleteSavedSearch(QString id)
{
    return DatabaseManager::shared().write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM saved_searches WHERE id = ?"_s, {id}); });
}

QCoro::Task<> MessageRepository::incrementSearchUsage(QString id)
{
    return DatabaseManager::shared().write([id](DatabaseConnection &db) {
        // The addition is done by the database on the stored value, so no count has to be read
        // first and two increments in a row both take effect.
        db.execute(u"UPDATE saved_searches SET usageCount = usageCount + 1 WHERE id = ?"_s, {id});
    });
}

// --- Link clicks -----------------------------------------------------------

QCoro::Task<> MessageRepository::recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt)
{
    LinkClick click;
    click.messageID = messageID;
    click.url = url;
    // Without a time from the caller, the click keeps whatever clickedAt a new LinkClick starts
    // with.
    if (clickedAt)
        click.clickedAt = *clickedAt;
    return DatabaseManager::shared().write([click](DatabaseConnection &db) { records::insert(db, click); });
}

QCoro::Task<QList<LinkClick>> MessageRepository::fetchLinkClicks(QString messageID)
{
    return DatabaseManager::shared().read([messageID](DatabaseConnection &db) {
        // Newest clicks come first, and repeated clicks on one link are listed one by one.
        return fetchAll<LinkClick>(db, u"SELECT * FROM link_clicks WHERE messageID = ? ORDER BY clickedAt DESC"_s,
                                   {messageID});
    });
}

} // namespace orvane
