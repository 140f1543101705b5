#include "OrvaneDomain/Repository/MessageSearch.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/FullTextRanking.h"

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositorySql::labelCondition;
using RepositorySql::labelPattern;

namespace {

const QString kFullTextBase = u"SELECT messages.* FROM messages\n"
                              "JOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                              "WHERE messages_fts MATCH ?"_s;

// Both quick-search statements read the index that holds every column they
// test or return, newest first: the table itself, bodies and all, would be
// read and decrypted row by row for a word that matches little.
const QString kQuickSearchSource = u"messages INDEXED BY \"idx_messages_quick_search\""_s;

// The label an advanced-search folder name stands for.
QString folderLabel(const QString &folderFilter)
{
    static const QHash<QString, QString> labels = {
        {u"inbox"_s, u"INBOX"_s}, {u"sent"_s, u"SENT"_s},   {u"trash"_s, u"TRASH"_s},
        {u"drafts"_s, u"DRAFT"_s}, {u"spam"_s, u"SPAM"_s}, {u"archive"_s, u"ARCHIVE"_s},
    };
    return labels.value(folderFilter.toLower(), folderFilter);
}

// The full-text query for `terms` (RepositorySql::searchTerms()): each a
// prefix term "term*", except that a term no other word of the index begins
// with is asked for as the word itself. Both find the same rows with the same
// instances, so the same ranks; but for a prefix FTS5 first merges the entries
// of every word it covers into a list of its own, which for a common word
// costs more than the rest of the search. Terms with characters beyond ASCII
// keep the prefix form: the index holds them folded and without diacritics.
QString fullTextPattern(DatabaseConnection &db, const QStringList &terms)
{
    QStringList parts;
    for (const QString &term : terms) {
        const bool ascii = std::all_of(term.begin(), term.end(), [](QChar c) { return c.unicode() < 0x80; });
        bool extended = true;
        if (ascii) {
            // Words that begin with the term and go on: at least the term
            // and one more character, and below the term with its last
            // character raised by one.
            QString above = term;
            above.back() = QChar(above.back().unicode() + 1);
            Statement longer = db.cachedStatement(
                u"SELECT 1 FROM messages_fts_terms WHERE term >= ? AND term < ? LIMIT 1"_s);
            longer.bind({term + QChar(1), above});
            extended = longer.step();
        }
        parts.append(extended ? term + u'*' : term);
    }
    return parts.join(u' ');
}

// Candidates are read in rank order this many at a time, both to sort them
// and to look their messages up; the first batch only as many as the page
// needs and a quarter more (at least kFirstBatch), since each candidate
// looked up is a row read, most often from a page not yet in the cache.
constexpr size_t kBatch = 256;
constexpr size_t kFirstBatch = 64;

using Candidate = RankedMatch;

// Sorts `candidates` by rank only as far as it is read: a first window, then
// windows twice as large, each chosen from the rest with nth_element, so a
// page near the top never pays for sorting every match.
class RankOrder {
public:
    explicit RankOrder(std::vector<Candidate> &candidates) : m_candidates(candidates) {}

