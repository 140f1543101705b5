#include "OrvaneDomain/Repository/MessageStateStore.h"

#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneDomain/Repository/ViewMembership.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/StoredForms.h"

namespace orvane {

using namespace Qt::StringLiterals;

using RepositorySql::containsInbox;
using RepositorySql::isInboxName;

orvane::Task<> MessageStateStore::updateOne(QString sql, StatementArguments leading, QString id, AlsoWrite also)
{
    const QStringList columns = MessageChanges::columnsSetBy(sql);
    co_await writeOne(id, columns, [sql, leading, id, also](DatabaseConnection &db) {
        const QHash<QString, ServerLocation> before =
            also ? MessageBatches::serverLocations(db, {id}) : QHash<QString, ServerLocation>();
        StatementArguments arguments = leading;
        arguments.push_back(RecordClock::now());
        arguments.push_back(id);
        db.execute(sql, arguments);
        if (also)
            also(db, before);
    });
}

orvane::Task<> MessageStateStore::writeOne(QString id, QStringList columns,
                                           std::function<void(DatabaseConnection &)> change)
{
    MessageChanges &changes = m_changes;
    // A change that can move the row between views says where it went.
    const bool moving = ViewMembership::canMove(columns);
    std::optional<QList<MessageMove>> moves = co_await m_database.write(
        [id, moving, change](DatabaseConnection &db) -> std::optional<QList<MessageMove>> {
            if (!moving) {
                change(db);
                return std::nullopt;
            }
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {id});
            change(db);
            return ViewMembership::movesBetween(before, ViewMembership::read(db, {id}));
        });
    changes.publish(MessageChange{{id}, std::move(columns), std::move(moves)});
}

orvane::Task<> MessageStateStore::markRead(QString id)
{
    return updateOne(u"UPDATE messages SET isRead = 1, updatedAt = ? WHERE id = ?"_s, {}, id);
}

orvane::Task<> MessageStateStore::toggleRead(QString id)
{
    return updateOne(u"UPDATE messages SET isRead = NOT isRead, updatedAt = ? WHERE id = ?"_s, {}, id);
}

orvane::Task<> MessageStateStore::setStarred(QString id, bool starred)
{
    const StatementArguments leading{starred};
    return updateOne(u"UPDATE messages SET isStarred = ?, updatedAt = ? WHERE id = ?"_s, leading, id);
}

orvane::Task<> MessageStateStore::togglePinned(QString id)
{
    return updateOne(u"UPDATE messages SET isPinned = NOT isPinned, updatedAt = ? WHERE id = ?"_s, {}, id);
}

orvane::Task<> MessageStateStore::snooze(QString id, QDateTime until)
{
    const StatementArguments leading{until};
    return updateOne(u"UPDATE messages SET snoozedUntil = ?, updatedAt = ? WHERE id = ?"_s, leading, id);
}

orvane::Task<> MessageStateStore::trash(QString id, AlsoWrite also)
{
    return updateOne(u"UPDATE messages SET isTrashed = 1, updatedAt = ? WHERE id = ?"_s, {}, id, std::move(also));
}

orvane::Task<> MessageStateStore::archive(QString id, AlsoWrite also)
{
    return updateOne(u"UPDATE messages SET isArchived = 1, updatedAt = ? WHERE id = ?"_s, {}, id, std::move(also));
}

orvane::Task<> MessageStateStore::markSpam(QString id)
{
    return updateOne(u"UPDATE messages SET folderPath = 'SPAM', updatedAt = ? WHERE id = ?"_s, {}, id);
}

orvane::Task<> MessageStateStore::setFlag(QString id, std::optional<FlagColor> flag)
{
    const DatabaseValue value = flag ? DatabaseValue(toString(*flag)) : DatabaseValue();
    const StatementArguments leading{value};
    return updateOne(u"UPDATE messages SET flagColor = ?, updatedAt = ? WHERE id = ?"_s, leading, id);
}

orvane::Task<> MessageStateStore::markDone(QString id, bool done)
{
    const StatementArguments leading{done, done};
    return updateOne(u"UPDATE messages SET isDone = ?, isInbox = CASE WHEN ? THEN 0 ELSE isInbox END, "
                       "updatedAt = ? WHERE id = ?"_s, leading, id);
}

