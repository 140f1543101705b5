#include "OrvaneDomain/Repository/MessageSearch.h"

#include "OrvaneDomain/Repository/MessageRequest.h"
#include "OrvaneDomain/Repository/RepositoryRecords.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/FullTextRanking.h"

#include "OrvaneCore/Async/Async.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace orvane {

using namespace Qt::StringLiterals;
using RepositoryRecords::fetchAll;
using RepositorySql::labelCondition;
using RepositorySql::labelPattern;

namespace {


// Both quick-search statements read the index that holds every column they
// test or return, newest first: the table itself, bodies and all, would be
// read and decrypted row by row for a word that matches little.
const QString kQuickSearchSource = u"messages INDEXED BY \"idx_messages_quick_search\""_s;

// What the quick search reads of a message, from that index's entry or from
// its row: the row id, then the columns of a hit.
const QString kQuickColumns = u"rowid, id, accountID, subject, fromAddress, fromName, snippet, date, isRead"_s;

// The highest row id of the messages, which with a count of matches tells
// how far a walk of the date-led index goes before it has a page of them.
const QString kHighestRowStatement = u"SELECT max(rowid) FROM messages"_s;

// The ranked search's look-ups of a candidate: its whole row, or its date
// (its filters' conditions added).
const QString kRankedRowStatement = u"SELECT rowid AS __rowid, date AS __date, * FROM messages WHERE rowid = ?"_s;
const QString kRankedDateStatement = u"SELECT messages.rowid, messages.date FROM messages NOT INDEXED WHERE messages.rowid = ?"_s;

// What the quick search's words make of a character: part of a word, a
// combining mark the word keeps out, or the end of a word.
enum class WordPart { letter, mark, separator };

WordPart wordPartOf(char32_t c)
{
    if (c < 0x80) {
        const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        return alphanumeric ? WordPart::letter : WordPart::separator;
    }
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing)
        return WordPart::mark;
    if (!QChar::isLetterOrNumber(c) && category != QChar::Other_PrivateUse)
        return WordPart::separator;
    return WordPart::letter;
}

// How much of the quick search's phrase its full-text query asks for: its
// first words, and no more than so many code units. FTS5 follows the list
// of every word of a phrase through the whole index, so a pasted page of
// text (twenty thousand words of common ones) kept a reader busy for
// minutes; the rows the first words find are tested for the whole phrase.
constexpr int kQuickPhraseWords = 16;
constexpr qsizetype kQuickPhraseUnits = 256;

// `query` as far as the full-text query of the quick search asks for it:
// up to the end of its kQuickPhraseWords-th word, cut at a character's
// start after kQuickPhraseUnits code units. Any cut asks for a phrase that
// every message holding the whole one holds too: the words before the cut,
// the last perhaps in part.
QStringView quickPhraseHead(QStringView query)
{
    int words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < query.size(); ++i) {
        if (i >= kQuickPhraseUnits)
            return query.left(i);
        char32_t c = query[i].unicode();
        const qsizetype at = i;
        if (query[i].isHighSurrogate() && i + 1 < query.size() && query[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(query[i], query[i + 1]);
            ++i;
        }
        switch (wordPartOf(c)) {
        case WordPart::separator:
            if (inWord && ++words == kQuickPhraseWords)
                return query.left(at);
            inWord = false;
            break;
        case WordPart::letter:
            inWord = true;
            break;
        case WordPart::mark:
            break;
        }
    }
    return query;
}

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
        const bool extended = !ascii || fullTextHasLongerWord(db, u"messages_fts"_s, u"messages_fts_terms"_s, term);
        parts.append(extended ? term + u'*' : term);
    }
    return parts.join(u' ');
}

// Candidates are read in rank order this many at a time, both to sort them
// and to look their messages up; the first batch only as many as the page
// needs (and, with filters, a quarter more and at least kFirstBatch), since
// each candidate looked up is a row read, most often from a page not yet in
// the cache.
constexpr size_t kBatch = 256;
constexpr size_t kFirstBatch = 64;

using Candidate = RankedMatch;

// Sorts `candidates` by rank only as far as it is read: a first window, then
// windows twice as large, each chosen from the rest with nth_element, so a
// page near the top never pays for sorting every match. The first window
// is at least `firstWindow`, what the page needs: each window chosen costs
// a pass over every candidate left, and growing from one to a page of 50
// took six of them.
class RankOrder {
public:
    RankOrder(std::vector<Candidate> &candidates, size_t firstWindow)
        : m_candidates(candidates), m_firstWindow(firstWindow)
    {
    }

