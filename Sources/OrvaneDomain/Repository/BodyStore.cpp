#include "OrvaneDomain/Repository/BodyStore.h"

#include "OrvaneDomain/Repository/MessageChanges.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"

#include <QHash>
#include <QTimeZone>

#include <deque>
#include <mutex>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

BodyStore::Location locationOf(const Row &row, const QString &messageID)
{
    const DatabaseValue *folder = row.find(u"folderPath"_s);
    const DatabaseValue *uid = row.find(u"providerUID"_s);
    const DatabaseValue *header = row.find(u"messageIDRfc5322"_s);
    return BodyStore::Location{folder ? folder->text() : std::nullopt,
                               uid && uid->text() ? *uid->text() : messageID,
                               header ? header->text() : std::nullopt};
}

} // namespace

orvane::Task<BodyStore::Location> BodyStore::location(QString messageID)
{
    co_return co_await m_database.read([messageID](DatabaseConnection &db) {
        const std::optional<Row> row = db.fetchOne(
            u"SELECT folderPath, providerUID, messageIDRfc5322 FROM messages WHERE id = ?"_s, {messageID});
        return row ? locationOf(*row, messageID) : fallbackLocation(messageID);
    });
}

orvane::Task<QHash<QString, BodyStore::Location>> BodyStore::locations(QStringList messageIDs)
{
    QHash<QString, Location> found;
    for (const QStringList &chunk : chunkedIdentifiers(messageIDs)) {
        StatementArguments arguments(chunk.begin(), chunk.end());
        const std::vector<Row> rows = co_await m_database.read([arguments](DatabaseConnection &db) {
            return db.fetchAll(u"SELECT id, folderPath, providerUID, messageIDRfc5322 FROM messages WHERE id IN ("_s
                                   + placeholders(int(arguments.size())) + u')',
                               arguments);
        });
        for (const Row &row : rows) {
            const QString id = row.find(u"id"_s)->text().value_or(QString());
            found.insert(id, locationOf(row, id));
        }
    }
    co_return found;
}

orvane::Task<QStringList> BodyStore::bodyless(QStringList messageIDs)
{
    QStringList missing;
    for (const QStringList &chunk : chunkedIdentifiers(messageIDs)) {
        StatementArguments arguments(chunk.begin(), chunk.end());
        missing += co_await m_database.read([arguments](DatabaseConnection &db) {
            QStringList ids;
            db.forEachRow(u"SELECT id FROM messages\nWHERE id IN ("_s + placeholders(int(arguments.size()))
                              + u")\nAND bodyText IS NULL AND bodyHTML IS NULL"_s,
                          arguments, [&](const Row &row) {
                              if (auto id = row.at(0).text())
                                  ids.append(*id);
                          });
            return ids;
        });
    }
    co_return missing;
}

orvane::Task<QStringList> BodyStore::newestBodyless(QString accountID, bool inInbox, int limit, QDateTime now)
{
    co_return co_await m_database.read([accountID, inInbox, limit, now](DatabaseConnection &db) {
        QStringList ids;
        db.forEachRow(u"SELECT id FROM messages\nWHERE accountID = ?\n  AND isInbox = ?\n"
                      u"  AND bodyText IS NULL AND bodyHTML IS NULL\n"
                      u"  AND id NOT IN (SELECT messageID FROM body_fetch_failures\n"
                      u"                 WHERE accountID = ? AND retryAfter > ?)\n"
                      u"ORDER BY date DESC\nLIMIT ?"_s,
                      {accountID, inInbox ? 1 : 0, accountID, now, limit}, [&](const Row &row) {
                          if (auto id = row.at(0).text())
                              ids.append(*id);
                      });
        return ids;
    });
}

orvane::Task<std::optional<QDateTime>> BodyStore::recordFetchFailure(QString messageID, QString accountID,
                                                                     QDateTime now, int limit,
                                                                     std::chrono::seconds setAside)
{
    const QStringList setAsideNow = co_await recordFetchFailures({messageID}, accountID, now, limit, setAside);
    if (setAsideNow.isEmpty())
        co_return std::nullopt;
    co_return now.addSecs(setAside.count());
}

