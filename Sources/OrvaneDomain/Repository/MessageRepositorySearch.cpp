/*
 * Builds and runs the mail searches of MessageRepository: ranked full-text search with filters, a
 * quick substring lookup of messages and senders, and a filter search that works with or without
 * text. Outside the quick lookup, a statement grows piece by piece: a filter that is set appends
 * its SQL condition and, if that has a placeholder, pushes the value in the same step.
 * Placeholders are positional, so text and arguments must grow in the same order, paging values
 * last. The reads run through DatabaseManager in closures that hold copies of the parameters.
 */
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositorySql::labelCondition;
using RepositorySql::labelPattern;

namespace {

// The MATCH placeholder is the first in the statement, so the pattern has to be the first
// argument. The text ends inside the WHERE clause, which lets every later filter simply append "
// AND ...".
const QString kFullTextBase = u"SELECT messages.* FROM messages\n"
                              "JOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                              "WHERE messages_fts MATCH ?"_s;

// The label an advanced-search folder name stands for.
QString folderLabel(const QString &folderFilter)
{
    // Keys are lower case because the lookup lowers its input. Note that "drafts" maps to the
    // singular "DRAFT".
    static const QHash<QString, QString> labels = {
        {u"inbox"_s, u"INBOX"_s}, {u"sent"_s, u"SENT"_s},   {u"trash"_s, u"TRASH"_s},
        {u"drafts"_s, u"DRAFT"_s}, {u"spam"_s, u"SPAM"_s}, {u"archive"_s, u"ARCHIVE"_s},
    };
    // A name outside the table is returned with its own spelling, so it serves as a label itself:
    // "Sent" gives "SENT", while "Receipts" stays "Receipts".
    return labels.value(folderFilter.toLower(), folderFilter);
}

} // namespace

// This overload takes the folder as a label and puts no condition on isTrashed, so trashed
// messages can be among the results; the overload below excludes them.
QCoro::Task<QList<Message>> MessageRepository::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folder,
                                                         std::optional<bool> hasAttachments,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    const auto pattern = RepositorySql::ftsPrefixPattern(query);
    // Without a pattern the search ends here with an empty list, and no read is started.
    if (!pattern)
        co_return QList<Message>();
    auto task = DatabaseManager::shared().read([=](DatabaseConnection &db) {
        QString sql = kFullTextBase;
        StatementArguments arguments{*pattern};
        if (accountID) {
            sql += u" AND messages.accountID = ?"_s;
            arguments.push_back(*accountID);
        }
        // The inbox is recognised in any letter case and read from the isInbox flag, which takes
        // no argument. Any other folder is matched against the labels column and needs its pattern
        // pushed for the placeholder in the label condition.
        if (folder) {
            if (folder->compare("INBOX"_L1, Qt::CaseInsensitive) == 0) {
                sql += u" AND messages.isInbox = 1"_s;
            } else {
                sql += u" AND "_s + labelCondition(u"messages.labels"_s);
                arguments.push_back(labelPattern(*folder));
            }
        }
        // False means the same as unset: it adds no condition and does not select messages without
        // attachments.
        if (hasAttachments.value_or(false))
            sql += u" AND messages.hasAttachments = 1"_s;
        // Both date bounds are inclusive, and either may be given alone to leave the other end
        // open.
        if (dateFrom) {
            sql += u" AND messages.date >= ?"_s;
            arguments.push_back(*dateFrom);
        }
        if (dateTo) {
            sql += u" AND messages.date <= ?"_s;
            arguments.push_back(*dateTo);
        }
        // FTS5 gives better matches a smaller rank, so ascending order puts the best first and the
        // date only settles equal ranks. With limit 50 and offset 100 the caller gets matches 101
        // to 150.
        sql += u" ORDER BY rank, messages.date DESC LIMIT ? OFFSET ?"_s;
        arguments.push_back(limit);
        arguments.push_back(offset);
        return fetchAll<Message>(db, sql, arguments);
    });
    co_return co_await std::move(task);
}

