#include "OrvaneDomain/Repository/MessageStore.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/OutboxRows.h"
#include "OrvaneDomain/Repository/RepositoryLog.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Store/DatabaseManager.h"

#include <QJsonDocument>

#include <QJsonArray>

// A note on the shape of these operations: a database block is a lambda that
// captures copies of the arguments. GCC 12 destroys those captures twice when
// the lambda is written inside a co_await expression, so every operation
// either returns the database call's task directly or creates it in a
// statement of its own and then awaits it.

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositoryRecords::fetchOne;

const RecordTable<ListedMessage> &ListedMessage::table()
{
    static const RecordTable<ListedMessage> instance{
        u"messages"_s,
        {
            column<&ListedMessage::id>("id"),
            column<&ListedMessage::accountID>("accountID"),
            column<&ListedMessage::threadID>("threadID"),
            column<&ListedMessage::fromAddress>("fromAddress"),
            column<&ListedMessage::fromName>("fromName"),
            column<&ListedMessage::subject>("subject"),
            column<&ListedMessage::snippet>("snippet"),
            column<&ListedMessage::hasBody>("hasBody"),
            column<&ListedMessage::date>("date"),
            column<&ListedMessage::isRead>("isRead"),
            column<&ListedMessage::isStarred>("isStarred"),
            column<&ListedMessage::isTrashed>("isTrashed"),
            column<&ListedMessage::isArchived>("isArchived"),
            column<&ListedMessage::isPinned>("isPinned"),
            column<&ListedMessage::isDone>("isDone"),
            column<&ListedMessage::flagColor>("flagColor"),
            column<&ListedMessage::priorityScore>("priorityScore"),
            column<&ListedMessage::bundleID>("bundleID"),
            column<&ListedMessage::snoozedUntil>("snoozedUntil"),
            column<&ListedMessage::screenerStatus>("screenerStatus"),
            column<&ListedMessage::labels>("labels"),
            column<&ListedMessage::hasAttachments>("hasAttachments"),
            column<&ListedMessage::attachmentCount>("attachmentCount"),
            column<&ListedMessage::isMuted>("isMuted"),
        },
    };
    return instance;
}

const QString &ListedMessage::selectColumns()
{
    // Whether a body is stored comes from the columns' types alone, so the
    // bodies' text (and their overflow pages' contents) is never copied out.
    static const QString columns = [] {
        QStringList names;
        for (const auto &c : table().columns) {
            names.append(c.name == "hasBody"_L1 ? u"(messages.bodyText IS NOT NULL OR messages.bodyHTML IS NOT NULL) "
                                                   "AS hasBody"_s
                                                 : u"messages."_s + c.name);
        }
        return names.join(u", "_s);
    }();
    return columns;
}

ListedMessage ListedMessage::of(const Message &message)
{
    return ListedMessage{
        .id = message.id,
        .accountID = message.accountID,
        .threadID = message.threadID,
        .fromAddress = message.fromAddress,
        .fromName = message.fromName,
        .subject = message.subject,
        .snippet = message.snippet,
        .hasBody = message.bodyText.has_value() || message.bodyHTML.has_value(),
        .date = message.date,
        .isRead = message.isRead,
        .isStarred = message.isStarred,
        .isTrashed = message.isTrashed,
        .isArchived = message.isArchived,
        .isPinned = message.isPinned,
        .isDone = message.isDone,
        .flagColor = message.flagColor,
        .priorityScore = message.priorityScore,
        .bundleID = message.bundleID,
        .snoozedUntil = message.snoozedUntil,
        .screenerStatus = message.screenerStatus,
        .labels = message.labels,
        .hasAttachments = message.hasAttachments,
        .attachmentCount = message.attachmentCount,
        .isMuted = message.isMuted,
    };
}

orvane::Task<std::optional<Message>> MessageStore::fetchMessage(QString id)
{
    return m_database.read([id](DatabaseConnection &db) {
        return fetchOne<Message>(db, u"SELECT * FROM messages WHERE id = ?"_s, {id});
    });
}