    // Makes the first `count` candidates (or all of them) the best, in order.
    void sortUpTo(size_t count)
    {
        count = std::min(m_candidates.size(), std::max({count, 2 * m_sorted, m_firstWindow}));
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

    // The end of the run of candidates ranked as candidates[from], a sorted
    // one, sorting as far as the run goes: everything past the sorted part
    // ranks no better than it, so the rest of a run that reaches the end of
    // that part are the candidates of the same rank among the rest.
    size_t runEnd(size_t from)
    {
        const double rank = m_candidates[from].rank;
        size_t end = from + 1;
        while (end < m_sorted && m_candidates[end].rank == rank)
            ++end;
        if (end < m_sorted)
            return end;
        const auto tied = std::partition(m_candidates.begin() + qsizetype(m_sorted), m_candidates.end(),
                                         [rank](const Candidate &c) { return c.rank == rank; });
        m_sorted = size_t(tied - m_candidates.begin());
        return m_sorted;
    }

private:
    std::vector<Candidate> &m_candidates;
    size_t m_firstWindow;
    size_t m_sorted = 0;
};

// Steps `sql`, whose first parameter is a row id and the rest `arguments`,
// once for each of `rowids` in rising order, handing `visit` each row it
// gives. One statement the connection keeps serves any number of rows,
// where "rowid IN (...)" would first copy its list into a temporary index,
// which for a page of messages costs a good part of reading them.
void forEachRowOfRowids(DatabaseConnection &db, const QString &sql, std::vector<qint64> rowids,
                        const StatementArguments &arguments, const std::function<void(const Row &)> &visit)
{
    std::sort(rowids.begin(), rowids.end());
    Statement statement = db.cachedStatement(sql);
    StatementArguments bound{qint64(0)};
    bound.insert(bound.end(), arguments.begin(), arguments.end());
    for (const qint64 rowid : rowids) {
        bound[0] = DatabaseValue(rowid);
        statement.bind(bound);
        while (statement.step())
            visit(statement.currentRow());
    }
    statement.reset();
}

// The messages of `rowids`, in that order.
QList<Message> messagesByRowid(DatabaseConnection &db, const std::vector<qint64> &rowids)
{
    QHash<qint64, Message> byRowid;
    byRowid.reserve(qsizetype(rowids.size()));
    forEachRowOfRowids(db, u"SELECT rowid AS __rowid, * FROM messages WHERE rowid = ?"_s, rowids, {},
                       [&](const Row &row) {
                           byRowid.insert(row.find(u"__rowid"_s)->integer().value_or(0),
                                          Message::table().decode(row));
                       });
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
// With `fetched`, the messages of the first batch looked up are decoded into
// it as they are read, for a caller that fetches the page's rows next.
std::vector<qint64> rankedPage(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters,
                               int limit, int offset, QHash<qint64, Message> *fetched = nullptr);

QList<Message> everyMatchInOrder(DatabaseConnection &db, const std::vector<Candidate> &candidates, int offset);

QList<Message> rankedSearch(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters, int limit,
                            int offset)
{
    if (limit < 0 || offset < 0) {
        // SQLite reads a negative LIMIT as none: the plain statement says it.
        StatementArguments arguments{pattern};
        arguments.insert(arguments.end(), filters.arguments.begin(), filters.arguments.end());
        arguments.push_back(limit);
        arguments.push_back(offset);
        return fetchAll<Message>(db, MessageSearch::rankedStatement(filters.conditions), arguments);
    }
    if (filters.conditions.isEmpty() && limit > 0) {
        // Every match on the page: each row is read once, with the date
        // that orders equal ranks.
        const std::vector<Candidate> &candidates = rankFullTextMatches(db, u"messages_fts"_s, pattern);
        if (qint64(candidates.size()) <= qint64(limit) + offset)
            return everyMatchInOrder(db, candidates, offset);
        if (offset == 0) {
            // Without filters the first batch looked up is the page, ties at
            // its end aside: its rows are read whole at once rather than
            // once for their dates and again for the page.
            QHash<qint64, Message> fetched;
            const std::vector<qint64> page = rankedPage(db, pattern, filters, limit, offset, &fetched);
            std::vector<qint64> missing;
            for (const qint64 rowid : page) {
                if (!fetched.contains(rowid))
                    missing.push_back(rowid);
            }
            const QList<Message> rest = messagesByRowid(db, missing);
            for (size_t i = 0; i < missing.size(); ++i)
                fetched.insert(missing[i], rest[qsizetype(i)]);
            QList<Message> messages;
            messages.reserve(qsizetype(page.size()));
            for (const qint64 rowid : page)
                messages.append(fetched.take(rowid));
            return messages;
        }
    }
    return messagesByRowid(db, rankedPage(db, pattern, filters, limit, offset));
}

// A match that passed the filters, with what orders it among equal ranks.
struct RankedAccepted {
    qint64 rowid;
    double rank;
    QString date; // stored form: text order is time order
};

// The order of the search's page: best rank first; among equal ranks the
// newest first, and the row added last among equal dates.
bool rankedBefore(const RankedAccepted &a, const RankedAccepted &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.date != b.date)
        return a.date > b.date;
    return a.rowid > b.rowid;
}

// The messages of every candidate, in the page's order (see rankedBefore()),
// from the `offset`th on.
QList<Message> everyMatchInOrder(DatabaseConnection &db, const std::vector<Candidate> &candidates, int offset)
{
    std::vector<RankedAccepted> accepted;
    accepted.reserve(candidates.size());
    QHash<qint64, Message> byRowid;
    byRowid.reserve(qsizetype(candidates.size()));
    QHash<qint64, double> ranks;
    ranks.reserve(qsizetype(candidates.size()));
    for (const Candidate &candidate : candidates)
        ranks.insert(candidate.rowid, candidate.rank);
    std::vector<qint64> rowids;
    rowids.reserve(candidates.size());
    for (const Candidate &candidate : candidates)
        rowids.push_back(candidate.rowid);
    forEachRowOfRowids(db, u"SELECT rowid AS __rowid, date AS __date, * FROM messages WHERE rowid = ?"_s,
                       std::move(rowids), {}, [&](const Row &row) {
                           const qint64 rowid = row.find(u"__rowid"_s)->integer().value_or(0);
                           accepted.push_back(
                               {rowid, ranks.value(rowid), row.find(u"__date"_s)->text().value_or(QString())});
                           byRowid.insert(rowid, Message::table().decode(row));
                       });
    std::sort(accepted.begin(), accepted.end(), rankedBefore);
    QList<Message> messages;
    for (size_t i = size_t(offset); i < accepted.size(); ++i)
        messages.append(byRowid.take(accepted[i].rowid));
    return messages;
}

// Looks up the messages of candidates [from, to) a batch at a time, adding
// those that pass `filters` (joined in `filterSql`) to `accepted`; with
// `fetched` (and no filters), the whole messages into it as well.
void acceptCandidates(DatabaseConnection &db, const std::vector<Candidate> &candidates, size_t from, size_t to,
                      const MessageRequest &filters, const QString &filterSql, std::vector<RankedAccepted> &accepted,
                      QHash<qint64, Message> *fetched = nullptr)
{
    for (size_t start = from; start < to; start += kBatch) {
        const size_t end = std::min(to, start + kBatch);
        std::vector<qint64> rowids;
        rowids.reserve(end - start);
        for (size_t i = start; i < end; ++i)
            rowids.push_back(candidates[i].rowid);
        QHash<qint64, QString> dates;
        if (fetched && filters.conditions.isEmpty()) {
            forEachRowOfRowids(db, kRankedRowStatement,
                               std::move(rowids), {}, [&](const Row &row) {
                                   const qint64 rowid = row.find(u"__rowid"_s)->integer().value_or(0);
                                   dates.insert(rowid, row.find(u"__date"_s)->text().value_or(QString()));
                                   fetched->insert(rowid, Message::table().decode(row));
                               });
        } else {
            // NOT INDEXED: with a filter on an indexed column (isTrashed,
            // say) and no statistics, SQLite might rather walk that column's
            // index than look up the row.
            forEachRowOfRowids(
                db, kRankedDateStatement + filterSql,
                std::move(rowids), filters.arguments, [&](const Row &row) {
                    dates.insert(row.at(0).integer().value_or(0), row.at(1).text().value_or(QString()));
                });
        }
        for (size_t i = start; i < end; ++i) {
            const auto it = dates.constFind(candidates[i].rowid);
            if (it != dates.constEnd())
                accepted.push_back({candidates[i].rowid, candidates[i].rank, *it});
        }
    }
}

// A walk down a date-led index whose statement gives the row id, the date
// and perhaps the id: its current entry is read in place, as a walk passes
// over many entries for each one it keeps.
struct DateWalk {
    Statement statement;
    bool onRow = false;
    qint64 rowid = 0;
    const char *date = "";
    const char *id = "";
    void step()
    {
        onRow = statement.step();
        if (!onRow)
            return;
        sqlite3_stmt *handle = statement.handle();
        rowid = sqlite3_column_int64(handle, 0);
        const auto text = [handle](int column) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(handle, column));
            return value ? value : "";
        };
        date = text(1);
        if (sqlite3_column_count(handle) > 2)
            id = text(2);
    }
};

