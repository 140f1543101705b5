#include "OrvaneDomain/Repository/MessageSearch.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositorySql::labelCondition;
using RepositorySql::labelPattern;

namespace {

const QString kFullTextBase = u"SELECT messages.* FROM messages\n"
                              "JOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                              "WHERE messages_fts MATCH ?"_s;

// The label an advanced-search folder name stands for.
QString folderLabel(const QString &folderFilter)
{
    static const QHash<QString, QString> labels = {
        {u"inbox"_s, u"INBOX"_s}, {u"sent"_s, u"SENT"_s},   {u"trash"_s, u"TRASH"_s},
        {u"drafts"_s, u"DRAFT"_s}, {u"spam"_s, u"SPAM"_s}, {u"archive"_s, u"ARCHIVE"_s},
    };
    return labels.value(folderFilter.toLower(), folderFilter);
}

// One page of the full-text matches that pass `filters`, best rank first and,
// among equal ranks, newest first.
//
// Joining every match to its message before sorting reads one message row
// per match, which for a common word is most of the cost. Instead: rank the
// matches in the full-text index alone, then look at the messages in rank
// order, a batch at a time, only as far as the page reaches (and past it
// while ranks tie with the page's last), and fetch whole rows for the page.
QList<Message> rankedSearch(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters, int limit,
                            int offset)
{
    if (limit < 0 || offset < 0) {
        // SQLite reads a negative LIMIT as none: the plain statement says it.
        QString sql = kFullTextBase;
        for (const QString &condition : filters.conditions)
            sql += u" AND "_s + condition;
        StatementArguments arguments{pattern};
        arguments.insert(arguments.end(), filters.arguments.begin(), filters.arguments.end());
        arguments.push_back(limit);
        arguments.push_back(offset);
        return fetchAll<Message>(db, sql + u" ORDER BY rank, messages.date DESC LIMIT ? OFFSET ?"_s, arguments);
    }
    const qint64 needed = qint64(limit) + offset;
    if (limit == 0)
        return {};

    struct Candidate {
        qint64 rowid;
        double rank;
    };
    std::vector<Candidate> candidates;
    // FTS5's own "ORDER BY rank" is slower than sorting the pairs here; the
    // order of equal ranks is settled by date below anyway.
    db.forEachRow(u"SELECT rowid, rank FROM messages_fts WHERE messages_fts MATCH ?"_s, {pattern},
                  [&](const Row &row) {
                      candidates.push_back({row.at(0).integer().value_or(0), row.at(1).real().value_or(0)});
                  });
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.rank < b.rank; });

    struct Accepted {
        qint64 rowid;
        double rank;
        QString date; // stored form: text order is time order
    };
    std::vector<Accepted> accepted;
    constexpr size_t kBatch = 256;
    const QString batchFilter = filters.conditions.isEmpty()
        ? QString()
        : u" AND "_s + filters.conditions.join(u" AND "_s);
    for (size_t start = 0; start < candidates.size(); start += kBatch) {
        if (qint64(accepted.size()) >= needed && candidates[start].rank > accepted[size_t(needed - 1)].rank)
            break;
        const size_t end = std::min(candidates.size(), start + kBatch);
        StatementArguments arguments;
        for (size_t i = start; i < end; ++i)
            arguments.push_back(candidates[i].rowid);
        arguments.insert(arguments.end(), filters.arguments.begin(), filters.arguments.end());
        QHash<qint64, QString> dates;
        db.forEachRow(u"SELECT messages.rowid, messages.date FROM messages WHERE messages.rowid IN ("_s
                          + placeholders(int(end - start)) + u')' + batchFilter,
                      arguments, [&](const Row &row) {
                          dates.insert(row.at(0).integer().value_or(0), row.at(1).text().value_or(QString()));
                      });
        for (size_t i = start; i < end; ++i) {
            const auto it = dates.constFind(candidates[i].rowid);
            if (it != dates.constEnd())
                accepted.push_back({candidates[i].rowid, candidates[i].rank, *it});
        }
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const Accepted &a, const Accepted &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.date > b.date;
    });
    if (qint64(accepted.size()) <= offset)
        return {};
    const auto first = accepted.begin() + offset;
    const auto last = qint64(accepted.size()) > needed ? accepted.begin() + needed : accepted.end();
    StatementArguments pageIDs;
    for (auto it = first; it != last; ++it)
        pageIDs.push_back(it->rowid);
    QHash<qint64, Message> byRowid;
    db.forEachRow(u"SELECT rowid AS __rowid, * FROM messages WHERE rowid IN ("_s + placeholders(int(pageIDs.size()))
                      + u')',
                  pageIDs, [&](const Row &row) {
                      byRowid.insert(row.find(u"__rowid"_s)->integer().value_or(0), Message::table().decode(row));
                  });
    QList<Message> page;
    for (auto it = first; it != last; ++it)
        page.append(byRowid.value(it->rowid));
    return page;
}

} // namespace