orvane::Task<QList<ListedMessage>> MessageStore::fetchListedMessages(QStringList ids)
{
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    return m_database.read([list](DatabaseConnection &db) {
        return fetchAll<ListedMessage>(db,
                                       u"SELECT "_s + ListedMessage::selectColumns()
                                           + u" FROM messages WHERE messages.id IN (SELECT value FROM json_each(?))"_s,
                                       {list});
    });
}

orvane::Task<QSet<QString>> MessageStore::fetchFolderPaths(QString accountID)
{
    return m_database.read([accountID](DatabaseConnection &db) {
        QSet<QString> paths{u"INBOX"_s};
        db.forEachRow(u"SELECT DISTINCT folderPath FROM messages WHERE accountID = ? AND folderPath IS NOT NULL "
                      u"AND folderPath <> '' AND providerUID IS NOT NULL"_s,
                      {accountID}, [&paths](const Row &row) { paths.insert(row.text(u"folderPath"_s)); });
        return paths;
    });
}

orvane::Task<QList<Message>> MessageStore::fetchMessages(QString folder, std::optional<QString> accountID,
                                                             int limit, int offset)
{
    return m_database.read([=](DatabaseConnection &db) {
        MessageRequest request;
        QString order = u"date DESC"_s;
        if (folder == "ALL_INBOXES"_L1) {
            request.add(u"isInbox = 1"_s);
            request.add(u"isDone = 0"_s);
            request.add(u"NOT ("_s + RepositorySql::labelCondition(u"labels"_s) + u')',
                        RepositorySql::labelPattern(u"SET_ASIDE"_s));
            request.add(u"isTrashed = 0"_s);
            request.add(u"isArchived = 0"_s);
            request.add(u"isDraft = 0"_s);
            request.add(u"(snoozedUntil IS NULL OR snoozedUntil <= ?)"_s, RecordClock::now());
        } else if (folder == "ALL_SENT"_L1) {
            request.add(RepositorySql::labelCondition(u"labels"_s), RepositorySql::labelPattern(u"SENT"_s));
        } else if (folder == "ALL_DRAFTS"_L1) {
            request.add(u"(isDraft = 1 OR "_s + RepositorySql::labelCondition(u"labels"_s)
                            + u" OR folderPath = 'drafts' COLLATE NOCASE"
                              u" OR folderPath = '[gmail]/drafts' COLLATE NOCASE)"_s,
                        RepositorySql::labelPattern(u"DRAFT"_s));
        } else if (folder == "ALL_TRASH"_L1) {
            request.add(u"(isTrashed = 1 OR "_s + RepositorySql::labelCondition(u"labels"_s) + u')',
                        RepositorySql::labelPattern(u"TRASH"_s));
        } else if (folder == "ALL_MAIL"_L1) {
            // Every row, trashed ones included.
        } else if (folder == "ALL_PINNED"_L1) {
            request.add(u"isPinned = 1"_s);
        } else if (folder == "ALL_SNOOZED"_L1) {
            request.add(u"snoozedUntil IS NOT NULL"_s);
            request.add(u"snoozedUntil > ?"_s, RecordClock::now());
            order = u"snoozedUntil ASC"_s;
        } else if (folder == "ALL_SET_ASIDE"_L1) {
            request.add(RepositorySql::labelCondition(u"labels"_s), RepositorySql::labelPattern(u"SET_ASIDE"_s));
        } else if (folder == "ALL_OUTBOX"_L1) {
            request.add(u"outboxStatus IS NOT NULL"_s);
            request.add(u"outboxStatus != 'sent'"_s);
        } else {
            request.add(RepositorySql::labelCondition(u"labels"_s), RepositorySql::labelPattern(folder));
        }
        if (accountID)
            request.add(u"accountID = ?"_s, *accountID);
        StatementArguments arguments = request.arguments;
        arguments.push_back(limit);
        arguments.push_back(offset);
        return fetchAll<Message>(db,
                                 u"SELECT * FROM messages "_s + request.whereClause() + u" ORDER BY "_s + order
                                     + u" LIMIT ? OFFSET ?"_s,
                                 arguments);
    });
}