// Whether the page takes the newest of a run of `run` equal ranks, `wanted`
// of them, from the date index rather than by looking up every message of
// the run. Looking one up reads a page of the table, most often one not in
// the cache; the index walk reads about wanted * messages / run entries,
// over a hundred to a page.
bool walksRun(size_t run, size_t wanted, qint64 messages)
{
    return double(run) * double(run) * 32.0 > double(wanted) * double(messages);
}

// Adds to `accepted` the newest `wanted` of the run candidates [from, to),
// all of one rank, that pass `filters`: the messages walked newest first
// through the trash flag's date index, one walk for each flag merged by
// date, each message of the run among them tested against the filters.
void acceptNewestOfRun(DatabaseConnection &db, const std::vector<Candidate> &candidates, size_t from, size_t to,
                       size_t wanted, const MessageRequest &filters, const QString &filterSql,
                       std::vector<RankedAccepted> &accepted)
{
    std::vector<qint64> run;
    run.reserve(to - from);
    for (size_t i = from; i < to; ++i)
        run.push_back(candidates[i].rowid);
    std::sort(run.begin(), run.end());
    const double rank = candidates[from].rank;

    const QString newest = u"SELECT rowid, date FROM messages INDEXED BY \"idx_messages_isTrashed_date\" "
                           "WHERE isTrashed = ? ORDER BY date DESC, rowid DESC"_s;
    DateWalk walks[2] = {{db.cachedStatement(newest)}, {db.prepare(newest)}};
    for (int flag = 0; flag < 2; ++flag) {
        walks[flag].statement.bind({flag});
        walks[flag].step();
    }
    std::optional<Statement> passes;
    if (!filterSql.isEmpty())
        passes.emplace(db.cachedStatement(u"SELECT 1 FROM messages NOT INDEXED WHERE messages.rowid = ?"_s + filterSql));
    size_t seen = 0;
    size_t taken = 0;
    while (taken < wanted && seen < run.size() && (walks[0].onRow || walks[1].onRow)) {
        bool second = !walks[0].onRow;
        if (walks[0].onRow && walks[1].onRow) {
            const int order = std::strcmp(walks[1].date, walks[0].date);
            second = order != 0 ? order > 0 : walks[1].rowid > walks[0].rowid;
        }
        DateWalk &walk = walks[second ? 1 : 0];
        if (std::binary_search(run.begin(), run.end(), walk.rowid)) {
            ++seen;
            bool pass = true;
            if (passes) {
                StatementArguments arguments{walk.rowid};
                arguments.insert(arguments.end(), filters.arguments.begin(), filters.arguments.end());
                passes->bind(arguments);
                pass = passes->step();
                passes->reset();
            }
            if (pass) {
                accepted.push_back({walk.rowid, rank, QString::fromUtf8(walk.date)});
                ++taken;
            }
        }
        walk.step();
    }
    for (DateWalk &walk : walks)
        walk.statement.reset();
}

// The row ids of rankedSearch's page, for a limit and an offset of zero or
// more.
std::vector<qint64> rankedPage(DatabaseConnection &db, const QString &pattern, const MessageRequest &filters,
                               int limit, int offset, QHash<qint64, Message> *fetched)
{
    const qint64 needed = qint64(limit) + offset;
    if (limit <= 0)
        return {};

    // Every match with its rank, exactly as FTS5's own rank has it.
    std::vector<Candidate> &candidates = rankFullTextMatches(db, u"messages_fts"_s, pattern);
    RankOrder order(candidates, size_t(needed));

    std::vector<RankedAccepted> accepted;
    const QString filterSql = filters.conditions.isEmpty()
        ? QString()
        : u" AND "_s + filters.conditions.join(u" AND "_s);
    // The candidates are taken in rank order, a whole run of equal ranks at
    // a time, so that the page stops at the first rank past its last
    // message. Runs are looked up together, a batch at a time, unless one is
    // long enough to take its newest from the date index.
    // Without filters every candidate is on the page: looking up more than
    // it holds would read rows for nothing.
    const size_t firstBatch = filters.conditions.isEmpty()
        ? std::min(kBatch, size_t(needed))
        : std::min(kBatch, std::max(kFirstBatch, size_t(needed + needed / 4)));
    size_t batch = firstBatch;
    size_t pending = 0; // candidates [pending, next) wait to be looked up
    size_t next = 0;
    std::optional<qint64> messages;
    while (true) {
        if (next == candidates.size() || next - pending >= batch) {
            acceptCandidates(db, candidates, pending, next, filters, filterSql, accepted, std::exchange(fetched, nullptr));
            pending = next;
            batch = kBatch;
            if (qint64(accepted.size()) >= needed || next == candidates.size())
                break;
        }
        order.sortUpTo(next + 1);
        const size_t end = order.runEnd(next);
        if (end - next > kBatch) {
            if (!messages)
                messages = db.fetchInteger(kHighestRowStatement).value_or(0);
            acceptCandidates(db, candidates, pending, next, filters, filterSql, accepted, std::exchange(fetched, nullptr));
            pending = next;
            if (qint64(accepted.size()) >= needed)
                break;
            const size_t wanted = size_t(needed - qint64(accepted.size()));
            if (walksRun(end - next, wanted, *messages)) {
                acceptNewestOfRun(db, candidates, next, end, wanted, filters, filterSql, accepted);
                pending = end;
            }
        }
        next = end;
    }
    std::sort(accepted.begin(), accepted.end(), rankedBefore);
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

// Keeps, after the read that made it, the copy of every row length a search
// read from the index's sizes, so that another connection's first search of
// a common word reads the copy instead. A copy not kept (the index changed
// meanwhile, the file is closing) only means the sizes are read again.
void keepLengthCopy(DatabaseManager &database, std::optional<FullTextLengthCopy> copy)
{
    if (!copy)
        return;
    orvane::detach([](DatabaseManager &manager, FullTextLengthCopy kept) -> orvane::Task<> {
        try {
            co_await manager.write([kept = std::move(kept)](DatabaseConnection &db) {
                keepFullTextLengthCopy(db, u"messages_fts"_s, kept);
            });
        } catch (...) {
        }
    }(database, std::move(*copy)), u"keeping the full-text row lengths"_s);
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
        QList<Message> found = rankedSearch(db, fullTextPattern(db, terms), filters, limit, offset);
        return std::pair{std::move(found), fullTextLengthCopyToKeep(db, u"messages_fts"_s)};
    });
    auto [found, copy] = co_await std::move(task);
    keepLengthCopy(m_database, std::move(copy));
    co_return found;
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
        QList<Message> found = rankedSearch(db, fullTextPattern(db, terms), filters, limit, offset);
        return std::pair{std::move(found), fullTextLengthCopyToKeep(db, u"messages_fts"_s)};
    });
    auto [found, copy] = co_await std::move(task);
    keepLengthCopy(m_database, std::move(copy));
    co_return found;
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
            return std::pair{page(db, {}), std::optional<FullTextLengthCopy>()};
        QByteArray answer = page(db, rankedPage(db, fullTextPattern(db, terms), filters, std::max(limit, 0), 0));
        return std::pair{std::move(answer), fullTextLengthCopyToKeep(db, u"messages_fts"_s)};
    });
    auto [answer, copy] = co_await std::move(task);
    keepLengthCopy(m_database, std::move(copy));
    co_return answer;
}