    // Makes the first `count` candidates (or all of them) the best, in order.
    void sortUpTo(size_t count)
    {
        count = std::min(m_candidates.size(), std::max(count, 2 * m_sorted));
        if (count <= m_sorted)
            return;
        const auto byRank = [](const Candidate &a, const Candidate &b) { return a.rank < b.rank; };
        const auto from = m_candidates.begin() + qsizetype(m_sorted);
        const auto to = m_candidates.begin() + qsizetype(count);
        if (to != m_candidates.end())
            std::nth_element(from, to, m_candidates.end(), byRank);
        std::sort(from, to, byRank);
        m_sorted = count;
    }

private:
    std::vector<Candidate> &m_candidates;
    size_t m_sorted = 0;
};

// The messages of `rowids`, in that order, read in chunks of at most 900
// identifiers.
QList<Message> messagesByRowid(DatabaseConnection &db, const std::vector<qint64> &rowids)
{
    QHash<qint64, Message> byRowid;
    byRowid.reserve(qsizetype(rowids.size()));
    for (size_t start = 0; start < rowids.size(); start += size_t(kMaximumBoundIdentifiers)) {
        const size_t end = std::min(rowids.size(), start + size_t(kMaximumBoundIdentifiers));
        const StatementArguments chunk(rowids.begin() + qsizetype(start), rowids.begin() + qsizetype(end));
        db.forEachRow(u"SELECT rowid AS __rowid, * FROM messages WHERE rowid IN ("_s
                          + placeholders(int(end - start)) + u')',
                      chunk, [&](const Row &row) {
                          byRowid.insert(row.find(u"__rowid"_s)->integer().value_or(0),
                                         Message::table().decode(row));
                      });
    }
    QList<Message> messages;
    messages.reserve(qsizetype(rowids.size()));
    for (qint64 rowid : rowids)
        messages.append(byRowid.value(rowid));
    return messages;
}

// One page of the full-text matches that pass `filters`, best rank first and,
// among equal ranks, newest first.
//
// Joining every match to its message before sorting reads one message row
// per match, which for a common word is most of the cost. Instead: rank the
// matches in the full-text index alone, then look at the messages in rank
// order, a batch at a time, only as far as the page reaches (and past it
// while ranks tie with the page's last), and fetch whole rows for the page.
std::vector<qint64> rankedPage(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters,
                               int limit, int offset);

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
    return messagesByRowid(db, rankedPage(db, pattern, filters, limit, offset));
}