orvane::Task<QStringList> BodyStore::recordFetchFailures(QStringList messageIDs, QString accountID, QDateTime now,
                                                         int limit, std::chrono::seconds setAside)
{
    co_return co_await m_database.write([=](DatabaseConnection &db) {
        const QDateTime until = now.addSecs(setAside.count());
        QStringList setAsideNow;
        for (const QString &messageID : messageIDs) {
            // Only a row of the account is counted; the failure row goes with it.
            db.execute(u"INSERT INTO body_fetch_failures (messageID, accountID, attempts, lastFailedAt)\n"
                       u"SELECT id, accountID, 1, ? FROM messages WHERE id = ? AND accountID = ?\n"
                       u"ON CONFLICT(messageID) DO UPDATE SET attempts = attempts + 1,\n"
                       u"    lastFailedAt = excluded.lastFailedAt"_s,
                       {now, messageID, accountID});
            const std::optional<Row> row =
                db.fetchOne(u"SELECT attempts FROM body_fetch_failures WHERE messageID = ?"_s, {messageID});
            if (!row || row->integer(u"attempts"_s) < limit)
                continue;
            db.execute(u"UPDATE body_fetch_failures SET retryAfter = ? WHERE messageID = ?"_s, {until, messageID});
            setAsideNow.append(messageID);
        }
        return setAsideNow;
    });
}

orvane::Task<bool> BodyStore::hasBody(QString messageID)
{
    co_return co_await m_database.read([messageID](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM messages WHERE id = ? AND (bodyText IS NOT NULL OR "
                               u"bodyHTML IS NOT NULL)"_s,
                               {messageID})
                   .value_or(0)
            > 0;
    });
}

orvane::Task<QStringList> BodyStore::bodiesToCheckForAttachments(QString accountID, int limit)
{
    co_return co_await m_database.read([accountID, limit](DatabaseConnection &db) {
        QStringList found;
        db.forEachRow(u"SELECT messages.id FROM attachment_check_queue\n"
                      u"JOIN messages ON messages.id = attachment_check_queue.messageID\n"
                      u"WHERE attachment_check_queue.accountID = ? AND messages.accountID = ?\n"
                      u"  AND messages.isInbox = 0 AND messages.outboxStatus IS NULL\n"
                      u"  AND (messages.bodyText IS NOT NULL OR messages.bodyHTML IS NOT NULL)\n"
                      u"  AND messages.hasAttachments = 0\n"
                      u"  AND NOT EXISTS (SELECT 1 FROM attachments WHERE attachments.messageID = messages.id)\n"
                      u"ORDER BY messages.createdAt, messages.id LIMIT ?"_s,
                      {accountID, accountID, limit}, [&](const Row &row) {
                          if (const std::optional<QString> id = row.at(0).text())
                              found.append(*id);
                      });
        return found;
    });
}

orvane::Task<> BodyStore::attachmentsChecked(QString accountID, QStringList messageIDs)
{
    co_await m_database.write([accountID, messageIDs](DatabaseConnection &db) {
        for (const QString &messageID : messageIDs)
            db.execute(u"DELETE FROM attachment_check_queue WHERE messageID = ? AND accountID = ?"_s,
                       {messageID, accountID});
    });
}

orvane::Task<> BodyStore::endAttachmentCheck(QString accountID)
{
    co_await m_database.write([accountID](DatabaseConnection &db) {
        db.execute(u"DELETE FROM attachment_check_queue WHERE accountID = ?"_s, {accountID});
    });
}

std::optional<QString> BodyStore::listUnsubscribe(const MessageBody &body)
{
    auto it = body.headers.constFind(u"List-Unsubscribe"_s);
    if (it == body.headers.cend())
        it = body.headers.constFind(u"list-unsubscribe"_s);
    if (it == body.headers.cend())
        return std::nullopt;
    return *it;
}