orvane::Task<> MessageStateStore::moveToFolder(QString id, QString folder, AlsoWrite also)
{
    const StatementArguments leading{folder, isInboxName(folder)};
    return updateOne(u"UPDATE messages SET folderPath = ?, isInbox = ?, updatedAt = ? WHERE id = ?"_s, leading, id,
                     std::move(also));
}

orvane::Task<> MessageStateStore::bulkMoveToFolder(QStringList ids, QString folder, AlsoWrite also)
{
    MessageChanges &changes = m_changes;
    if (ids.isEmpty())
        co_return;
    const bool inbox = isInboxName(folder);
    const QDateTime now = RecordClock::now();
    // One transaction for every chunk: a failure moves nothing, so the local
    // state never ends half moved while the caller mirrors the whole move.
    auto task = m_database.write([=](DatabaseConnection &db) {
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
        const QHash<QString, ServerLocation> places = also
            ? MessageBatches::serverLocations(db, QSet<QString>(ids.cbegin(), ids.cend()))
            : QHash<QString, ServerLocation>();
        for (const QStringList &chunk : chunkedIdentifiers(ids)) {
            StatementArguments arguments{folder, inbox, now};
            arguments.insert(arguments.end(), chunk.begin(), chunk.end());
            db.execute(u"UPDATE messages SET folderPath = ?, isInbox = ?, updatedAt = ? WHERE id IN ("_s
                           + placeholders(int(chunk.size())) + u')',
                       arguments);
        }
        if (also)
            also(db, places);
        return ViewMembership::movesBetween(before, ViewMembership::read(db, ids));
    });
    QList<MessageMove> moves = co_await std::move(task);
    changes.publish(
        MessageChange{ids, {u"folderPath"_s, u"isInbox"_s, u"updatedAt"_s}, std::move(moves)});
}

orvane::Task<> MessageStateStore::updateLabels(QString id, QStringList labels)
{
    const StatementArguments leading{StoredForms::encodeTextList(labels), containsInbox(labels)};
    return updateOne(u"UPDATE messages SET labels = ?, isInbox = ?, updatedAt = ? WHERE id = ?"_s, leading, id);
}

orvane::Task<> MessageStateStore::removeLabel(QString id, QString label)
{
    return writeOne(id, {u"labels"_s, u"updatedAt"_s}, [id, label](DatabaseConnection &db) {
        auto message = RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        if (!message)
            return;
        message->labels.removeAll(label);
        message->updatedAt = RecordClock::now();
        records::update(db, *message);
    });
}

orvane::Task<int> MessageStateStore::applyScreenerDecision(QString sender, QString queueWord, QString messageStatus,
                                                          bool block, QDateTime now)
{
    MessageChanges &changes = m_changes;
    const auto [count, change] = co_await m_database.write([=](DatabaseConnection &db) {
        QStringList ids;
        db.forEachRow(u"SELECT id FROM messages WHERE orvane_fold_address(fromAddress) = ? "
                      u"AND screenerStatus = 'pending'"_s,
                      {sender}, [&ids](const Row &row) { ids.append(row.text(u"id"_s)); });
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
        db.execute(u"UPDATE screener_queue SET decision = ?, decidedAt = ? "
                   u"WHERE orvane_fold_address(senderEmail) = ?"_s,
                   {queueWord, now, sender});
        const QString sql = block ? u"UPDATE messages\nSET screenerStatus = ?, folderPath = 'SPAM', updatedAt = ?\n"
                                    u"WHERE orvane_fold_address(fromAddress) = ? AND screenerStatus = 'pending'"_s
                                  : u"UPDATE messages\nSET screenerStatus = ?, updatedAt = ?\n"
                                    u"WHERE orvane_fold_address(fromAddress) = ? AND screenerStatus = 'pending'"_s;
        db.execute(sql, {messageStatus, now, sender});
        const int changed = db.changes();
        return std::pair{changed, MessageChange{ids, MessageChanges::columnsSetBy(sql),
                                                ViewMembership::movesBetween(before, ViewMembership::read(db, ids))}};
    });
    changes.publish(change);
    co_return count;
}