orvane::Task<std::optional<Message>> MessageStore::fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                               QString sender)
{
    return m_database.read([=](DatabaseConnection &db) -> std::optional<Message> {
        if (!providerUID.isEmpty()) {
            // A UID is only unique within one folder of one account: narrow by
            // what else the request names and prefer the newest.
            MessageRequest request;
            request.add(u"providerUID = ?"_s, providerUID);
            if (!subject.isEmpty())
                request.add(u"subject = ?"_s, subject);
            if (!sender.isEmpty())
                request.add(u"fromAddress = ?"_s, sender);
            if (auto message = fetchOne<Message>(db,
                                                 u"SELECT * FROM messages "_s + request.whereClause()
                                                     + u" ORDER BY date DESC LIMIT 1"_s,
                                                 request.arguments))
                return message;
        }
        if (subject.isEmpty())
            return std::nullopt;
        MessageRequest request;
        request.add(u"subject = ?"_s, subject);
        if (!sender.isEmpty())
            request.add(u"fromAddress = ?"_s, sender);
        return fetchOne<Message>(db,
                                 u"SELECT * FROM messages "_s + request.whereClause()
                                     + u" ORDER BY date DESC LIMIT 1"_s,
                                 request.arguments);
    });
}

orvane::Task<bool> MessageStore::remoteImagesLoaded(QString messageID)
{
    try {
        auto task = m_database.read([messageID](DatabaseConnection &db) {
            const auto value = db.fetchValue(u"SELECT remoteImagesLoaded FROM messages WHERE id = ?"_s, {messageID});
            return value && value->boolean().value_or(false);
        });
        co_return co_await std::move(task);
    } catch (...) {
        // The answer stays "not loaded", which only asks the user again; the
        // failure itself must not pass for that answer unseen.
        qCWarning(lcRepository).noquote() << u"Could not read whether remote images are loaded for message %1: %2"_s.arg(
            privateValue(messageID), repositoryFailure(std::current_exception()));
        co_return false;
    }
}

orvane::Task<> MessageStore::setRemoteImagesLoaded(QString id)
{
    return m_database.write([id](DatabaseConnection &db) {
        db.execute(u"UPDATE messages SET remoteImagesLoaded = 1, updatedAt = ? WHERE id = ?"_s,
                   {RecordClock::now(), id});
    });
}

orvane::Task<QHash<QString, QString>> MessageStore::fetchRecipientNames(QString messageID)
{
    return m_database.read([messageID](DatabaseConnection &db) { return OutboxRows::recipientNames(db, messageID); });
}

orvane::Task<QList<MessageStore::AttachmentInfo>> MessageStore::fetchAttachments(QString messageID)
{
    return m_database.read([messageID](DatabaseConnection &db) {
        QList<AttachmentInfo> attachments;
        for (const Row &row :
             db.fetchAll(u"SELECT id, filename, mimeType, size, localPath, downloadState, contentID, isInline, "
                         "remotePartID, transferEncoding\nFROM attachments WHERE messageID = ? ORDER BY filename"_s,
                         {messageID})) {
            attachments.append(AttachmentInfo{
                row.text(u"id"_s),
                row.text(u"filename"_s),
                row.text(u"mimeType"_s),
                row.integer(u"size"_s),
                row.optionalText(u"localPath"_s),
                row.text(u"downloadState"_s),
                row.optionalText(u"contentID"_s),
                row.boolean(u"isInline"_s),
                row.optionalText(u"remotePartID"_s),
                row.optionalText(u"transferEncoding"_s),
            });
        }
        return attachments;
    });
}

// --- Folder paths ---------------------------------------------------------

namespace {

QSet<QString> accountSet(const QList<Account> &accounts)
{
    QSet<QString> ids;
    for (const Account &account : accounts)
        ids.insert(account.id);
    return ids;
}

} // namespace

orvane::Task<QList<Message>> MessageStore::fetchMessagesForFolderPath(ViewSelection selection, QList<Account> accounts,
                                                                          int limit)
{
    const QSet<QString> ids = accountSet(accounts);
    auto task = m_database.read([=](DatabaseConnection &db) {
        const auto request = FolderPathQuery::messageQuery(selection, ids, RecordClock::now());
        if (!request)
            return QList<Message>();
        StatementArguments arguments = request->arguments;
        arguments.push_back(limit);
        return fetchAll<Message>(db, FolderPathQuery::pageStatement(selection, *request), arguments);
    });
    co_return co_await std::move(task);
}