namespace {

// The columns a form of the body's statement sets. The statement comes in a
// few forms only (which of the optional columns it names), so each form is
// read once rather than once per body.
const QStringList &bodyColumnsSetBy(const QString &sql)
{
    thread_local QHash<QString, QStringList> known;
    auto it = known.constFind(sql);
    if (it == known.cend())
        it = known.insert(sql, MessageChanges::columnsSetBy(sql));
    return *it;
}

// One statement per body, setting only what the row does not hold already:
// the envelope's write has often stored the same snippet, the attachment
// flag and the List-Unsubscribe header, and every column named again is
// work for the indexes that hold it. Answers the columns it set; none when
// the message is not a row of the account.
QStringList writeBody(DatabaseConnection &db, const QString &messageID, const QString &accountID,
                      const MessageBody &body, const std::optional<QString> &snippet, BodyStore::Extras extras)
{
    using Extras = BodyStore::Extras;
    const std::optional<Row> stored =
        db.fetchOne(u"SELECT snippet, listUnsubscribeHeader, hasAttachments, attachmentCount FROM messages "
                    u"WHERE id = ? AND accountID = ?"_s,
                    {messageID, accountID});
    if (!stored)
        return {};
    std::optional<QString> text = body.textBody;
    if (!text && !body.htmlBody)
        text = QString(u""_s);
    QString sql = u"UPDATE messages SET bodyText = ?, bodyHTML = ?"_s;
    StatementArguments arguments{text, body.htmlBody};
    const auto set = [&](const QString &column, DatabaseValue value) {
        sql += u", "_s + column + u" = ?"_s;
        arguments.push_back(std::move(value));
    };
    if (stored->optionalText(u"snippet"_s) != snippet)
        set(u"snippet"_s, snippet);
    if (extras == Extras::attachmentsAndUnsubscribe) {
        if (const std::optional<QString> header = BodyStore::listUnsubscribe(body);
            header && !stored->optionalText(u"listUnsubscribeHeader"_s))
            set(u"listUnsubscribeHeader"_s, *header);
    }
    const bool withAttachments =
        (extras == Extras::attachments || extras == Extras::attachmentsAndUnsubscribe) && !body.attachments.isEmpty();
    if (withAttachments) {
        if (stored->optionalInteger(u"hasAttachments"_s) != 1)
            set(u"hasAttachments"_s, 1);
        if (stored->optionalInteger(u"attachmentCount"_s) != qint64(body.attachments.size()))
            set(u"attachmentCount"_s, qint64(body.attachments.size()));
    }
    arguments.push_back(messageID);
    arguments.push_back(accountID);
    db.execute(sql + u" WHERE id = ? AND accountID = ?"_s, arguments);
    const QStringList columns = bodyColumnsSetBy(sql);
    if (!withAttachments)
        return columns;
    for (const AttachmentDescriptor &part : body.attachments) {
        const QDateTime now = RecordClock::now();
        // Part ids are fresh at every parse; the server's part number is
        // what says a refetch brought the same attachment again.
        // The Content-ID is what the body's cid: images name the part by.
        db.execute(u"INSERT OR IGNORE INTO attachments\n(id, messageID, filename, mimeType, size, contentID, "
                   u"isInline, remotePartID, transferEncoding, createdAt, updatedAt)\n"
                   u"SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM attachments "
                   u"WHERE messageID = ? AND remotePartID = ?)"_s,
                   {part.id, messageID, part.filename, part.mimeType, part.size, part.contentID, part.isInline,
                    part.remotePartID, part.transferEncoding, now, now, messageID, part.remotePartID});
    }
    return columns;
}

// What the body writes changed, told once they committed: a list redraws
// the previews and attachment marks of the rows it shows.
void publishBodies(MessageChanges &changes, const QStringList &ids, const QStringList &columns)
{
    MessageChange change{ids, columns, std::nullopt, true};
    changes.publish(std::move(change));
}

} // namespace

orvane::Task<> BodyStore::storeBody(QString messageID, QString accountID, MessageBody body,
                                    std::optional<QString> snippet, Extras extras)
{
    MessageChanges &changes = m_changes;
    const QStringList columns = co_await m_database.write(
        [messageID, accountID, body = std::move(body), snippet, extras](DatabaseConnection &db) {
            return writeBody(db, messageID, accountID, body, snippet, extras);
        });
    publishBodies(changes, {messageID}, columns);
}

