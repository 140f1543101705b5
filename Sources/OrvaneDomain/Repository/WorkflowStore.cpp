#include "OrvaneDomain/Repository/WorkflowStore.h"

#include "OrvaneDomain/Repository/RepositoryLog.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

// --- Kanban ----------------------------------------------------------------

orvane::Task<> WorkflowStore::applyKanbanColumnAction(QString messageID, QString column)
{
    return m_database.write([=](DatabaseConnection &db) {
        auto message = fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {messageID});
        if (!message)
            return;
        if (column == "inbox"_L1) {
            message->isArchived = false;
            message->folderPath = u"INBOX"_s;
        } else if (column == "in_progress"_L1) {
            message->isRead = true;
        } else if (column == "waiting"_L1) {
            message->snoozedUntil = RecordClock::now().addSecs(qint64(AppConstants::Limits::defaultSnoozeHours) * 3600);
        } else if (column == "done"_L1) {
            message->isArchived = true;
        }
        records::update(db, *message);
    });
}

// --- Assignments -----------------------------------------------------------

orvane::Task<std::optional<MessageAssignment>> WorkflowStore::fetchAssignment(QString messageID)
{
    return m_database.read([messageID](DatabaseConnection &db) {
        return fetchOne<MessageAssignment>(db, u"SELECT * FROM message_assignments WHERE messageID = ? LIMIT 1"_s,
                                           {messageID});
    });
}

orvane::Task<> WorkflowStore::claimAssignment(QString id, QString assigneeID)
{
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET assigneeID = ?, status = 'assigned', assignedAt = ? WHERE id = ?"_s,
                   {assigneeID, RecordClock::now(), id});
    });
}

orvane::Task<> WorkflowStore::releaseAssignment(QString id)
{
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET assigneeID = NULL, status = 'open', assignedAt = ? WHERE id = ?"_s,
                   {RecordClock::now(), id});
    });
}

orvane::Task<> WorkflowStore::updateAssignmentStatus(QString id, QString status)
{
    const DatabaseValue resolvedAt = status == "resolved"_L1 ? DatabaseValue(RecordClock::now()) : DatabaseValue();
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"UPDATE message_assignments SET status = ?, resolvedAt = ? WHERE id = ?"_s, {status, resolvedAt, id});
    });
}

orvane::Task<QList<SharedInbox>> WorkflowStore::fetchSharedInboxes()
{
    return m_database.read([](DatabaseConnection &db) {
        return fetchAll<SharedInbox>(db, u"SELECT * FROM shared_inboxes WHERE isActive = 1 ORDER BY name ASC"_s);
    });
}

// --- Screener --------------------------------------------------------------