orvane::Task<> MessageStateStore::recordTrackingOpen(QString trackingID, QDateTime at)
{
    MessageChanges &changes = m_changes;
    const QStringList ids = co_await m_database.write([trackingID, at](DatabaseConnection &db) {
        QStringList opened;
        db.forEachRow(u"SELECT id FROM messages WHERE trackingPixelID = ?"_s, {trackingID},
                      [&opened](const Row &row) { opened.append(row.text(u"id"_s)); });
        // One statement: fetches that arrive together each count once, and
        // the first open's time is never overwritten.
        db.execute(u"UPDATE messages SET openedAt = COALESCE(openedAt, ?), openCount = openCount + 1, "
                   u"updatedAt = ? WHERE trackingPixelID = ?"_s,
                   {DatabaseValue(at), DatabaseValue(at), DatabaseValue(trackingID)});
        return opened;
    });
    changes.publish(ids, {u"openedAt"_s, u"openCount"_s, u"updatedAt"_s});
}

orvane::Task<> MessageStateStore::addLabel(QString id, QString label)
{
    return writeOne(id, {u"labels"_s, u"updatedAt"_s}, [id, label](DatabaseConnection &db) {
        auto message = RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        if (!message || message->labels.contains(label))
            return;
        message->labels.append(label);
        message->updatedAt = RecordClock::now();
        records::update(db, *message);
    });
}

orvane::Task<> MessageStateStore::setAside(QString id)
{
    // Read, change and write in one transaction, so a change another writer
    // makes to the same message cannot be overwritten by a stale copy.
    return writeOne(id, {u"labels"_s, u"isInbox"_s, u"updatedAt"_s}, [id](DatabaseConnection &db) {
        auto message = RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        if (!message)
            return;
        if (!message->labels.contains(u"SET_ASIDE"_s))
            message->labels.append(u"SET_ASIDE"_s);
        message->labels.removeIf(isInboxName);
        message->isInbox = false;
        message->updatedAt = RecordClock::now();
        records::update(db, *message);
    });
}

orvane::Task<> MessageStateStore::returnSetAsideToInbox(QString id)
{
    const QStringList columns{u"labels"_s, u"isInbox"_s, u"isArchived"_s, u"isTrashed"_s, u"updatedAt"_s};
    return writeOne(id, columns, [id](DatabaseConnection &db) {
        auto message = RepositoryRecords::fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
        if (!message)
            return;
        message->labels.removeIf(
            [](const QString &label) { return label.compare("SET_ASIDE"_L1, Qt::CaseInsensitive) == 0; });
        if (!containsInbox(message->labels))
            message->labels.append(u"INBOX"_s);
        message->isInbox = true;
        message->isArchived = false;
        message->isTrashed = false;
        message->updatedAt = RecordClock::now();
        records::update(db, *message);
    });
}

orvane::Task<> MessageStateStore::markSpamWithLabelRewrite(QString id, AlsoWrite also)
{
    return writeOne(id, {u"folderPath"_s, u"isInbox"_s, u"labels"_s}, [id, also](DatabaseConnection &db) {
        const QHash<QString, ServerLocation> before =
            also ? MessageBatches::serverLocations(db, {id}) : QHash<QString, ServerLocation>();
        db.execute(u"UPDATE messages SET folderPath = 'SPAM', isInbox = 0,\n"
                   "labels = REPLACE(labels, '\"INBOX\"', '\"SPAM\"')\n"
                   "WHERE id = ?"_s,
                   {id});
        if (also)
            also(db, before);
    });
}

orvane::Task<> MessageStateStore::muteThread(QString threadID)
{
    return m_database.write([threadID](DatabaseConnection &db) {
        db.execute(u"INSERT OR IGNORE INTO muted_threads (threadID, mutedAt) VALUES (?, ?)"_s,
                   {threadID, RecordClock::now()});
        db.execute(u"UPDATE messages SET isMuted = 1, updatedAt = ? WHERE threadID = ?"_s,
                   {RecordClock::now(), threadID});
    });
}