orvane::Task<MessageListPage> MessageStore::fetchMessagesForFolderPathPage(ViewSelection selection,
                                                                          QList<Account> accounts,
                                                                          int limit,
                                                                          std::optional<MessageListCursor> after,
                                                                          bool prioritySendersFirst)
{
    const QSet<QString> ids = accountSet(accounts);
    auto task = m_database.read([=](DatabaseConnection &db) {
        MessageListPage page;
        const auto request = FolderPathQuery::messageQuery(selection, ids, RecordClock::now());
        if (!request || limit <= 0)
            return page;
        const bool snoozed = FolderPathQuery::isSnoozedView(selection);
        const QString key = snoozed ? u"snoozedUntil"_s : request->dateColumn();
        const QString id = request->idColumn();
        const QString beyond = snoozed ? u" > "_s : u" < "_s;
        const QString direction = snoozed ? u" ASC"_s : u" DESC"_s;
        const QString priority =
            u"orvane_fold_address(fromAddress) IN (SELECT orvane_fold_address(email) FROM priority_senders)"_s;

        // With priority first the order has two runs, read one after the
        // other, so each is a plain walk of the date order rather than one
        // sort of the whole mailbox per page.
        QList<std::optional<bool>> runs;
        // Without any priority sender the first run is empty: skip its walk.
        if (prioritySendersFirst && db.fetchInteger(u"SELECT COUNT(*) FROM priority_senders"_s).value_or(0) > 0)
            runs = {true, false};
        else
            runs = {std::nullopt};
        for (const std::optional<bool> run : runs) {
            const bool inPriority = run.value_or(false);
            if (after && run && after->prioritySender != inPriority && inPriority)
                continue; // the cursor is past this run already
            MessageRequest part = *request;
            if (run)
                part.add(inPriority ? priority : u"NOT ("_s + priority + u')');
            if (after && (!run || after->prioritySender == inPriority)) {
                // The first condition lets the key's index bound the walk.
                part.add(key + (snoozed ? u" >= ?"_s : u" <= ?"_s), after->key);
                part.add(u"("_s + key + beyond + u"? OR "_s + id + beyond + u"?)"_s, after->key);
                part.arguments.push_back(after->id);
            }
            StatementArguments arguments = part.arguments;
            arguments.push_back(limit - int(page.messages.size()));
            const QList<ListedMessage> rows = fetchAll<ListedMessage>(
                db,
                u"SELECT "_s + ListedMessage::selectColumns() + u" FROM "_s + part.pageSource() + u' ' + part.whereClause() + u" ORDER BY "_s
                    + key + direction + u", "_s + id + direction + u" LIMIT ?"_s,
                arguments);
            if (!rows.isEmpty()) {
                const ListedMessage &last = rows.last();
                page.end = MessageListCursor{inPriority, snoozed ? last.snoozedUntil.value_or(QDateTime()) : last.date,
                                             last.id};
            }
            page.messages.append(rows);
            if (page.messages.size() >= limit)
                break;
        }
        return page;
    });
    co_return co_await std::move(task);
}

orvane::Task<QList<ListedMessage>> MessageStore::fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                                  QStringList ids)
{
    const QSet<QString> accountIDs = accountSet(accounts);
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    auto task = m_database.read([=](DatabaseConnection &db) {
        std::optional<MessageRequest> request = FolderPathQuery::messageQuery(selection, accountIDs, RecordClock::now());
        if (!request || ids.isEmpty())
            return QList<ListedMessage>();
        if (request->folderEntries) {
            // The folder's entries are read from their own small rows; only
            // the messages they keep are looked up.
            request->add(request->idColumn() + u" IN (SELECT value FROM json_each(?))"_s, list);
            return fetchAll<ListedMessage>(db, u"SELECT "_s + ListedMessage::selectColumns() + u" FROM "_s
                                                   + request->pageSource() + u' ' + request->whereClause(),
                                           request->arguments);
        }
        // The rows by their key, one lookup each (CROSS JOIN keeps the ids
        // outermost). The planner, which has no statistics, would otherwise
        // walk the view's index and read every message of the view, bodies'
        // overflow pages included, for a handful of rows: a sync storing
        // page after page asked for that walk at each page.
        StatementArguments arguments{list};
        arguments.insert(arguments.end(), request->arguments.begin(), request->arguments.end());
        return fetchAll<ListedMessage>(db,
                                       u"SELECT "_s + ListedMessage::selectColumns()
                                           + u" FROM (SELECT DISTINCT value FROM json_each(?)) AS listed "
                                             "CROSS JOIN messages ON messages.id = listed.value "_s
                                           + request->whereClause(),
                                       arguments);
    });
    co_return co_await std::move(task);
}

