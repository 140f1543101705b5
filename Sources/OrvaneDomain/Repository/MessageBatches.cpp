#include "OrvaneDomain/Repository/MessageBatches.h"

#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/StoredForms.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <memory>
#include <mutex>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

const QString placeholderToken = u"$PH"_s;

// The verbs' statements ("$PH" where the ids go).
const QString archiveSQL = u"UPDATE messages SET isArchived = 1, isInbox = 0 WHERE id IN ($PH)"_s;
const QString trashSQL = u"UPDATE messages SET isTrashed = 1, isInbox = 0 WHERE id IN ($PH)"_s;
const QString unarchiveSQL = u"UPDATE messages SET isArchived = 0, isInbox = 1 WHERE id IN ($PH)"_s;
const QString untrashSQL = u"UPDATE messages SET isTrashed = 0, isInbox = 1 WHERE id IN ($PH)"_s;
const QString spamSQL = u"UPDATE messages SET folderPath = 'SPAM', isInbox = 0, "
                        u"labels = REPLACE(labels, '\"INBOX\"', '\"SPAM\"') WHERE id IN ($PH)"_s;
// The inbox label is appended as the array's last element unless a label
// "INBOX" in any letter case is there already; an empty array gets it alone.
const QString inboxSQL = u"UPDATE messages SET isTrashed = 0, isArchived = 0, isInbox = 1, folderPath = 'INBOX', "
                         u"labels = CASE "
                         u"WHEN labels LIKE '%\"INBOX\"%' THEN labels "
                         u"WHEN TRIM(SUBSTR(TRIM(labels), 2, LENGTH(TRIM(labels)) - 2)) = '' THEN '[\"INBOX\"]' "
                         u"ELSE SUBSTR(TRIM(labels), 1, LENGTH(TRIM(labels)) - 1) || ',\"INBOX\"]' END "
                         u"WHERE id IN ($PH)"_s;
const QString readSQL = u"UPDATE messages SET isRead = 1 WHERE id IN ($PH)"_s;
const QString unreadSQL = u"UPDATE messages SET isRead = 0 WHERE id IN ($PH)"_s;
const QString starSQL = u"UPDATE messages SET isStarred = 1 WHERE id IN ($PH)"_s;
const QString unstarSQL = u"UPDATE messages SET isStarred = 0 WHERE id IN ($PH)"_s;

std::mutex &observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MessageBatches::StatementObserver> &observerSlot()
{
    static std::shared_ptr<MessageBatches::StatementObserver> observer;
    return observer;
}

void tellObserver(const QString &sql, qsizetype boundIDs)
{
    std::shared_ptr<MessageBatches::StatementObserver> observer;
    {
        std::lock_guard lock(observerMutex());
        observer = observerSlot();
    }
    if (observer && *observer)
        (*observer)(sql, boundIDs);
}

StatementArguments argumentsOf(const QStringList &ids)
{
    StatementArguments arguments;
    arguments.reserve(size_t(ids.size()));
    for (const QString &id : ids)
        arguments.emplace_back(id);
    return arguments;
}

QString withPlaceholders(const QString &sqlTemplate, qsizetype count)
{
    QString sql = sqlTemplate;
    sql.replace(placeholderToken, MessageBatches::placeholderList(count));
    return sql;
}

// Runs one statement over one batch and tells the test observer.
void executeBatch(DatabaseConnection &db, const QString &sqlTemplate, const QStringList &batch)
{
    const QString sql = withPlaceholders(sqlTemplate, batch.size());
    tellObserver(sql, batch.size());
    db.execute(sql, argumentsOf(batch));
}

std::vector<Row> fetchBatch(DatabaseConnection &db, const QString &sqlTemplate, const QStringList &batch)
{
    const QString sql = withPlaceholders(sqlTemplate, batch.size());
    tellObserver(sql, batch.size());
    return db.fetchAll(sql, argumentsOf(batch));
}