orvane::Task<> MessageStateStore::unmuteThread(QString threadID)
{
    return m_database.write([threadID](DatabaseConnection &db) {
        db.execute(u"DELETE FROM muted_threads WHERE threadID = ?"_s, {threadID});
        db.execute(u"UPDATE messages SET isMuted = 0, updatedAt = ? WHERE threadID = ?"_s,
                   {RecordClock::now(), threadID});
    });
}

namespace {

// Runs one part of the arrival marks under a savepoint of its own; answers
// the failure's sentence when the part was rolled back.
std::optional<QString> arrivalPart(DatabaseConnection &db, const std::function<void()> &part)
{
    try {
        Transaction savepoint(db);
        part();
        savepoint.commit();
    } catch (...) {
        return errorDescription(std::current_exception());
    }
    return std::nullopt;
}

} // namespace

orvane::Task<MessageStateStore::ArrivalOutcome> MessageStateStore::applyArrivalMarks(ArrivalMarks marks)
{
    MessageChanges &changes = m_changes;
    // What had work, for the sentences of a transaction that failed whole.
    ArrivalOutcome whole;
    const auto had = [&](bool work, std::optional<QString> &sentence) {
        if (work)
            sentence = QString();
    };
    had(!marks.trashed.isEmpty(), whole.trashed);
    had(!marks.muted.isEmpty(), whole.muted);
    had(bool(marks.spamScores), whole.spamScores);
    had(!marks.priorityScores.isEmpty(), whole.priorityScores);
    had(!marks.bundles.isEmpty(), whole.bundles);
    // What each part writes, to tell once the transaction committed.
    const auto idsOf = [](const auto &pairs) {
        QStringList ids;
        for (const auto &pair : pairs)
            ids.append(pair.first);
        return ids;
    };
    const QStringList trashed = marks.trashed, muted = marks.muted;
    const QStringList prioritised = idsOf(marks.priorityScores), bundled = idsOf(marks.bundles);
    auto spamScored = std::make_shared<QStringList>();
    ArrivalOutcome written;
    try {
        written = co_await m_database.write([marks = std::move(marks), spamScored](DatabaseConnection &db) {
            ArrivalOutcome outcome;
            if (!marks.trashed.isEmpty())
                outcome.trashed = arrivalPart(db, [&] {
                    for (const QString &id : marks.trashed)
                        db.execute(u"UPDATE messages SET isTrashed = 1 WHERE id = ?"_s, {id});
                });
            if (!marks.muted.isEmpty())
                outcome.muted = arrivalPart(db, [&] {
                    for (const QString &id : marks.muted)
                        db.execute(u"UPDATE messages SET isMuted = 1, isRead = 1 WHERE id = ?"_s, {id});
                });
            if (marks.spamScores)
                outcome.spamScores = arrivalPart(db, [&] {
                    spamScored->clear();
                    for (const auto &[id, score] : marks.spamScores()) {
                        db.execute(u"UPDATE messages SET spamScore = ? WHERE id = ?"_s, {score, id});
                        spamScored->append(id);
                    }
                });
            if (!marks.priorityScores.isEmpty())
                outcome.priorityScores = arrivalPart(db, [&] {
                    for (const auto &[id, score] : marks.priorityScores)
                        db.execute(u"UPDATE messages SET priorityScore = ? WHERE id = ?"_s, {score, id});
                });
            if (!marks.bundles.isEmpty())
                outcome.bundles = arrivalPart(db, [&] {
                    for (const auto &[id, bundle] : marks.bundles)
                        db.execute(u"UPDATE messages SET bundleID = ? WHERE id = ?"_s, {bundle, id});
                });
            return outcome;
        });
    } catch (...) {
        const QString failure = errorDescription(std::current_exception());
        for (std::optional<QString> *sentence :
             {&whole.trashed, &whole.muted, &whole.spamScores, &whole.priorityScores, &whole.bundles})
            if (*sentence)
                *sentence = failure;
        co_return whole;
    }
    if (!written.trashed)
        changes.publish(trashed, {u"isTrashed"_s});
    if (!written.muted)
        changes.publish(muted, {u"isMuted"_s, u"isRead"_s});
    if (!written.spamScores)
        changes.publish(*spamScored, {u"spamScore"_s});
    if (!written.priorityScores)
        changes.publish(prioritised, {u"priorityScore"_s});
    if (!written.bundles)
        changes.publish(bundled, {u"bundleID"_s});
    co_return written;
}