orvane::Task<qint64> MessageStore::countMessagesForFolderPath(ViewSelection selection, QList<Account> accounts)
{
    const QSet<QString> ids = accountSet(accounts);
    return m_database.read([=](DatabaseConnection &db) -> qint64 {
        const auto request = FolderPathQuery::messageQuery(selection, ids, RecordClock::now());
        if (!request)
            return 0;
        const FolderPathQuery::CountStatement count = FolderPathQuery::countStatement(*request);
        return db.fetchInteger(count.sql, count.arguments).value_or(0);
    });
}

orvane::Task<QList<Message>> MessageStore::fetchSnoozedMessages(int limit)
{
    return m_database.read([limit](DatabaseConnection &db) {
        return fetchAll<Message>(db,
                                 u"SELECT * FROM messages WHERE snoozedUntil IS NOT NULL AND snoozedUntil > ? "
                                 "ORDER BY snoozedUntil ASC LIMIT ?"_s,
                                 {RecordClock::now(), limit});
    });
}

orvane::Task<qint64> MessageStore::fetchSnoozedCount()
{
    return m_database.read([](DatabaseConnection &db) -> qint64 {
        return db
            .fetchInteger(u"SELECT COUNT(*) FROM messages WHERE snoozedUntil IS NOT NULL AND snoozedUntil > ?"_s,
                          {RecordClock::now()})
            .value_or(0);
    });
}

// --- Bundles ---------------------------------------------------------------

orvane::Task<QList<Message>> MessageStore::fetchBundleMessages(QString bundleID, int limit)
{
    return m_database.read([=](DatabaseConnection &db) {
        return fetchAll<Message>(db,
                                 u"SELECT * FROM messages WHERE bundleID = ? AND isTrashed = 0 "
                                 "ORDER BY date DESC LIMIT ?"_s,
                                 {bundleID, limit});
    });
}

orvane::Task<QHash<QString, qint64>> MessageStore::fetchBundleMessageCounts()
{
    return m_database.read([](DatabaseConnection &db) {
        QHash<QString, qint64> counts;
        for (const Row &row : db.fetchAll(u"SELECT bundleID, COUNT(*) AS count\nFROM messages INDEXED BY idx_messages_bundle_counts\n"
                                          "WHERE bundleID IS NOT NULL AND isTrashed = 0\nGROUP BY bundleID"_s)) {
            const auto bundle = row.optionalText(u"bundleID"_s);
            const auto count = row.optionalInteger(u"count"_s);
            if (bundle && count)
                counts.insert(*bundle, *count);
        }
        return counts;
    });
}

orvane::Task<QHash<QString, QDateTime>> MessageStore::fetchBundleLastReceived()
{
    return m_database.read([](DatabaseConnection &db) {
        QHash<QString, QDateTime> dates;
        for (const Row &row : db.fetchAll(u"SELECT bundleID, MAX(date) AS lastDate\nFROM messages INDEXED BY idx_messages_bundle_counts\n"
                                          "WHERE bundleID IS NOT NULL AND isTrashed = 0\nGROUP BY bundleID"_s)) {
            const auto bundle = row.optionalText(u"bundleID"_s);
            const auto date = row.optionalDate(u"lastDate"_s);
            if (bundle && date)
                dates.insert(*bundle, *date);
        }
        return dates;
    });
}

} // namespace orvane