const QString locationQuery = u"SELECT id, folderPath, providerUID, uidValidity FROM messages WHERE id IN ($PH)"_s;
const QString oneLocationQuery = u"SELECT folderPath, providerUID, uidValidity FROM messages WHERE id = ?"_s;
const QString folderMoveSQL = u"UPDATE messages SET folderPath = ?, isInbox = ?, updatedAt = ? WHERE id = ?"_s;
const QString spamRestoreSQL = u"UPDATE messages SET folderPath = ?, isInbox = ?,\n"
                               "labels = REPLACE(labels, ?, ?)\nWHERE id = ?"_s;

ServerLocation serverLocationOfRow(const Row &row)
{
    return ServerLocation{row.optionalText(u"folderPath"_s), row.optionalText(u"providerUID"_s),
                          row.optionalInteger(u"uidValidity"_s)};
}

// Where one row is on its server, into `locations`; nothing without a row.
void recordServerLocation(DatabaseConnection &db, const QString &id, QHash<QString, ServerLocation> &locations)
{
    if (const std::optional<Row> row = db.fetchOne(oneLocationQuery, {id}))
        locations.insert(id, serverLocationOfRow(*row));
}

bool isInboxFolder(const QString &folder)
{
    return folder.compare(u"INBOX"_s, Qt::CaseInsensitive) == 0;
}

// A label as the stored JSON list spells it, quotes included.
QString storedLabelText(const QString &label)
{
    QString out;
    StoredForms::appendJSONString(out, label);
    return out;
}

// Tells the repository's observers, after the commit, which rows the
// statement changed and which columns it set.
void publishChange(MessageChanges &changes, const QSet<QString> &ids, const QString &sql)
{
    changes.publish(QStringList(ids.cbegin(), ids.cend()), MessageChanges::columnsSetBy(sql));
}

// The same for a statement that can move rows between views, with where
// each row went, read before and after it in its transaction.
void publishMoves(MessageChanges &changes, const QSet<QString> &ids, const QString &sql, QList<MessageMove> moves)
{
    changes.publish(
        MessageChange{QStringList(ids.cbegin(), ids.cend()), MessageChanges::columnsSetBy(sql), std::move(moves)});
}

// What a moving write answers, with the moves it made.
template<typename Result>
struct Moved {
    Result result;
    QList<MessageMove> moves;
};

// The fixed text of each toggle: the read of the rows and their value, then
// the inversion.
struct ToggleStatements {
    QString select;
    QString update;
};

ToggleStatements toggleStatements(ToggleColumn column)
{
    switch (column) {
    case ToggleColumn::read:
        return {u"SELECT id, isRead AS isSet FROM messages WHERE id IN ($PH)"_s,
                u"UPDATE messages SET isRead = NOT isRead WHERE id IN ($PH)"_s};
    case ToggleColumn::starred:
        return {u"SELECT id, isStarred AS isSet FROM messages WHERE id IN ($PH)"_s,
                u"UPDATE messages SET isStarred = NOT isStarred WHERE id IN ($PH)"_s};
    case ToggleColumn::pinned:
        return {u"SELECT id, isPinned AS isSet FROM messages WHERE id IN ($PH)"_s,
                u"UPDATE messages SET isPinned = NOT isPinned WHERE id IN ($PH)"_s};
    }
    Q_UNREACHABLE();
}

} // namespace

MessageBatches::Placeholders MessageBatches::sqlIn(const QSet<QString> &ids)
{
    QStringList args(ids.cbegin(), ids.cend());
    return {placeholderList(args.size()), std::move(args)};
}

QString MessageBatches::placeholderList(qsizetype count)
{
    QString list;
    list.reserve(count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            list += u", "_s;
        list += u'?';
    }
    return list;
}