orvane::Task<> MessageStateStore::markRemoteImagesLoaded(QString id)
{
    MessageChanges &changes = m_changes;
    co_await m_database.write([id](DatabaseConnection &db) {
        db.execute(u"UPDATE messages SET remoteImagesLoaded = 1 WHERE id = ?"_s, {id});
    });
    changes.publish({id}, {u"remoteImagesLoaded"_s});
}

orvane::Task<> MessageStateStore::setRuleMark(QString id, RuleMark mark, DatabaseValue value, QDateTime at)
{
    MessageChanges &changes = m_changes;
    QString sql;
    switch (mark) {
    case RuleMark::bundle:
        sql = u"UPDATE messages SET bundleID = ?, updatedAt = ? WHERE id = ?"_s;
        break;
    case RuleMark::priorityScore:
        sql = u"UPDATE messages SET priorityScore = ?, updatedAt = ? WHERE id = ?"_s;
        break;
    case RuleMark::flagColor:
        sql = u"UPDATE messages SET flagColor = ?, updatedAt = ? WHERE id = ?"_s;
        break;
    }
    co_await m_database.write([sql, value, at, id](DatabaseConnection &db) { db.execute(sql, {value, at, id}); });
    changes.publish({id}, MessageChanges::columnsSetBy(sql));
}

orvane::Task<QSet<QString>> MessageStateStore::claimForPipeline(QStringList ids, int taken)
{
    return m_database.write([ids, taken](DatabaseConnection &db) {
        QSet<QString> before;
        for (const QString &id : ids) {
            const std::optional<Row> row = db.fetchOne(u"SELECT pipelineState FROM messages WHERE id = ?"_s, {id});
            if (!row || row->optionalInteger(u"pipelineState"_s) == taken) {
                before.insert(id);
                continue;
            }
            db.execute(u"UPDATE messages SET pipelineState = ? WHERE id = ?"_s, {taken, id});
        }
        return before;
    });
}

orvane::Task<> MessageStateStore::markWaitingForPipeline(QStringList ids, bool firstSync)
{
    return m_database.write([ids, firstSync](DatabaseConnection &db) {
        for (const QString &id : ids)
            db.execute(u"UPDATE messages SET pipelineState = ? WHERE id = ? AND pipelineState IS NULL"_s,
                       {firstSync ? 3 : 1, id});
    });
}

orvane::Task<std::vector<Message>> MessageStateStore::waitingForPipeline(QString accountID, int limit, bool firstSync)
{
    return m_database.read([accountID, limit, firstSync](DatabaseConnection &db) {
        // Each state written out, so each look goes through its own
        // partial index.
        return records::fetchSQL<Message>(
            db,
            firstSync ? u"SELECT * FROM messages WHERE accountID = ? AND pipelineState = 3 ORDER BY date LIMIT ?"_s
                      : u"SELECT * FROM messages WHERE accountID = ? AND pipelineState = 1 ORDER BY date LIMIT ?"_s,
            {accountID, limit});
    });
}