namespace {

// One caller's group of fetched bodies, waiting for the writer.
struct WaitingBodies {
    QString accountID;
    QList<BodyStore::FetchedBody> bodies;
    BodyStore::Extras extras;
    AsyncResult<QList<std::exception_ptr>> done;
    // Filled by the writer: the rows the group's bodies went into, and the
    // columns they set.
    QStringList writtenIDs;
    QStringList writtenColumns;
};

// The groups waiting for one database's writer. Whatever has gathered when
// the writer comes to them goes into one transaction, and only one such
// transaction stands in the writer's queue at a time: a first sync's fetch
// connections then pay one commit (and one flush of the full-text index)
// per turn of the writer rather than one per group each, and an envelope
// page never waits behind more than one transaction of bodies.
struct BodyWriteQueue {
    std::mutex mutex;
    std::deque<std::shared_ptr<WaitingBodies>> waiting;
    bool draining = false;
    // Envelope pages waiting for the writer or being written, how many have
    // committed since the bodies' last turn, and the drain waiting for its
    // turn.
    int pagesWaiting = 0;
    int pagesSinceBodies = 0;
    std::optional<AsyncResult<void>> bodiesTurn;
};

// Enough for the groups of several fetch connections; more wait for the
// next turn, so no transaction grows without bound.
constexpr qsizetype kBodiesPerTransaction = 400;

std::shared_ptr<BodyWriteQueue> bodyWriteQueueOf(const DatabaseManager *database)
{
    static std::mutex registryMutex;
    static QHash<const DatabaseManager *, std::shared_ptr<BodyWriteQueue>> queues;
    std::lock_guard lock(registryMutex);
    std::shared_ptr<BodyWriteQueue> &queue = queues[database];
    if (!queue)
        queue = std::make_shared<BodyWriteQueue>();
    return queue;
}

// Whether the bodies may take the writer now; resets the count of pages that
// went before them when they may. Under the queue's lock.
bool bodiesMayGo(BodyWriteQueue &queue)
{
    if (queue.pagesWaiting > 0 && queue.pagesSinceBodies < BodyStore::pagesBeforeBodies)
        return false;
    queue.pagesSinceBodies = 0;
    return true;
}

// Waits until no envelope page waits for the writer, or enough of them have
// gone first.
orvane::Task<> bodiesTurn(std::shared_ptr<BodyWriteQueue> queue)
{
    AsyncResult<void> turn;
    {
        std::lock_guard lock(queue->mutex);
        if (bodiesMayGo(*queue))
            co_return;
        queue->bodiesTurn = turn;
    }
    co_await turn;
}

using TakenBodies = std::vector<std::shared_ptr<WaitingBodies>>;

// The groups the next transaction writes, in the order they came.
void takeWaitingBodies(BodyWriteQueue &queue, TakenBodies &taken)
{
    std::lock_guard lock(queue.mutex);
    qsizetype count = 0;
    while (!queue.waiting.empty() && (taken.empty() || count + queue.waiting.front()->bodies.size() <= kBodiesPerTransaction)) {
        count += queue.waiting.front()->bodies.size();
        taken.push_back(std::move(queue.waiting.front()));
        queue.waiting.pop_front();
    }
}

// Notes what one body's write set, once it stands.
void noteWrittenBody(WaitingBodies &group, const QString &messageID, const QStringList &columns)
{
    if (columns.isEmpty())
        return;
    group.writtenIDs.append(messageID);
    for (const QString &column : columns)
        if (!group.writtenColumns.contains(column))
            group.writtenColumns.append(column);
}

// Every group of the transaction straight into it, with no savepoint: each
// statement that writes a body then keeps the pages it changes for its own
// undo only until it ends, where under a savepoint every later statement
// of the group also walked the copies the group had gathered. Throws at
// the first body that fails, which rolls the whole transaction back.
std::vector<QList<std::exception_ptr>> writeBodyGroupsDirectly(DatabaseConnection &db, const TakenBodies &taken)
{
    std::vector<QList<std::exception_ptr>> written;
    written.reserve(taken.size());
    for (const std::shared_ptr<WaitingBodies> &group : taken) {
        group->writtenIDs.clear();
        group->writtenColumns.clear();
        for (const BodyStore::FetchedBody &one : group->bodies)
            noteWrittenBody(*group, one.messageID,
                            writeBody(db, one.messageID, group->accountID, one.body, one.snippet, group->extras));
        written.push_back(QList<std::exception_ptr>(group->bodies.size()));
    }
    return written;
}

// After a transaction that failed: the whole group under one savepoint;
// should one of its bodies fail, the group is written again body by body,
// each under a savepoint of its own, so one that cannot be written takes
// none of the others with it.
QList<std::exception_ptr> writeBodyGroup(DatabaseConnection &db, WaitingBodies &group)
{
    QList<std::exception_ptr> failures;
    group.writtenIDs.clear();
    group.writtenColumns.clear();
    try {
        Transaction savepoint(db);
        for (const BodyStore::FetchedBody &one : group.bodies)
            noteWrittenBody(group, one.messageID,
                            writeBody(db, one.messageID, group.accountID, one.body, one.snippet, group.extras));
        savepoint.commit();
        return QList<std::exception_ptr>(group.bodies.size());
    } catch (...) {
        group.writtenIDs.clear();
        group.writtenColumns.clear();
    }
    failures.reserve(group.bodies.size());
    for (const BodyStore::FetchedBody &one : group.bodies) {
        std::exception_ptr failure;
        try {
            Transaction savepoint(db);
            const QStringList columns = writeBody(db, one.messageID, group.accountID, one.body, one.snippet, group.extras);
            savepoint.commit();
            noteWrittenBody(group, one.messageID, columns);
        } catch (...) {
            failure = std::current_exception();
        }
        failures.append(failure);
    }
    return failures;
}

// Writes what waits, a transaction at a time, until nothing does. Each group
// hears of its bodies once their transaction has committed. A transaction
// that failed is written once more with a savepoint for each group, and for
// each body of a group that fails, so that only what cannot be written
// fails.
orvane::Task<> drainBodyWrites(DatabaseManager &database, std::shared_ptr<BodyWriteQueue> queue)
{
    for (;;) {
        co_await bodiesTurn(queue);
        auto taken = std::make_shared<TakenBodies>();
        std::vector<QList<std::exception_ptr>> results;
        std::exception_ptr failure;
        try {
            results = co_await database.write([queue, taken](DatabaseConnection &db) {
                if (taken->empty())
                    takeWaitingBodies(*queue, *taken);
                return writeBodyGroupsDirectly(db, *taken);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !taken->empty()) {
            failure = nullptr;
            try {
                results = co_await database.write([taken](DatabaseConnection &db) {
                    std::vector<QList<std::exception_ptr>> written;
                    written.reserve(taken->size());
                    for (const std::shared_ptr<WaitingBodies> &group : *taken)
                        written.push_back(writeBodyGroup(db, *group));
                    return written;
                });
            } catch (...) {
                failure = std::current_exception();
            }
        }
        bool more = false;
        {
            std::lock_guard lock(queue->mutex);
            // A store that refused the transaction before it began (closing,
            // gone) refuses every group that waits as well.
            if (failure && taken->empty()) {
                taken->assign(std::make_move_iterator(queue->waiting.begin()),
                              std::make_move_iterator(queue->waiting.end()));
                queue->waiting.clear();
            }
            more = !queue->waiting.empty();
            if (!more)
                queue->draining = false;
        }
        for (std::size_t i = 0; i < taken->size(); ++i) {
            if (failure)
                (*taken)[i]->done.setError(failure);
            else
                (*taken)[i]->done.setValue(std::move(results[i]));
        }
        if (!more)
            co_return;
    }
}

} // namespace

BodyStore::EnvelopePageTurn::EnvelopePageTurn(DatabaseManager &database) : m_database(database)
{
    const std::shared_ptr<BodyWriteQueue> queue = bodyWriteQueueOf(&m_database);
    std::lock_guard lock(queue->mutex);
    ++queue->pagesWaiting;
}

BodyStore::EnvelopePageTurn::~EnvelopePageTurn()
{
    const std::shared_ptr<BodyWriteQueue> queue = bodyWriteQueueOf(&m_database);
    std::optional<AsyncResult<void>> turn;
    {
        std::lock_guard lock(queue->mutex);
        --queue->pagesWaiting;
        ++queue->pagesSinceBodies;
        if (queue->bodiesTurn && bodiesMayGo(*queue))
            turn = std::exchange(queue->bodiesTurn, std::nullopt);
    }
    if (turn)
        turn->setValue();
}

orvane::Task<QList<std::exception_ptr>> BodyStore::storeBodies(QString accountID, QList<FetchedBody> bodies,
                                                               Extras extras)
{
    MessageChanges &changes = m_changes;
    if (bodies.isEmpty())
        co_return QList<std::exception_ptr>();
    auto group = std::make_shared<WaitingBodies>(
        WaitingBodies{std::move(accountID), std::move(bodies), extras, AsyncResult<QList<std::exception_ptr>>()});
    const AsyncResult<QList<std::exception_ptr>> done = group->done;
    const std::shared_ptr<const WaitingBodies> written = group;
    const std::shared_ptr<BodyWriteQueue> queue = bodyWriteQueueOf(&m_database);
    bool startDrain = false;
    {
        std::lock_guard lock(queue->mutex);
        queue->waiting.push_back(std::move(group));
        startDrain = !std::exchange(queue->draining, true);
    }
    if (startDrain)
        detach(drainBodyWrites(m_database, queue), u"Body writes"_s);
    QList<std::exception_ptr> failures = co_await done;
    publishBodies(changes, written->writtenIDs, written->writtenColumns);
    co_return failures;
}

} // namespace orvane