QList<QStringList> MessageBatches::batches(const QSet<QString> &ids, qsizetype size)
{
    const QStringList all(ids.cbegin(), ids.cend());
    QList<QStringList> result;
    for (qsizetype start = 0; start < all.size(); start += size)
        result.append(all.mid(start, size));
    return result;
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::archive(QSet<QString> ids, AlsoWrite also)
{
    return updateCapturing(std::move(ids), archiveSQL, std::move(also));
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::trash(QSet<QString> ids, AlsoWrite also)
{
    return updateCapturing(std::move(ids), trashSQL, std::move(also));
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::unarchive(QSet<QString> ids, AlsoWrite also)
{
    return updateCapturing(std::move(ids), unarchiveSQL, std::move(also));
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::untrash(QSet<QString> ids, AlsoWrite also)
{
    return updateCapturing(std::move(ids), untrashSQL, std::move(also));
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::moveToInbox(QSet<QString> ids, AlsoWrite also)
{
    return updateCapturing(std::move(ids), inboxSQL, std::move(also));
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::setRead(QSet<QString> ids, bool read)
{
    return updateCapturing(std::move(ids), read ? readSQL : unreadSQL);
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::setStarred(QSet<QString> ids, bool starred)
{
    return updateCapturing(std::move(ids), starred ? starSQL : unstarSQL);
}

orvane::Task<MessageBatches::Snapshot> MessageBatches::markSpam(QSet<QString> ids, AlsoWrite also)
{
    return folderSnapshot(std::move(ids), spamSQL, std::move(also));
}

QHash<QString, ServerLocation> MessageBatches::serverLocations(DatabaseConnection &db, const QSet<QString> &ids)
{
    QHash<QString, ServerLocation> locations;
    for (const QStringList &batch : batches(ids, updateBatchSize))
        for (const Row &row : fetchBatch(db, locationQuery, batch))
            locations.insert(row.text(u"id"_s), serverLocationOfRow(row));
    return locations;
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::updateCapturing(QSet<QString> ids, QString sqlTemplate,
                                                                            AlsoWrite also)
{
    MessageChanges &changes = m_changes;
    if (ids.isEmpty())
        co_return {};
    const QList<QStringList> parts = batches(ids, updateBatchSize);
    // A mark that moves no row between views reads no views.
    const bool moving = ViewMembership::canMove(MessageChanges::columnsSetBy(sqlTemplate));
    Moved<QHash<QString, ServerLocation>> moved =
        co_await m_database.write([parts, sqlTemplate, moving, also](DatabaseConnection &db) {
            Moved<QHash<QString, ServerLocation>> found;
            for (const QStringList &batch : parts) {
                const QHash<QString, ViewMembership::Place> before =
                    moving ? ViewMembership::read(db, batch) : QHash<QString, ViewMembership::Place>();
                for (const Row &row : fetchBatch(db, locationQuery, batch))
                    found.result.insert(row.text(u"id"_s), serverLocationOfRow(row));
                executeBatch(db, sqlTemplate, batch);
                if (moving)
                    found.moves += ViewMembership::movesBetween(before, ViewMembership::read(db, batch));
            }
            if (also)
                also(db, found.result);
            return found;
        });
    const QList<QString> stored = moved.result.keys();
    const QSet<QString> written(stored.cbegin(), stored.cend());
    if (moving)
        publishMoves(changes, written, sqlTemplate, std::move(moved.moves));
    else
        publishChange(changes, written, sqlTemplate);
    co_return std::move(moved.result);
}

orvane::Task<MessageBatches::Toggled> MessageBatches::toggle(QSet<QString> ids, ToggleColumn column)
{
    MessageChanges &changes = m_changes;
    if (ids.isEmpty())
        co_return {};
    const QList<QStringList> parts = batches(ids, pairedBatchSize);
    const ToggleStatements statements = toggleStatements(column);
    Toggled toggled = co_await m_database.write([parts, statements](DatabaseConnection &db) {
        Toggled found;
        for (const QStringList &batch : parts) {
            for (const Row &row : fetchBatch(db, statements.select, batch)) {
                found.found.insert(row.text(u"id"_s));
                if (row.integer(u"isSet"_s) != 0)
                    found.wasSet.insert(row.text(u"id"_s));
            }
            executeBatch(db, statements.update, batch);
        }
        return found;
    });
    publishChange(changes, toggled.found, statements.update);
    co_return toggled;
}

orvane::Task<MessageBatches::Snapshot> MessageBatches::folderSnapshot(QSet<QString> ids, QString newFolderSQL,
                                                                      AlsoWrite also)
{
    MessageChanges &changes = m_changes;
    if (ids.isEmpty())
        co_return {};
    const QList<QStringList> parts = batches(ids, pairedBatchSize);
    Moved<Snapshot> taken = co_await m_database.write([parts, newFolderSQL, also](DatabaseConnection &db) {
        Moved<Snapshot> snapshot;
        for (const QStringList &batch : parts) {
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, batch);
            for (const Row &row : fetchBatch(db, locationQuery, batch)) {
                const QString id = row.text(u"id"_s);
                const ServerLocation location = serverLocationOfRow(row);
                snapshot.result.locations.insert(id, location);
                snapshot.result.previousFolders.insert(id, location.folderPath.value_or(u"INBOX"_s));
            }
            executeBatch(db, newFolderSQL, batch);
            snapshot.moves += ViewMembership::movesBetween(before, ViewMembership::read(db, batch));
        }
        if (also)
            also(db, snapshot.result.locations);
        return snapshot;
    });
    const QList<QString> stored = taken.result.locations.keys();
    publishMoves(changes, QSet<QString>(stored.cbegin(), stored.cend()), newFolderSQL, std::move(taken.moves));
    co_return std::move(taken.result);
}

void MessageBatches::setStatementObserverForTesting(StatementObserver observer)
{
    std::lock_guard lock(observerMutex());
    observerSlot() = observer ? std::make_shared<StatementObserver>(std::move(observer)) : nullptr;
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::moveToFolder(QSet<QString> ids, QString folder,
                                                                         AlsoWrite also)
{
    MessageChanges &changes = m_changes;
    Moved<QHash<QString, ServerLocation>> moved = co_await m_database.write([ids, folder, also](DatabaseConnection &db) {
        Moved<QHash<QString, ServerLocation>> done;
        const QStringList all(ids.cbegin(), ids.cend());
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, all);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QString &id : ids) {
            recordServerLocation(db, id, done.result);
            db.execute(folderMoveSQL, {folder, isInboxFolder(folder) ? 1 : 0, now, id});
        }
        done.moves = ViewMembership::movesBetween(before, ViewMembership::read(db, all));
        if (also)
            also(db, done.result);
        return done;
    });
    publishMoves(changes, ids, folderMoveSQL, std::move(moved.moves));
    co_return std::move(moved.result);
}

orvane::Task<QHash<QString, ServerLocation>> MessageBatches::restoreFolders(QMap<QString, QString> previousFolders,
                                                                          bool fromSpam, AlsoWrite also)
{
    MessageChanges &changes = m_changes;
    Moved<QHash<QString, ServerLocation>> restored =
        co_await m_database.write([previousFolders, fromSpam, also](DatabaseConnection &db) {
            Moved<QHash<QString, ServerLocation>> done;
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, previousFolders.keys());
            const QString spamLabel = storedLabelText(u"SPAM"_s);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (auto it = previousFolders.cbegin(); it != previousFolders.cend(); ++it) {
                recordServerLocation(db, it.key(), done.result);
                const int inbox = isInboxFolder(it.value()) ? 1 : 0;
                if (fromSpam)
                    db.execute(spamRestoreSQL, {it.value(), inbox, spamLabel, storedLabelText(it.value()), it.key()});
                else
                    db.execute(folderMoveSQL, {it.value(), inbox, now, it.key()});
            }
            done.moves = ViewMembership::movesBetween(before, ViewMembership::read(db, previousFolders.keys()));
            if (also)
                also(db, done.result);
            return done;
        });
    const QStringList ids = previousFolders.keys();
    publishMoves(changes, QSet<QString>(ids.cbegin(), ids.cend()), fromSpam ? spamRestoreSQL : folderMoveSQL,
                 std::move(restored.moves));
    co_return std::move(restored.result);
}

} // namespace orvane