orvane::Task<qint64> MessageStateStore::holdForScreener(QList<ScreenerHold> held, QString accountID, QString queuedAt)
{
    return m_database.write([held, accountID, queuedAt](DatabaseConnection &db) {
        qint64 holds = 0;
        for (const ScreenerHold &message : held) {
            // The screener looked its senders up before this write; one the
            // user approved since is no longer held. Its mail would otherwise
            // wait behind a queue that asks for no decision any more.
            const qint64 approved = db.fetchInteger(u"SELECT COUNT(*) FROM screener_queue\nWHERE "
                                                    "orvane_fold_address(senderEmail) = ? AND decision = 'approved'"_s,
                                                    {message.sender})
                                        .value_or(0);
            if (approved > 0)
                continue;
            // Sees the rows inserted earlier in this transaction.
            const qint64 queued = db.fetchInteger(u"SELECT COUNT(*) FROM screener_queue\nWHERE "
                                                  "orvane_fold_address(senderEmail) = ? AND accountID = ?"_s,
                                                  {message.sender, accountID})
                                      .value_or(0);
            if (queued == 0)
                db.execute(u"INSERT INTO screener_queue (id, senderEmail, senderName, accountID, "
                           "firstMessageID, receivedAt, decision)\nVALUES (?, ?, ?, ?, ?, ?, 'pending')"_s,
                           {newRecordID(), message.sender, message.name, accountID, message.id, queuedAt});
            db.execute(u"UPDATE messages SET screenerStatus = 'pending' WHERE id = ?"_s, {message.id});
            ++holds;
        }
        return holds;
    });
}

orvane::Task<QSet<QString>> MessageStateStore::decideScreenedSender(QString sender, QString status,
                                                                    QString decidedAt, bool collectHeld)
{
    MessageChanges &changes = m_changes;
    // The rows whose mark changes, to tell once the decision committed.
    auto decided = std::make_shared<QStringList>();
    QSet<QString> heldRows = co_await m_database.write([sender, status, decidedAt, collectHeld,
                                                        decided](DatabaseConnection &db) {
        // `sender` comes folded; the stored addresses are folded as they are
        // read, whatever case they were written in.
        db.execute(u"UPDATE screener_queue SET decision = ?, decidedAt = ? "
                   u"WHERE orvane_fold_address(senderEmail) = ?"_s,
                   {status, decidedAt, sender});
        QSet<QString> held;
        for (const Row &row : db.fetchAll(u"SELECT id, isTrashed FROM messages "
                                          "WHERE screenerStatus = 'pending' AND orvane_fold_address(fromAddress) = ?"_s,
                                          {sender})) {
            const QString id = row.text(u"id"_s);
            decided->append(id);
            if (collectHeld && row.integer(u"isTrashed"_s) == 0)
                held.insert(id);
        }
        for (const QStringList &slice : chunkedIdentifiers(*decided)) {
            StatementArguments arguments{status};
            arguments.insert(arguments.end(), slice.cbegin(), slice.cend());
            db.execute(u"UPDATE messages SET screenerStatus = ? WHERE id IN ("_s + placeholders(int(slice.size())) +
                           u')',
                       arguments);
        }
        return held;
    });
    changes.publish(*decided, {u"screenerStatus"_s});
    co_return heldRows;
}

orvane::Task<> MessageStateStore::renameFolderRows(QString accountID, QString from, QString to, QString delimiter)
{
    MessageChanges &changes = m_changes;
    auto [ids, moves] = co_await m_database.write([accountID, from, to, delimiter](DatabaseConnection &db) {
        // The rows of the folder and of the folders under it.
        QStringList moved;
        db.forEachRow(u"SELECT id FROM messages WHERE accountID = ? AND (folderPath = ? OR "
                      u"substr(folderPath, 1, ?) = ?)"_s,
                      {accountID, from, qint64(from.size() + delimiter.size()), from + delimiter},
                      [&](const Row &row) { moved.append(row.text(u"id"_s)); });
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, moved);
        SyncStore::renameFolderTree(db, accountID, from, to, delimiter);
        QList<MessageMove> between = ViewMembership::movesBetween(before, ViewMembership::read(db, moved));
        return std::pair(moved, between);
    });
    if (!ids.isEmpty())
        changes.publish(MessageChange{ids, ViewMembership::placingColumns(), std::move(moves)});
}