// Here the folder is compared as an exact folderPath rather than as a label, and the label is a
// separate filter. Whatever the filters, trashed messages stay out.
QCoro::Task<QList<Message>> MessageRepository::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folderPath, bool restrictToFolder,
                                                         bool hasAttachments, std::optional<QString> label,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    // Text without a single word matches nothing; handing FTS5 an empty query
    // would only fail with a syntax error.
    const auto pattern = RepositorySql::ftsPrefixPattern(query);
    if (!pattern)
        co_return QList<Message>();
    auto task = DatabaseManager::shared().read([=](DatabaseConnection &db) {
        QString sql = kFullTextBase + u"\nAND messages.isTrashed = 0"_s;
        StatementArguments arguments{*pattern};
        // Both parts are needed: a path without the flag, or the flag without a path, searches all
        // folders.
        if (restrictToFolder && folderPath) {
            sql += u" AND messages.folderPath = ?"_s;
            arguments.push_back(*folderPath);
        }
        if (accountID) {
            sql += u" AND messages.accountID = ?"_s;
            arguments.push_back(*accountID);
        }
        if (dateFrom) {
            sql += u" AND messages.date >= ?"_s;
            arguments.push_back(*dateFrom);
        }
        if (dateTo) {
            sql += u" AND messages.date <= ?"_s;
            arguments.push_back(*dateTo);
        }
        if (hasAttachments)
            sql += u" AND messages.hasAttachments = 1"_s;
        // An empty label counts as no filter, so it never reaches the label pattern.
        if (label && !label->isEmpty()) {
            sql += u" AND "_s + labelCondition(u"messages.labels"_s);
            arguments.push_back(labelPattern(*label));
        }
        sql += u" ORDER BY rank, messages.date DESC LIMIT ? OFFSET ?"_s;
        arguments.push_back(limit);
        arguments.push_back(offset);
        return fetchAll<Message>(db, sql, arguments);
    });
    co_return co_await std::move(task);
}

QCoro::Task<QuickSearchResult> MessageRepository::quickSearch(QString query, int limit)
{
    // The query is matched as a substring through LIKE, not through the full-text index. The
    // escape clause has to follow each LIKE, since SQLite applies it to that one operator only.
    const QString pattern = RepositorySql::containsPattern(query);
    const QString escape = RepositorySql::likeEscapeClause();
    QuickSearchResult result;
    auto messagesTask = DatabaseManager::shared().read([=](DatabaseConnection &db) {
        QList<SearchHit> hits;
        // One pattern is bound three times, once for each column compared; a hit in any of them is
        // enough. Trashed messages are not filtered out.
        for (const Row &row : db.fetchAll(u"SELECT id, accountID, subject, fromAddress, fromName, snippet, date, isRead\n"
                                          "FROM messages\n"
                                          "WHERE subject LIKE ?"_s
                                              + escape + u" OR fromAddress LIKE ?"_s + escape
                                              + u" OR snippet LIKE ?"_s + escape + u"\nORDER BY date DESC LIMIT ?"_s,
                                          {pattern, pattern, pattern, limit})) {
            // Subject, sender name and snippet are read as optional, so a NULL in them stays
            // distinct from empty text.
            hits.append(SearchHit{row.text(u"id"_s), row.text(u"accountID"_s), row.optionalText(u"subject"_s),
                                  row.text(u"fromAddress"_s), row.optionalText(u"fromName"_s),
                                  row.optionalText(u"snippet"_s), row.date(u"date"_s), row.boolean(u"isRead"_s)});
        }
        return hits;
    });
    // The contacts read is created only after this one has finished, so the two lists come from
    // separate reads, one after the other.
    result.messages = co_await std::move(messagesTask);
    // Contacts are the distinct pairs of address and name found on messages, so one address used
    // with two names yields two hits. Their number is capped at 15, whatever limit the caller
    // passed for messages.
    auto contactsTask = DatabaseManager::shared().read([=](DatabaseConnection &db) {
        QList<ContactHit> hits;
        for (const Row &row : db.fetchAll(u"SELECT DISTINCT fromAddress, fromName FROM messages\n"
                                          "WHERE fromAddress LIKE ?"_s
                                              + escape + u" OR fromName LIKE ?"_s + escape
                                              + u"\nORDER BY date DESC LIMIT ?"_s,
                                          {pattern, pattern, 15}))
            hits.append(ContactHit{row.text(u"fromAddress"_s), row.optionalText(u"fromName"_s)});
        return hits;
    });
    result.contacts = co_await std::move(contactsTask);
    co_return result;
}