QString MessageSearch::quickMatchPattern(const QString &query, QuickColumns columns)
{
    QString quoted = quickPhraseHead(query).toString();
    quoted.replace(u'"', u"\"\""_s);
    const QString filter = columns == QuickColumns::messages ? u"{subject snippet fromAddress}"_s
        : columns == QuickColumns::senders                   ? u"{fromAddress fromName}"_s
                                                             : u"{subject snippet fromAddress fromName}"_s;
    return filter + u" : \""_s + quoted + u"\"*"_s;
}

QString MessageSearch::quickNewestStatement()
{
    return u"SELECT "_s + kQuickColumns + u"\nFROM "_s + kQuickSearchSource + u"\nORDER BY date DESC"_s;
}

QString MessageSearch::quickRowStatement()
{
    return u"SELECT "_s + kQuickColumns + u" FROM "_s + kQuickSearchSource + u" WHERE date = ? AND rowid = ?"_s;
}

QString MessageSearch::quickSenderStatement()
{
    return u"SELECT rowid, date, fromName FROM messages INDEXED BY \"idx_messages_sender_date\" WHERE fromAddress = ?"_s;
}

namespace {

// Looking a row up by its id reads its page of the table, and for a message
// with long bodies the pages they overflow to (the columns after them are
// among those read), each decrypted: about this many entries of the quick
// search's index are walked in the same time.
constexpr qint64 kRowLookupCost = 32;

// The rows of the full-text index that match `pattern`, rising.
std::vector<qint64> quickMatchRowids(DatabaseConnection &db, const QString &pattern)
{
    std::vector<qint64> rowids;
    Statement matches = db.cachedStatement(u"SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"_s);
    matches.reset();
    matches.bind({pattern});
    while (matches.step())
        rowids.push_back(matches.columnValue(0).integer().value_or(0));
    matches.reset();
    std::sort(rowids.begin(), rowids.end());
    return rowids;
}

// A row of the quick search's matches with its date and its sender, and
// whether it is a match of the sender columns.
struct QuickDated {
    QString date;
    qint64 rowid;
    QString address;
    std::optional<QString> name;
    bool sender = false;
};

const QString kRowSenderStatement = u"SELECT fromAddress FROM messages WHERE rowid = ?"_s;

// The rows of `rowids` (rising) with their dates and senders, newest first
// (equal dates by row id, the newest row first); those of `senderRowids`
// (rising, among them) marked as sender matches.
//
// Looking a row up reads its page, most often one not in the cache. A word
// of a sender's address or name is in each of that sender's messages, so the
// rest of them are read from the index of senders, a page or two for each
// address, once one row gave the address: the senders of one domain, some
// hundred messages, took a row read each. Rows whose sender has no other
// match, and the rows of the message columns, are looked up one by one.
std::vector<QuickDated> newestQuickRows(DatabaseConnection &db, const std::vector<qint64> &rowids,
                                        const std::vector<qint64> &senderRowids)
{
    std::vector<QuickDated> dated;
    dated.reserve(rowids.size());
    std::vector<bool> known(rowids.size(), false);
    const auto position = [&rowids](qint64 rowid) -> std::optional<size_t> {
        const auto it = std::lower_bound(rowids.begin(), rowids.end(), rowid);
        if (it == rowids.end() || *it != rowid)
            return std::nullopt;
        return size_t(it - rowids.begin());
    };
    const auto isSender = [&senderRowids](qint64 rowid) {
        return std::binary_search(senderRowids.begin(), senderRowids.end(), rowid);
    };
    // Senders whose other matches the index gave; once most senders turn
    // out to have one match alone, the look at the index is only a page
    // more for each.
    int addresses = 0;
    int alongside = 0;
    for (const qint64 rowid : senderRowids) {
        const std::optional<size_t> at = position(rowid);
        if (!at || known[*at])
            continue;
        if (addresses >= 8 && alongside < addresses)
            break;
        Statement sender = db.cachedStatement(kRowSenderStatement);
        sender.reset();
        sender.bind({rowid});
        const std::optional<QString> address = sender.step() ? sender.columnValue(0).text() : std::nullopt;
        sender.reset();
        if (!address)
            continue;
        ++addresses;
        Statement messages = db.cachedStatement(MessageSearch::quickSenderStatement());
        messages.reset();
        messages.bind({*address});
        while (messages.step()) {
            const qint64 found = messages.columnValue(0).integer().value_or(0);
            const std::optional<size_t> foundAt = position(found);
            if (!foundAt || known[*foundAt])
                continue;
            known[*foundAt] = true;
            dated.push_back({messages.columnValue(1).text().value_or(QString()), found, *address,
                             messages.columnValue(2).text(), isSender(found)});
            if (found != rowid)
                ++alongside;
        }
        messages.reset();
    }
    std::vector<qint64> rest;
    for (size_t i = 0; i < rowids.size(); ++i) {
        if (!known[i])
            rest.push_back(rowids[i]);
    }
    for (size_t start = 0; start < rest.size(); start += size_t(kMaximumBoundIdentifiers)) {
        const size_t end = std::min(rest.size(), start + size_t(kMaximumBoundIdentifiers));
        const StatementArguments chunk(rest.begin() + qsizetype(start), rest.begin() + qsizetype(end));
        db.forEachRow(u"SELECT rowid, date, fromAddress, fromName FROM messages WHERE rowid IN ("_s
                          + placeholders(int(end - start)) + u')',
                      chunk, [&](const Row &row) {
                          const qint64 found = row.at(0).integer().value_or(0);
                          dated.push_back({row.at(1).text().value_or(QString()), found,
                                           row.at(2).text().value_or(QString()), row.at(3).text(), isSender(found)});
                      });
    }
    // Newest first, as the walk of the date-led index has them.
    std::sort(dated.begin(), dated.end(), [](const QuickDated &a, const QuickDated &b) {
        return a.date != b.date ? a.date > b.date : a.rowid > b.rowid;
    });
    return dated;
}

// Hands the rows of `dated` to `take` in that order (a statement whose
// columns are kQuickColumns on its current row) until it answers false.
// Each is read from the entry of the quick search's index that its date
// leads to: the snippet, the date and the read flag lie after the bodies in
// the table's row, so reading them there walked a large body's whole
// overflow chain, a page decrypted for every 4 KB of it.
void forQuickRowsOf(DatabaseConnection &db, const std::vector<QuickDated> &dated,
                    const std::function<bool(Statement &)> &take)
{
    Statement row = db.cachedStatement(MessageSearch::quickRowStatement());
    for (const QuickDated &entry : dated) {
        row.reset();
        row.bind({entry.date, entry.rowid});
        if (row.step() && !take(row))
            break;
    }
    row.reset();
}

// Hands the rows of `rowids` to `take` newest first (a statement whose
// columns are kQuickColumns on its current row) until it answers false or
// every row was handed over; with no `rowids` at all, every message.
//
// A word that many messages hold is found near the top of the date-led
// index, so that is walked newest first, testing each entry's row id, and
// left as soon as `take` has enough; a word few messages hold would leave it
// walking most of the index, so their rows are looked up instead and put in
// order here.
void forNewestQuickRows(DatabaseConnection &db, const std::optional<std::vector<qint64>> &rowids, int wanted,
                        const std::function<bool(Statement &)> &take)
{
    if (rowids && rowids->empty())
        return;
    if (rowids) {
        const qint64 highest = db.fetchInteger(kHighestRowStatement).value_or(0);
        const qint64 found = qint64(rowids->size());
        // The walk reads about wanted * highest / found entries before it has
        // `wanted` matches spread evenly over the dates.
        if (found * found * kRowLookupCost <= qint64(std::max(wanted, 1)) * highest) {
            forQuickRowsOf(db, newestQuickRows(db, *rowids, {}), take);
            return;
        }
    }
    Statement walk = db.cachedStatement(MessageSearch::quickNewestStatement());
    walk.reset();
    size_t seen = 0;
    while (walk.step()) {
        if (rowids) {
            const qint64 rowid = walk.columnValue(0).integer().value_or(0);
            if (!std::binary_search(rowids->begin(), rowids->end(), rowid))
                continue;
        }
        if (!take(walk) || (rowids && ++seen == rowids->size()))
            break;
    }
    walk.reset();
}

// The words of `text` as the full-text index's tokenizer (unicode61, with
// its diacritics removed) finds them: runs of letters, digits and
// private-use characters, case folded, a Latin letter without its
// diacritics; a combining mark inside a word is dropped.
QStringList indexWords(QStringView text)
{
    QStringList words;
    QString word;
    const auto endWord = [&] {
        if (!word.isEmpty())
            words.append(std::exchange(word, QString()));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                word.append(QChar(c + (u'a' - u'A')));
            else if (wordPartOf(c) == WordPart::letter)
                word.append(QChar(c));
            else
                endWord();
            continue;
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const WordPart part = wordPartOf(c);
        if (part == WordPart::mark)
            continue;
        if (part == WordPart::separator) {
            endWord();
            continue;
        }
        char32_t folded = QChar::toCaseFolded(c);
        if (folded < 0x250 && QChar::decompositionTag(folded) == QChar::Canonical) {
            const QString parts = QChar::decomposition(folded);
            if (!parts.isEmpty() && parts[0].unicode() < 0x250 && parts[0].isLetter())
                folded = parts[0].toCaseFolded().unicode();
        }
        if (QChar::requiresSurrogates(folded)) {
            word.append(QChar(QChar::highSurrogate(folded)));
            word.append(QChar(QChar::lowSurrogate(folded)));
        } else {
            word.append(QChar(folded));
        }
    }
    endWord();
    return words;
}

// Whether `text` holds the words of `phrase` one after another, the last
// one perhaps going on: what the quick search's full-text query asks of
// one column.
bool holdsQuickPhrase(QStringView text, const QStringList &phrase)
{
    // Most texts are ASCII and do not hold the first word even as letters,
    // which needs no words made to see.
    if (!text.contains(phrase.first(), Qt::CaseInsensitive)
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return false;
    const QStringList words = indexWords(text);
    const qsizetype last = phrase.size() - 1;
    for (qsizetype at = 0; at + last < words.size(); ++at) {
        qsizetype k = 0;
        while (k < last && words[at + k] == phrase[k])
            ++k;
        if (k == last && words[at + last].startsWith(phrase[last]))
            return true;
    }
    return false;
}

// False when the text `utf8` (`size` bytes) is ASCII and does not hold the
// ASCII word `word` (folded, as indexWords() gives it) in any case: then
// holdsQuickPhrase() is false for it too, and the walk of the quick search's
// index, which tests some hundred entries' columns for each query, makes no
// text of them. A column is not made text until it may hold the phrase.
bool cannotHoldAsciiWord(const char *utf8, int size, const QByteArray &word)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    for (int at = 0; at < size; ++at) {
        if (static_cast<unsigned char>(utf8[at]) >= 0x80)
            return false;
        if (at + word.size() > size || lower(utf8[at]) != word[0])
            continue;
        qsizetype k = 1;
        while (k < word.size() && lower(utf8[at + k]) == word[k])
            ++k;
        if (k == word.size())
            return false;
    }
    return true;
}

// False when the index's vocabulary shows that no message can match
// `phrase`: a word before the last that is no word of the index, or a last
// one that begins none. Each asks for one entry, found at once. Words beyond
// ASCII are not asked about: the vocabulary holds them folded as the
// tokenizer folds them.
bool vocabularyMayHold(DatabaseConnection &db, const QStringList &phrase)
{
    for (const QString &word : phrase) {
        if (!std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return true;
    }
    for (qsizetype i = 0; i + 1 < phrase.size(); ++i) {
        Statement exact = db.cachedStatement(u"SELECT 1 FROM messages_fts_terms WHERE term = ? LIMIT 1"_s);
        exact.reset();
        exact.bind({phrase[i]});
        const bool found = exact.step();
        exact.reset();
        if (!found)
            return false;
    }
    QString above = phrase.last();
    above.back() = QChar(above.back().unicode() + 1);
    Statement begins = db.cachedStatement(u"SELECT 1 FROM messages_fts_terms WHERE term >= ? AND term < ? LIMIT 1"_s);
    begins.reset();
    begins.bind({phrase.last(), above});
    const bool found = begins.step();
    begins.reset();
    return found;
}

// The newest entries of the quick search's index that are tested here
// before the full-text index is asked. A query that matches many messages
// fills both halves of the answer within them, and for a prefix shared by
// many words (the first letters of a name, say) the full-text index would
// first merge the entries of every one of those words.
constexpr int kNewestTested = 400;

// After this many of them the walk is left when every half it has not
// filled has found under an eighth of what it needs: at that rate the rest
// would not fill it either, and the full-text index is asked for that half
// whatever the walk found. A sender's address or a rare word found one
// message in the first hundred, and the other three hundred entries were a
// third of the palette's answer at 100,000 messages.
constexpr int kNewestFirstTested = 100;

// The columns of kQuickColumns.
enum QuickColumn { quickRowid, quickID, quickAccount, quickSubject, quickAddress, quickName, quickSnippet };

} // namespace

orvane::Task<QuickSearchResult> MessageSearch::quickSearch(QString query, int limit)
{
    // Words, not text: each word of the query begins a word of the subject,
    // the snippet or the sender's address (the sender's name or address for
    // the senders), the words in the query's order one after another, the
    // last typed only in part. The contains-test this replaces (text inside
    // a word too) read every entry of an index for a query that matched
    // nothing. Now a phrase with a word the index does not hold is answered
    // from its vocabulary at once; the newest messages are tested here, and
    // when they do not fill the answer, the full-text index gives every
    // match. A query of one word skips the vocabulary: the walk leaves a
    // word it finds nothing of after its first hundred entries, and the
    // full-text index answers one that begins no word as fast as the
    // vocabulary, while the look at the vocabulary, cold on a first ask,
    // cost a fifth of the answer for every word that is there. An empty
    // query matches every message.
    auto task = m_database.read([query, limit](DatabaseConnection &db) {
        QuickSearchResult result;
        const auto takeMessage = [&](Statement &statement) {
            const Row row = statement.currentRow();
            result.messages.append(SearchHit{row.text(u"id"_s), row.text(u"accountID"_s),
                                             row.optionalText(u"subject"_s), row.text(u"fromAddress"_s),
                                             row.optionalText(u"fromName"_s), row.optionalText(u"snippet"_s),
                                             row.date(u"date"_s), row.boolean(u"isRead"_s)});
            return result.messages.size() < limit;
        };
        // One hit per pair of address and name, where it was newest.
        constexpr int contactLimit = 15;
        std::set<std::pair<QString, std::optional<QString>>> senders;
        const auto takeSenderOf = [&](const QString &address, const std::optional<QString> &name) {
            if (senders.insert({address, name}).second)
                result.contacts.append(ContactHit{address, name});
            return result.contacts.size() < contactLimit;
        };
        const auto takeSender = [&](Statement &statement) {
            return takeSenderOf(statement.columnValue(quickAddress).text().value_or(QString()),
                                statement.columnValue(quickName).text());
        };
        // The words of the query, and whether the full-text query asks for
        // only the first of them: then its sender matches are tested for
        // the whole phrase here, as the message columns always are.
        const QStringList phrase = indexWords(query);
        const bool headOnly = quickPhraseHead(query).size() < query.size();
        const auto holdsSender = [&](const QuickDated &entry) {
            return !headOnly || holdsQuickPhrase(entry.address, phrase)
                || (entry.name && holdsQuickPhrase(*entry.name, phrase));
        };
        // The sender half from the matches' senders, newest first, no row
        // read for it.
        const auto takeSendersOf = [&](const std::vector<QuickDated> &dated) {
            for (const QuickDated &entry : dated) {
                if (entry.sender && holdsSender(entry) && !takeSenderOf(entry.address, entry.name))
                    return;
            }
        };
        if (query.isEmpty()) {
            bool messagesFull = limit <= 0;
            bool sendersFull = false;
            forNewestQuickRows(db, std::nullopt, limit, [&](Statement &statement) {
                if (!messagesFull)
                    messagesFull = !takeMessage(statement);
                if (!sendersFull)
                    sendersFull = !takeSender(statement);
                return !(messagesFull && sendersFull);
            });
            return result;
        }
        if (phrase.isEmpty() || (phrase.size() > 1 && !vocabularyMayHold(db, phrase)))
            return result;

        bool messagesDone = limit <= 0;
        bool sendersDone = false;
        const bool asciiFirst =
            std::all_of(phrase.first().begin(), phrase.first().end(), [](QChar c) { return c.unicode() < 0x80; });
        const QByteArray firstWord = asciiFirst ? phrase.first().toLatin1() : QByteArray();
        const auto takeMatches = [&](Statement &statement) {
            const auto holds = [&](QuickColumn column) {
                sqlite3_stmt *handle = statement.handle();
                const int type = sqlite3_column_type(handle, column);
                if (type == SQLITE_NULL)
                    return false;
                if (asciiFirst && type == SQLITE_TEXT
                    && cannotHoldAsciiWord(reinterpret_cast<const char *>(sqlite3_column_text(handle, column)),
                                           sqlite3_column_bytes(handle, column), firstWord))
                    return false;
                const std::optional<QString> text = statement.columnValue(column).text();
                return text && holdsQuickPhrase(*text, phrase);
            };
            if (!messagesDone && (holds(quickSubject) || holds(quickSnippet) || holds(quickAddress)))
                messagesDone = !takeMessage(statement);
            if (!sendersDone && (holds(quickAddress) || holds(quickName)))
                sendersDone = !takeSender(statement);
            return !(messagesDone && sendersDone);
        };
        bool walkedAll = false;
        {
            Statement walk = db.cachedStatement(quickNewestStatement());
            walk.reset();
            // Whether a half the walk has not filled may still be filled by
            // it: what it found so far, at the rate of the entries tested,
            // comes to half of what it needs by the walk's end.
            const auto mayFill = [&](bool done, qsizetype found, int needed) {
                return !done && found * kNewestTested * 2 >= qsizetype(needed) * kNewestFirstTested;
            };
            for (int tested = 0; !(messagesDone && sendersDone); ++tested) {
                if (tested == kNewestTested)
                    break;
                if (tested == kNewestFirstTested && !mayFill(messagesDone, result.messages.size(), limit)
                    && !mayFill(sendersDone, result.contacts.size(), contactLimit))
                    break;
                if (!walk.step()) {
                    walkedAll = true;
                    break;
                }
                takeMatches(walk);
            }
            walk.reset();
        }
        if (walkedAll || (messagesDone && sendersDone))
            return result;
        // A half the newest messages did not fill is answered again from
        // every message the full-text index finds for it. With both to
        // answer, one look at all four columns first tells whether any
        // message matches at all; when few do, their rows, looked up once and
        // handed over newest first, answer both halves (each row's columns
        // tell which it is a hit of), where each half would look them up
        // again.
        if (!messagesDone && !sendersDone) {
            const std::vector<qint64> either = quickMatchRowids(db, quickMatchPattern(query, QuickColumns::either));
            if (either.empty())
                return result;
            const qint64 highest = db.fetchInteger(kHighestRowStatement).value_or(0);
            if (qint64(either.size()) * kRowLookupCost <= highest) {
                result = QuickSearchResult();
                senders.clear();
                const std::vector<QuickDated> dated =
                    newestQuickRows(db, either, quickMatchRowids(db, quickMatchPattern(query, QuickColumns::senders)));
                takeSendersOf(dated);
                // Only the newest rows the message half takes are read.
                sendersDone = true;
                forQuickRowsOf(db, dated, takeMatches);
                return result;
            }
        }
        if (!messagesDone) {
            const bool sendersBefore = std::exchange(sendersDone, true);
            result.messages.clear();
            forNewestQuickRows(db, quickMatchRowids(db, quickMatchPattern(query, QuickColumns::messages)), limit,
                               takeMatches);
            sendersDone = sendersBefore;
        }
        if (!sendersDone) {
            result.contacts.clear();
            senders.clear();
            messagesDone = true;
            // A sender is taken once, however many of its messages match: the
            // matches may hold fewer senders than the answer's limit, and a
            // walk down the date-led index would then read all of it.
            const std::vector<qint64> matches =
                quickMatchRowids(db, quickMatchPattern(query, QuickColumns::senders));
            takeSendersOf(newestQuickRows(db, matches, matches));
        }
        return result;
    });
    co_return co_await std::move(task);
}

QString MessageSearch::rankedStatement(const QStringList &conditions)
{
    // CROSS JOIN keeps the tables in the order written: the matches, then
    // each one's row by its id (see advancedSearchStatement()).
    QString sql = u"SELECT messages.* FROM messages_fts\n"
                  "CROSS JOIN messages ON messages.rowid = messages_fts.rowid\n"
                  "WHERE messages_fts MATCH ?"_s;
    for (const QString &condition : conditions)
        sql += u" AND "_s + condition;
    return sql + u" ORDER BY rank, messages.date DESC LIMIT ? OFFSET ?"_s;
}

MessageSearch::AdvancedSearchSql MessageSearch::advancedSearchStatements(
    const QString &ftsQuery, const std::optional<QString> &fromFilter, const std::optional<QString> &toFilter,
    bool hasAttachments, std::optional<bool> isUnread, std::optional<bool> isStarred, std::optional<bool> isPinned,
    const std::optional<QString> &labelFilter, const std::optional<QDateTime> &beforeDate,
    const std::optional<QDateTime> &afterDate, const std::optional<QString> &folderFilter,
    const std::optional<QString> &accountID, const std::optional<QString> &subjectFilter,
    const std::optional<MessageListCursor> &after)
{
    AdvancedSearchSql statements;
    // A full-text query without a single word (punctuation, blanks) adds no
    // full-text condition; the other filters still apply.
    statements.pattern = RepositorySql::ftsPrefixPattern(ftsQuery);
    if (statements.pattern)
        statements.terms = RepositorySql::searchTerms(ftsQuery);
    const QString escape = RepositorySql::likeEscapeClause();
    // The conditions the walk down the date-led index keeps to by itself
    // (the trash flag, the dates, the cursor), and the others.
    QString range;
    QString others;
    StatementArguments rangeArguments;
    StatementArguments otherArguments;
    if (fromFilter && !fromFilter->isEmpty()) {
        others += u" AND (messages.fromAddress LIKE ?"_s + escape + u" OR messages.fromName LIKE ?"_s + escape + u')';
        otherArguments.push_back(RepositorySql::containsPattern(*fromFilter));
        otherArguments.push_back(RepositorySql::containsPattern(*fromFilter));
    }
    if (toFilter && !toFilter->isEmpty()) {
        others += u" AND messages.toAddresses LIKE ?"_s + escape;
        otherArguments.push_back(RepositorySql::containsPattern(*toFilter));
    }
    if (subjectFilter && !subjectFilter->isEmpty()) {
        others += u" AND messages.subject LIKE ?"_s + escape;
        otherArguments.push_back(RepositorySql::containsPattern(*subjectFilter));
    }
    if (hasAttachments)
        others += u" AND messages.hasAttachments = 1"_s;
    if (isUnread) {
        others += u" AND messages.isRead = ?"_s;
        otherArguments.push_back(*isUnread ? 0 : 1);
    }
    if (isStarred.value_or(false))
        others += u" AND messages.isStarred = 1"_s;
    if (isPinned.value_or(false))
        others += u" AND messages.isPinned = 1"_s;
    if (labelFilter && !labelFilter->isEmpty()) {
        others += u" AND "_s + labelCondition(u"messages.labels"_s);
        otherArguments.push_back(labelPattern(*labelFilter));
    }
    if (folderFilter && !folderFilter->isEmpty()) {
        const QString label = folderLabel(*folderFilter);
        if (label.compare("INBOX"_L1, Qt::CaseInsensitive) == 0) {
            others += u" AND messages.isInbox = 1"_s;
        } else {
            others += u" AND "_s + labelCondition(u"messages.labels"_s);
            otherArguments.push_back(labelPattern(label));
        }
    }
    if (accountID) {
        others += u" AND messages.accountID = ?"_s;
        otherArguments.push_back(*accountID);
    }
    statements.trash = folderFilter && folderFilter->toLower() == "trash"_L1;
    if (beforeDate) {
        range += u" AND messages.date <= ?"_s;
        rangeArguments.push_back(*beforeDate);
    }
    if (afterDate) {
        range += u" AND messages.date >= ?"_s;
        rangeArguments.push_back(*afterDate);
    }
    if (after) {
        // The first condition bounds the walk's range; the second is exact.
        range += u" AND messages.date <= ? AND (messages.date < ? OR (messages.date = ? AND messages.id < ?))"_s;
        rangeArguments.insert(rangeArguments.end(), {after->key, after->key, after->key, after->id});
    }
    const QString trashed = statements.trash ? QString() : u" AND messages.isTrashed = 0"_s;
    const QString order = u" ORDER BY messages.date DESC, messages.id DESC"_s;
    statements.arguments = otherArguments;
    statements.arguments.insert(statements.arguments.end(), rangeArguments.begin(), rangeArguments.end());
    if (!statements.pattern) {
        statements.plain = u"SELECT messages.* FROM messages WHERE 1=1"_s + others + range + trashed + order
            + u" LIMIT ?"_s;
        return statements;
    }
    statements.matches = u"SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"_s;
    statements.whole = u"SELECT messages.rowid AS __rowid, messages.date AS __date, messages.* FROM messages "
                       "NOT INDEXED WHERE messages.rowid = ?"_s
        + others + range + trashed;
    statements.lookup = u"SELECT messages.rowid, messages.date, messages.id FROM messages NOT INDEXED "
                        "WHERE messages.rowid = ?"_s
        + others + range + trashed;
    statements.walk = u"SELECT messages.rowid, messages.date, messages.id FROM messages INDEXED BY "
                      "\"idx_messages_listed_summary\" WHERE messages.isTrashed = ?"_s
        + range + order;
    statements.walkArguments = rangeArguments;
    if (!others.isEmpty()) {
        statements.walkTest = u"SELECT 1 FROM messages NOT INDEXED WHERE messages.rowid = ?"_s + others;
        statements.walkTestArguments = otherArguments;
    }
    return statements;
}

namespace {

// The page of advancedSearch() for a full-text query: its matches newest
// first (ties by id, descending), at most `limit` of them (every one for a
// negative limit), as row ids.
//
// The matches are asked of the full-text index first, once. Left to itself
// (the store keeps no statistics) SQLite would rather walk every message
// newest first and ask the index about each, seconds for a rare word at
// 100,000 messages. Then, as for the quick search: a word few messages hold
// has each of their rows looked up for its date (most often a page not in
// the cache, and past the bodies in the row); a word many hold is met near
// the top of the date-led index of the listed summaries, walked newest first
// and left once the page is full, its entries tested against the matches.
std::vector<qint64> advancedPage(DatabaseConnection &db, const MessageSearch::AdvancedSearchSql &statements,
                                 const std::vector<qint64> &matches, int limit)
{
    if (matches.empty() || limit == 0)
        return {};
    const qint64 highest = db.fetchInteger(kHighestRowStatement).value_or(0);
    const qint64 count = qint64(matches.size());
    std::vector<qint64> page;
    if (limit < 0 || count * count * kRowLookupCost <= qint64(limit) * highest) {
        struct Dated {
            QString date;
            QString id;
            qint64 rowid;
        };
        std::vector<Dated> dated;
        forEachRowOfRowids(db, statements.lookup, matches, statements.arguments, [&](const Row &row) {
            dated.push_back({row.at(1).text().value_or(QString()), row.at(2).text().value_or(QString()),
                             row.at(0).integer().value_or(0)});
        });
        std::sort(dated.begin(), dated.end(), [](const Dated &a, const Dated &b) {
            return a.date != b.date ? a.date > b.date : a.id > b.id;
        });
        if (limit >= 0 && dated.size() > size_t(limit))
            dated.resize(size_t(limit));
        for (const Dated &entry : dated)
            page.push_back(entry.rowid);
        return page;
    }

    // One walk for the messages out of the trash and, for the trash folder,
    // one for those in it, merged in the index's own order.
    std::vector<DateWalk> walks;
    for (int flag = 0; flag < (statements.trash ? 2 : 1); ++flag) {
        walks.push_back({flag == 0 ? db.cachedStatement(statements.walk) : db.prepare(statements.walk)});
        StatementArguments arguments{flag};
        arguments.insert(arguments.end(), statements.walkArguments.begin(), statements.walkArguments.end());
        walks.back().statement.bind(arguments);
        walks.back().step();
    }
    std::optional<Statement> passes;
    if (!statements.walkTest.isEmpty())
        passes.emplace(db.cachedStatement(statements.walkTest));
    StatementArguments tested{qint64(0)};
    tested.insert(tested.end(), statements.walkTestArguments.begin(), statements.walkTestArguments.end());
    while (page.size() < size_t(limit)) {
        DateWalk *next = nullptr;
        for (DateWalk &walk : walks) {
            if (!walk.onRow)
                continue;
            if (!next) {
                next = &walk;
                continue;
            }
            const int order = std::strcmp(walk.date, next->date);
            if (order > 0 || (order == 0 && std::strcmp(walk.id, next->id) > 0))
                next = &walk;
        }
        if (!next)
            break;
        if (std::binary_search(matches.begin(), matches.end(), next->rowid)) {
            bool pass = true;
            if (passes) {
                tested[0] = DatabaseValue(next->rowid);
                passes->bind(tested);
                pass = passes->step();
                passes->reset();
            }
            if (pass)
                page.push_back(next->rowid);
        }
        next->step();
    }
    for (DateWalk &walk : walks)
        walk.statement.reset();
    return page;
}

// The rows of advancedSearch()'s full-text query, rising. A word no longer
// word begins is asked for as itself, as the ranked search asks it: the
// same rows, where a prefix first merges the entries of every word it
// covers (a first "meeting budget" at 100,000 messages, a sixth of its time).
std::vector<qint64> advancedMatches(DatabaseConnection &db, const MessageSearch::AdvancedSearchSql &statements)
{
    std::vector<qint64> matches;
    Statement found = db.cachedStatement(statements.matches);
    found.reset();
    found.bind({fullTextPattern(db, statements.terms)});
    while (found.step())
        matches.push_back(found.columnValue(0).integer().value_or(0));
    found.reset();
    std::sort(matches.begin(), matches.end());
    return matches;
}

// The page of advancedSearch() when it may hold every match: each match's
// row read once, whole, and the rows that pass put in the page's order. Its
// date and id first, then the page's rows again, read each twice and took
// two statements where one serves.
QList<Message> everyAdvancedMatch(DatabaseConnection &db, const MessageSearch::AdvancedSearchSql &statements,
                                  const std::vector<qint64> &matches)
{
    struct Whole {
        QString date;
        Message message;
    };
    std::vector<Whole> rows;
    rows.reserve(matches.size());
    forEachRowOfRowids(db, statements.whole, matches, statements.arguments, [&](const Row &row) {
        rows.push_back({row.find(u"__date"_s)->text().value_or(QString()), Message::table().decode(row)});
    });
    std::sort(rows.begin(), rows.end(), [](const Whole &a, const Whole &b) {
        return a.date != b.date ? a.date > b.date : a.message.id > b.message.id;
    });
    QList<Message> messages;
    messages.reserve(qsizetype(rows.size()));
    for (Whole &row : rows)
        messages.append(std::move(row.message));
    return messages;
}

} // namespace

void MessageSearch::prepareReader(DatabaseConnection &db)
{
    const AdvancedSearchSql list = advancedSearchStatements(u"a"_s, std::nullopt, std::nullopt, false, std::nullopt,
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            std::nullopt);
    const MessageRequest ranked =
        untrashedSearchFilters(std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt);
    for (const QString &sql : {list.matches, list.whole, list.lookup, list.walk, kHighestRowStatement,
                               kRowSenderStatement, quickNewestStatement(), quickRowStatement(),
                               quickSenderStatement(), kRankedRowStatement,
                               kRankedDateStatement + u" AND "_s + ranked.conditions.join(u" AND "_s)})
        db.cachedStatement(sql);
    prepareFullTextLookups(db, u"messages_fts"_s);
}

// Registered as the library loads, before any reader can open.
namespace {
[[maybe_unused]] const bool kReadersPrepared =
    (DatabaseManager::addReaderPreparation(&MessageSearch::prepareReader), true);
} // namespace

orvane::Task<QList<Message>> MessageSearch::advancedSearch(
    QString ftsQuery, std::optional<QString> fromFilter, std::optional<QString> toFilter, bool hasAttachments,
    std::optional<bool> isUnread, std::optional<bool> isStarred, std::optional<bool> isPinned,
    std::optional<QString> labelFilter, std::optional<QDateTime> beforeDate, std::optional<QDateTime> afterDate,
    std::optional<QString> folderFilter, std::optional<QString> accountID, int limit,
    std::optional<QString> subjectFilter, std::optional<MessageListCursor> after)
{
    AdvancedSearchSql statements =
        advancedSearchStatements(ftsQuery, fromFilter, toFilter, hasAttachments, isUnread, isStarred, isPinned,
                                 labelFilter, beforeDate, afterDate, folderFilter, accountID, subjectFilter, after);
    return m_database.read([statements = std::move(statements), limit](DatabaseConnection &db) {
        if (!statements.pattern) {
            StatementArguments arguments = statements.arguments;
            arguments.push_back(limit);
            return fetchAll<Message>(db, statements.plain, arguments);
        }
        const std::vector<qint64> matches = advancedMatches(db, statements);
        if (limit < 0 || matches.size() <= size_t(limit))
            return everyAdvancedMatch(db, statements, matches);
        return messagesByRowid(db, advancedPage(db, statements, matches, limit));
    });
}

} // namespace orvane