orvane::Task<QStringList> MessageStateStore::deleteFolderRows(QString accountID, QString folderPath,
                                                              std::optional<QString> label, QSet<QString> serverPaths)
{
    MessageChanges &changes = m_changes;
    auto task = m_database.write([accountID, folderPath, label, serverPaths](DatabaseConnection &db) {
        // The folder's rows in any case of its path, but for a namesake the
        // server lists beside it (IMAP names other than INBOX are case
        // sensitive). SQL's LOWER folds only A to Z, so the account's paths
        // are compared here: a capital beyond them would otherwise leave the
        // emptied folder's rows behind.
        const QString wanted = folderPath.toLower();
        QStringList paths;
        db.forEachRow(u"SELECT DISTINCT folderPath FROM messages WHERE accountID = ? AND folderPath IS NOT NULL"_s,
                      {accountID}, [&](const Row &row) {
                          const QString path = row.text(u"folderPath"_s);
                          if (path == folderPath || (path.toLower() == wanted && !serverPaths.contains(path)))
                              paths.append(path);
                      });
        QString sql = u"SELECT id FROM messages WHERE accountID = ? AND isDraft = 0 AND ("_s +
                      (paths.isEmpty() ? u"0"_s : u"folderPath IN ("_s + placeholders(int(paths.size())) + u')');
        StatementArguments arguments{accountID};
        arguments.insert(arguments.end(), paths.cbegin(), paths.cend());
        if (label) {
            sql += u" OR labels LIKE ?"_s;
            arguments.push_back(u"%\""_s + *label + u"\"%"_s);
        }
        sql += u')';
        QStringList found;
        for (const Row &row : db.fetchAll(sql, arguments))
            found.append(row.text(u"id"_s));
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, found);
        // A message the server still holds in another folder loses only its
        // copy here; its row stays for the other folder, whose sync would
        // never bring it back.
        const QHash<QString, FolderCopies::TakenCopy> kept =
            FolderCopies::takeIn(db, QSet<QString>(found.cbegin(), found.cend()), folderPath);
        QStringList removed = found;
        removed.removeIf([&](const QString &id) { return kept.contains(id); });
        // The other rows go from every view that listed them.
        for (const QStringList &slice : chunkedIdentifiers(removed)) {
            StatementArguments sliceArguments(slice.cbegin(), slice.cend());
            db.execute(u"DELETE FROM messages WHERE id IN ("_s + placeholders(int(slice.size())) + u')', sliceArguments);
        }
        return std::tuple(found, removed, ViewMembership::movesBetween(before, ViewMembership::read(db, found)));
    });
    auto [found, removed, moves] = co_await std::move(task);
    if (!found.isEmpty())
        changes.publish(MessageChange{found, ViewMembership::placingColumns(), std::move(moves)});
    co_return removed;
}

orvane::Task<QHash<QString, qint64>> MessageStateStore::fetchFlagCounts()
{
    return m_database.read([](DatabaseConnection &db) {
        QHash<QString, qint64> counts;
        for (const Row &row : db.fetchAll(u"SELECT flagColor, COUNT(*) as cnt\nFROM messages\n"
                                          "WHERE flagColor IS NOT NULL AND isTrashed = 0\nGROUP BY flagColor"_s))
            counts.insert(row.text(u"flagColor"_s), row.integer(u"cnt"_s));
        return counts;
    });
}

orvane::Task<qint64> MessageStateStore::moveExpiredMessagesToTrash(std::optional<QDateTime> now)
{
    const QDateTime cutoff = now.value_or(RecordClock::now());
    return m_database.write([cutoff](DatabaseConnection &db) -> qint64 {
        db.execute(u"UPDATE messages\n"
                   "SET isTrashed = 1,\nfolderPath = 'Trash',\noutboxStatus = NULL,\nupdatedAt = ?\n"
                   "WHERE COALESCE(expiresAt, expirationDate) IS NOT NULL\n"
                   "AND COALESCE(expiresAt, expirationDate) <= ?\n"
                   "AND isTrashed = 0\n"
                   "AND (outboxStatus IS NULL\n"
                   "OR outboxStatus NOT IN ('pending', 'scheduled', 'sending', 'delivering', 'failed'))"_s,
                   {cutoff, cutoff});
        return db.changes();
    });
}


orvane::Task<> MessageStateStore::snoozeAndMarkRead(QString id, QDateTime until)
{
    const StatementArguments leading{until};
    return updateOne(u"UPDATE messages SET snoozedUntil = ?, isRead = 1, updatedAt = ? WHERE id = ?"_s, leading, id);
}

} // namespace orvane