// The row ids of rankedSearch's page, for a limit and an offset of zero or
// more.
std::vector<qint64> rankedPage(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters,
                               int limit, int offset)
{
    const qint64 needed = qint64(limit) + offset;
    if (limit <= 0)
        return {};

    // Every match with its rank, exactly as FTS5's own rank has it.
    std::vector<Candidate> &candidates = rankFullTextMatches(db, u"messages_fts"_s, pattern);
    RankOrder order(candidates);

    struct Accepted {
        qint64 rowid;
        double rank;
        QString date; // stored form: text order is time order
    };
    std::vector<Accepted> accepted;
    const QString batchFilter = filters.conditions.isEmpty()
        ? QString()
        : u" AND "_s + filters.conditions.join(u" AND "_s);
    const size_t firstBatch = std::min(kBatch, std::max(kFirstBatch, size_t(needed + needed / 4)));
    for (size_t start = 0, batch = firstBatch; start < candidates.size(); start += batch, batch = kBatch) {
        const size_t end = std::min(candidates.size(), start + batch);
        order.sortUpTo(end);
        if (qint64(accepted.size()) >= needed && candidates[start].rank > accepted[size_t(needed - 1)].rank)
            break;
        StatementArguments arguments;
        for (size_t i = start; i < end; ++i)
            arguments.emplace_back(candidates[i].rowid);
        arguments.insert(arguments.end(), filters.arguments.begin(), filters.arguments.end());
        QHash<qint64, QString> dates;
        // NOT INDEXED: with a filter on an indexed column (isTrashed, say)
        // and no statistics, SQLite would rather walk that column's index,
        // which holds the row id and the date too, over every message and
        // test each against the batch, than look up the batch's rows.
        db.forEachRow(u"SELECT messages.rowid, messages.date FROM messages NOT INDEXED WHERE messages.rowid IN ("_s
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
    std::vector<qint64> pageRowids;
    for (auto it = first; it != last; ++it)
        pageRowids.push_back(it->rowid);
    return pageRowids;
}

// The conditions of the form of searchFTS that never returns trashed mail.
MessageRequest untrashedSearchFilters(const std::optional<QString> &accountID,
                                      const std::optional<QString> &folderPath, bool restrictToFolder,
                                      bool hasAttachments, const std::optional<QString> &label,
                                      const std::optional<QDateTime> &dateFrom,
                                      const std::optional<QDateTime> &dateTo)
{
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
    return filters;
}

} // namespace

orvane::Task<QList<Message>> MessageSearch::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folder,
                                                         std::optional<bool> hasAttachments,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    const QStringList terms = RepositorySql::searchTerms(query);
    if (terms.isEmpty())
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
    auto task = m_database.read([terms, filters, limit, offset](DatabaseConnection &db) {
        return rankedSearch(db, fullTextPattern(db, terms), filters, limit, offset);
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
    const QStringList terms = RepositorySql::searchTerms(query);
    if (terms.isEmpty())
        co_return QList<Message>();
    const MessageRequest filters =
        untrashedSearchFilters(accountID, folderPath, restrictToFolder, hasAttachments, label, dateFrom, dateTo);
    auto task = m_database.read([terms, filters, limit, offset](DatabaseConnection &db) {
        return rankedSearch(db, fullTextPattern(db, terms), filters, limit, offset);
    });
    co_return co_await std::move(task);
}

orvane::Task<QByteArray> MessageSearch::searchFTSPage(QString query, std::optional<QString> accountID,
                                                      std::optional<QString> folderPath, bool restrictToFolder,
                                                      int limit, RowidPage page)
{
    const QStringList terms = RepositorySql::searchTerms(query);
    const MessageRequest filters = untrashedSearchFilters(accountID, folderPath, restrictToFolder, false,
                                                          std::nullopt, std::nullopt, std::nullopt);
    auto task = m_database.read([terms, filters, limit, page = std::move(page)](DatabaseConnection &db) {
        if (terms.isEmpty())
            return page(db, {});
        return page(db, rankedPage(db, fullTextPattern(db, terms), filters, std::max(limit, 0), 0));
    });
    co_return co_await std::move(task);
}

QString MessageSearch::quickMessageStatement()
{
    const QString escape = RepositorySql::likeEscapeClause();
    return u"SELECT id, accountID, subject, fromAddress, fromName, snippet, date, isRead\nFROM "_s
        + kQuickSearchSource + u"\nWHERE subject LIKE ?"_s + escape + u" OR fromAddress LIKE ?"_s + escape
        + u" OR snippet LIKE ?"_s + escape + u"\nORDER BY date DESC LIMIT ?"_s;
}

QString MessageSearch::quickContactStatement()
{
    const QString escape = RepositorySql::likeEscapeClause();
    return u"SELECT DISTINCT fromAddress, fromName FROM "_s + kQuickSearchSource + u"\nWHERE fromAddress LIKE ?"_s
        + escape + u" OR fromName LIKE ?"_s + escape + u"\nORDER BY date DESC LIMIT ?"_s;
}

orvane::Task<QuickSearchResult> MessageSearch::quickSearch(QString query, int limit)
{
    const QString pattern = RepositorySql::containsPattern(query);
    QuickSearchResult result;
    auto messagesTask = m_database.read([=](DatabaseConnection &db) {
        QList<SearchHit> hits;
        for (const Row &row : db.fetchAll(quickMessageStatement(), {pattern, pattern, pattern, limit})) {
            hits.append(SearchHit{row.text(u"id"_s), row.text(u"accountID"_s), row.optionalText(u"subject"_s),
                                  row.text(u"fromAddress"_s), row.optionalText(u"fromName"_s),
                                  row.optionalText(u"snippet"_s), row.date(u"date"_s), row.boolean(u"isRead"_s)});
        }
        return hits;
    });
    result.messages = co_await std::move(messagesTask);
    auto contactsTask = m_database.read([=](DatabaseConnection &db) {
        QList<ContactHit> hits;
        for (const Row &row : db.fetchAll(quickContactStatement(), {pattern, pattern, 15}))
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
    std::optional<QString> folderFilter, std::optional<QString> accountID, int limit,
    std::optional<QString> subjectFilter, std::optional<MessageListCursor> after)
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
        if (subjectFilter && !subjectFilter->isEmpty()) {
            sql += u" AND messages.subject LIKE ?"_s + escape;
            arguments.push_back(RepositorySql::containsPattern(*subjectFilter));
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
        if (after) {
            sql += u" AND (messages.date < ? OR (messages.date = ? AND messages.id < ?))"_s;
            arguments.push_back(after->key);
            arguments.push_back(after->key);
            arguments.push_back(after->id);
        }
        sql += u" ORDER BY messages.date DESC, messages.id DESC LIMIT ?"_s;
        arguments.push_back(limit);
        return fetchAll<Message>(db, sql, arguments);
    });
}

} // namespace orvane