QCoro::Task<QList<Message>> MessageRepository::advancedSearch(
    QString ftsQuery, std::optional<QString> fromFilter, std::optional<QString> toFilter, bool hasAttachments,
    std::optional<bool> isUnread, std::optional<bool> isStarred, std::optional<bool> isPinned,
    std::optional<QString> labelFilter, std::optional<QDateTime> beforeDate, std::optional<QDateTime> afterDate,
    std::optional<QString> folderFilter, std::optional<QString> accountID, int limit)
{
    // A full-text query without a single word (punctuation, blanks) adds no
    // full-text condition; the other filters still apply.
    const auto pattern = RepositorySql::ftsPrefixPattern(ftsQuery);
    // This method is no coroutine itself: it hands the caller the task of the read. The closure
    // therefore has to own copies of the pattern and filters, as the parameters are gone once the
    // method returns.
    return DatabaseManager::shared().read([=](DatabaseConnection &db) {
        const QString escape = RepositorySql::likeEscapeClause();
        QString sql;
        StatementArguments arguments;
        if (pattern) {
            sql = u"SELECT messages.*\nFROM messages\nJOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                  "WHERE messages_fts MATCH ?"_s;
            arguments.push_back(*pattern);
        } else {
            // The always-true condition gives the filters below a WHERE clause to extend, so they
            // can start with AND in both branches.
            sql = u"SELECT messages.* FROM messages WHERE 1=1"_s;
        }
        // The parentheses keep the OR inside this one filter; without them a match on the name
        // would bypass the conditions joined before it. The pattern is pushed twice, once per
        // column.
        if (fromFilter && !fromFilter->isEmpty()) {
            sql += u" AND (messages.fromAddress LIKE ?"_s + escape + u" OR messages.fromName LIKE ?"_s + escape
                + u')';
            arguments.push_back(RepositorySql::containsPattern(*fromFilter));
            arguments.push_back(RepositorySql::containsPattern(*fromFilter));
        }
        if (toFilter && !toFilter->isEmpty()) {
            sql += u" AND messages.toAddresses LIKE ?"_s + escape;
            arguments.push_back(RepositorySql::containsPattern(*toFilter));
        }
        if (hasAttachments)
            sql += u" AND messages.hasAttachments = 1"_s;
        // Three states: true asks for isRead = 0, false for isRead = 1, and unset leaves read and
        // unread messages alike. The starred and pinned filters below differ, as false there adds
        // nothing.
        if (isUnread) {
            sql += u" AND messages.isRead = ?"_s;
            arguments.push_back(*isUnread ? 0 : 1);
        }
        if (isStarred.value_or(false))
            sql += u" AND messages.isStarred = 1"_s;
        if (isPinned.value_or(false))
            sql += u" AND messages.isPinned = 1"_s;
        if (labelFilter && !labelFilter->isEmpty()) {
            sql += u" AND "_s + labelCondition(u"messages.labels"_s);
            arguments.push_back(labelPattern(*labelFilter));
        }
        if (beforeDate) {
            sql += u" AND messages.date <= ?"_s;
            arguments.push_back(*beforeDate);
        }
        if (afterDate) {
            sql += u" AND messages.date >= ?"_s;
            arguments.push_back(*afterDate);
        }
        // The name is turned into a label first, so "Sent" searches for "SENT". A result of
        // "INBOX" in any letter case uses the flag instead of the labels.
        if (folderFilter && !folderFilter->isEmpty()) {
            const QString label = folderLabel(*folderFilter);
            if (label.compare("INBOX"_L1, Qt::CaseInsensitive) == 0) {
                sql += u" AND messages.isInbox = 1"_s;
            } else {
                sql += u" AND "_s + labelCondition(u"messages.labels"_s);
                arguments.push_back(labelPattern(label));
            }
        }
        // Trashed messages are left out unless the folder asked for is the trash, in any letter
        // case. No folder, or an empty one, also leaves them out.
        if (!folderFilter || folderFilter->toLower() != "trash"_L1)
            sql += u" AND messages.isTrashed = 0"_s;
        if (accountID) {
            sql += u" AND messages.accountID = ?"_s;
            arguments.push_back(*accountID);
        }
        // Date alone orders the result: rank exists only when the full-text table is joined, which
        // the branch without a pattern does not do.
        sql += u" ORDER BY messages.date DESC LIMIT ?"_s;
        arguments.push_back(limit);
        return fetchAll<Message>(db, sql, arguments);
    });
}

} // namespace orvane