orvane::Task<QList<PendingScreenerSender>> WorkflowStore::pendingScreenerMessages()
{
    return m_database.read([](DatabaseConnection &db) {
        QList<PendingScreenerSender> senders;
        // A sender queued for several accounts has several queue rows; each of
        // its messages still counts once.
        for (const Row &row : db.fetchAll(u"SELECT sq.senderEmail, sq.senderName, COUNT(DISTINCT m.id) AS messageCount\n"
                                          "FROM screener_queue sq\n"
                                          "LEFT JOIN messages m\n"
                                          "    ON orvane_fold_address(m.fromAddress) =\n"
                                          "       orvane_fold_address(sq.senderEmail)\n"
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

orvane::Task<ScreenerCounts> WorkflowStore::screenerCounts()
{
    return m_database.read([](DatabaseConnection &db) {
        ScreenerCounts counts;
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

orvane::Task<> WorkflowStore::saveSearch(QString name, QString query)
{
    const QString id = newRecordID();
    // This table keeps its creation time as an internet date-time.
    const QString createdAt = RecordClock::now().toUTC().toString(Qt::ISODate);
    return m_database.write([=](DatabaseConnection &db) {
        db.execute(u"INSERT INTO saved_searches (id, name, query, createdAt, usageCount)\nVALUES (?, ?, ?, ?, 0)"_s,
                   {id, name, query, createdAt});
    });
}

orvane::Task<QList<SavedSearch>> WorkflowStore::fetchSavedSearches()
{
    return m_database.read([](DatabaseConnection &db) {
        QList<SavedSearch> searches;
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

orvane::Task<> WorkflowStore::deleteSavedSearch(QString id)
{
    return m_database.write(
        [id](DatabaseConnection &db) { db.execute(u"DELETE FROM saved_searches WHERE id = ?"_s, {id}); });
}

orvane::Task<> WorkflowStore::incrementSearchUsage(QString id)
{
    return m_database.write([id](DatabaseConnection &db) {
        db.execute(u"UPDATE saved_searches SET usageCount = usageCount + 1 WHERE id = ?"_s, {id});
    });
}

// --- Link clicks -----------------------------------------------------------

orvane::Task<> WorkflowStore::recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt)
{
    LinkClick click;
    click.messageID = messageID;
    click.url = url;
    if (clickedAt)
        click.clickedAt = *clickedAt;
    return m_database.write([click](DatabaseConnection &db) { records::insert(db, click); });
}

orvane::Task<QList<LinkClick>> WorkflowStore::fetchLinkClicks(QString messageID)
{
    return m_database.read([messageID](DatabaseConnection &db) {
        return fetchAll<LinkClick>(db, u"SELECT * FROM link_clicks WHERE messageID = ? ORDER BY clickedAt DESC"_s,
                                   {messageID});
    });
}

namespace {

ThreadComment commentFromRow(const Row &row)
{
    return ThreadComment{row.text(u"id"_s), row.text(u"threadID"_s), row.text(u"body"_s), row.date(u"createdAt"_s)};
}

PrioritySender prioritySenderFromRow(const Row &row)
{
    return PrioritySender{row.text(u"id"_s), row.text(u"email"_s), row.date(u"addedAt"_s)};
}

} // namespace

QString WorkflowStore::normalizedEmail(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    return foldedAddress(QStringView(text).mid(begin, end - begin));
}

// --- Thread comments -------------------------------------------------------

orvane::Task<ThreadComment> WorkflowStore::addThreadComment(QString threadID, QString body)
{
    const ThreadComment comment{newRecordID(), threadID, body, RecordClock::now()};
    auto task = m_database.write([comment](DatabaseConnection &db) {
        db.execute(u"INSERT INTO thread_comments (id, threadID, body, createdAt) VALUES (?, ?, ?, ?)"_s,
                   {comment.id, comment.threadID, comment.body, comment.createdAt});
    });
    co_await std::move(task);
    co_return comment;
}

orvane::Task<QList<ThreadComment>> WorkflowStore::fetchThreadComments(QString threadID)
{
    return m_database.read([threadID](DatabaseConnection &db) {
        QList<ThreadComment> comments;
        for (const Row &row :
             db.fetchAll(u"SELECT * FROM thread_comments WHERE threadID = ? ORDER BY createdAt ASC"_s, {threadID}))
            comments.append(commentFromRow(row));
        return comments;
    });
}

// --- Priority senders ------------------------------------------------------

orvane::Task<> WorkflowStore::addPrioritySender(QString email)
{
    const QString address = normalizedEmail(email);
    if (address.isEmpty())
        co_return;
    const PrioritySender sender{newRecordID(), address, RecordClock::now()};
    auto task = m_database.write([sender](DatabaseConnection &db) {
        db.execute(u"INSERT OR REPLACE INTO priority_senders (id, email, addedAt) VALUES (?, ?, ?)"_s,
                   {sender.id, sender.email, sender.addedAt});
    });
    co_await std::move(task);
}

orvane::Task<> WorkflowStore::removePrioritySender(QString email)
{
    const QString address = normalizedEmail(email);
    return m_database.write([address](DatabaseConnection &db) {
        db.execute(u"DELETE FROM priority_senders WHERE orvane_fold_address(email) = orvane_fold_address(?)"_s,
                   {address});
    });
}

orvane::Task<QList<PrioritySender>> WorkflowStore::fetchPrioritySenders()
{
    return m_database.read([](DatabaseConnection &db) {
        QList<PrioritySender> senders;
        for (const Row &row : db.fetchAll(u"SELECT * FROM priority_senders ORDER BY email ASC"_s))
            senders.append(prioritySenderFromRow(row));
        return senders;
    });
}

orvane::Task<bool> WorkflowStore::isPrioritySender(QString address)
{
    const QString normalized = normalizedEmail(address);
    if (normalized.isEmpty())
        co_return false;
    try {
        auto task = m_database.read([normalized](DatabaseConnection &db) {
            const auto value = db.fetchValue(
                u"SELECT EXISTS(SELECT 1 FROM priority_senders "
                u"WHERE orvane_fold_address(email) = orvane_fold_address(?))"_s,
                {normalized});
            return value && value->boolean().value_or(false);
        });
        co_return co_await std::move(task);
    } catch (...) {
        qCWarning(lcRepository).noquote() << u"Could not read whether %1 is a priority sender: %2"_s.arg(
            privateValue(normalized), repositoryFailure(std::current_exception()));
        co_return false;
    }
}


} // namespace orvane