orvane::Task<QList<Message>> MessageSearch::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folder,
                                                         std::optional<bool> hasAttachments,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    const auto pattern = RepositorySql::ftsPrefixPattern(query);
    if (!pattern)
        co_return QList<Message>();
    MessageRequest filters;
    if (accountID)
        filters.add(u"messages.accountID = ?"_s, *accountID);
    if (folder) {
        if (folder->compare("INBOX"_L1, Qt::CaseInsensitive) == 0)
            filters.add(u"messages.isInbox = 1"_s);
        else
            filters.add(labelCondition(u"messages.labels"_s), labelPattern(*folder));
    }
    if (hasAttachments.value_or(false))
        filters.add(u"messages.hasAttachments = 1"_s);
    if (dateFrom)
        filters.add(u"messages.date >= ?"_s, *dateFrom);
    if (dateTo)
        filters.add(u"messages.date <= ?"_s, *dateTo);
    auto task = m_database.read([pattern = *pattern, filters, limit, offset](DatabaseConnection &db) {
        return rankedSearch(db, pattern, filters, limit, offset);
    });
    co_return co_await std::move(task);
}

orvane::Task<QList<Message>> MessageSearch::searchFTS(QString query, std::optional<QString> accountID,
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
    MessageRequest filters;
    filters.add(u"messages.isTrashed = 0"_s);
    if (restrictToFolder && folderPath)
        filters.add(u"messages.folderPath = ?"_s, *folderPath);
    if (accountID)
        filters.add(u"messages.accountID = ?"_s, *accountID);
    if (dateFrom)
        filters.add(u"messages.date >= ?"_s, *dateFrom);
    if (dateTo)
        filters.add(u"messages.date <= ?"_s, *dateTo);
    if (hasAttachments)
        filters.add(u"messages.hasAttachments = 1"_s);
    if (label && !label->isEmpty())
        filters.add(labelCondition(u"messages.labels"_s), labelPattern(*label));
    auto task = m_database.read([pattern = *pattern, filters, limit, offset](DatabaseConnection &db) {
        return rankedSearch(db, pattern, filters, limit, offset);
    });
    co_return co_await std::move(task);
}

orvane::Task<QuickSearchResult> MessageSearch::quickSearch(QString query, int limit)
{
    const QString pattern = RepositorySql::containsPattern(query);
    const QString escape = RepositorySql::likeEscapeClause();
    QuickSearchResult result;
    auto messagesTask = m_database.read([=](DatabaseConnection &db) {
        QList<SearchHit> hits;
        for (const Row &row : db.fetchAll(u"SELECT id, accountID, subject, fromAddress, fromName, snippet, date, isRead\n"
                                          "FROM messages\n"
                                          "WHERE subject LIKE ?"_s
                                              + escape + u" OR fromAddress LIKE ?"_s + escape
                                              + u" OR snippet LIKE ?"_s + escape + u"\nORDER BY date DESC LIMIT ?"_s,
                                          {pattern, pattern, pattern, limit})) {
            hits.append(SearchHit{row.text(u"id"_s), row.text(u"accountID"_s), row.optionalText(u"subject"_s),
                                  row.text(u"fromAddress"_s), row.optionalText(u"fromName"_s),
                                  row.optionalText(u"snippet"_s), row.date(u"date"_s), row.boolean(u"isRead"_s)});
        }
        return hits;
    });
    result.messages = co_await std::move(messagesTask);
    auto contactsTask = m_database.read([=](DatabaseConnection &db) {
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

orvane::Task<QList<Message>> MessageSearch::advancedSearch(
    QString ftsQuery, std::optional<QString> fromFilter, std::optional<QString> toFilter, bool hasAttachments,
    std::optional<bool> isUnread, std::optional<bool> isStarred, std::optional<bool> isPinned,
    std::optional<QString> labelFilter, std::optional<QDateTime> beforeDate, std::optional<QDateTime> afterDate,
    std::optional<QString> folderFilter, std::optional<QString> accountID, int limit)
{
    // A full-text query without a single word (punctuation, blanks) adds no
    // full-text condition; the other filters still apply.
    const auto pattern = RepositorySql::ftsPrefixPattern(ftsQuery);
    return m_database.read([=](DatabaseConnection &db) {
        const QString escape = RepositorySql::likeEscapeClause();
        QString sql;
        StatementArguments arguments;
        if (pattern) {
            sql = u"SELECT messages.*\nFROM messages\nJOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                  "WHERE messages_fts MATCH ?"_s;
            arguments.push_back(*pattern);
        } else {
            sql = u"SELECT messages.* FROM messages WHERE 1=1"_s;
        }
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
        if (folderFilter && !folderFilter->isEmpty()) {
            const QString label = folderLabel(*folderFilter);
            if (label.compare("INBOX"_L1, Qt::CaseInsensitive) == 0) {
                sql += u" AND messages.isInbox = 1"_s;
            } else {
                sql += u" AND "_s + labelCondition(u"messages.labels"_s);
                arguments.push_back(labelPattern(label));
            }
        }
        if (!folderFilter || folderFilter->toLower() != "trash"_L1)
            sql += u" AND messages.isTrashed = 0"_s;
        if (accountID) {
            sql += u" AND messages.accountID = ?"_s;
            arguments.push_back(*accountID);
        }
        sql += u" ORDER BY messages.date DESC LIMIT ?"_s;
        arguments.push_back(limit);
        return fetchAll<Message>(db, sql, arguments);
    });
}

} // namespace orvane
