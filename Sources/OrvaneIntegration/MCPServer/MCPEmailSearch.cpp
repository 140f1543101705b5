#include "OrvaneIntegration/MCPServer/MCPEmailSearch.h"

#include "OrvaneData/Database/DatabaseConnection.h"

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

const QString kColumns = u"SELECT id, fromAddress, fromName, subject, date, snippet, isRead, isStarred, folderPath\n"
                         "FROM messages"_s;

// The text columns come first in the table's rows, its flags and date after
// the bodies: in a scan of the table the text is tested first, so a message
// that does not match never has its HTML body's overflow pages read for its
// flag or date.
const QString kMatches = u"(subject LIKE ? OR fromAddress LIKE ? OR fromName LIKE ? OR bodyText LIKE ?)"_s;

// The date of the `newestWalked`th newest untrashed message, from the
// index of the flag and date alone: none when there are not that many.
const QString kCutoff = u"SELECT date FROM messages INDEXED BY idx_messages_isTrashed_date WHERE isTrashed = 0\n"
                        "ORDER BY date DESC LIMIT 1 OFFSET ?"_s;

const QString kHighestRow = u"SELECT max(rowid) FROM messages"_s;

// How many untrashed messages down to the cutoff's date pass the filters,
// from the list's index, which holds the flag, date, account and folder.
const QString kWindowCount = u"SELECT count(*) FROM messages INDEXED BY idx_messages_listed_summary\n"
                             "WHERE isTrashed = 0 AND date >= ?"_s;

QString filtered(QString sql, const std::optional<QString> &account, const std::optional<QString> &folder,
                 StatementArguments &bound)
{
    if (account) {
        sql += u" AND accountID = ?"_s;
        bound.push_back(*account);
    }
    if (folder) {
        sql += u" AND folderPath = ?"_s;
        bound.push_back(*folder);
    }
    return sql;
}

} // namespace

bool searchEmailsWalksOn(qint64 found, qint64 limit, qint64 walked, qint64 walkedFiltered, qint64 messages)
{
    if (walked <= 0 || messages <= 0)
        return true;
    // The messages the filters let through, of the whole mailbox, at the
    // share of the newest they let through; the walk reads at most those.
    const double filteredShare = double(std::clamp(walkedFiltered, qint64(0), walked)) / double(walked);
    const double filteredMessages = filteredShare * double(messages);
    const double toWalk = found > 0
        ? std::min(double(limit - found) * double(walkedFiltered) / double(found), filteredMessages)
        : filteredMessages;
    return toWalk * 4.0 < double(messages);
}

std::vector<Row> searchEmailRows(DatabaseConnection &db, const QString &pattern, const std::optional<QString> &account,
                                 const std::optional<QString> &folder, qint64 limit, qint64 newestWalked)
{
    if (limit <= 0)
        return {};
    const StatementArguments matching{pattern, pattern, pattern, pattern};
    const std::optional<DatabaseValue> cutoff =
        newestWalked > 0 ? db.fetchValue(kCutoff, {newestWalked - 1}) : std::nullopt;

    // The newest messages, down to the cutoff's date: every message left out
    // is older than each of them, so a full page here is the page.
    StatementArguments bound = matching;
    QString sql = kColumns + u"\nWHERE isTrashed = 0 AND "_s + kMatches;
    if (cutoff) {
        sql += u" AND date >= ?"_s;
        bound.push_back(*cutoff);
    }
    sql = filtered(std::move(sql), account, folder, bound) + u"\nORDER BY date DESC\nLIMIT ?"_s;
    bound.push_back(limit);
    std::vector<Row> rows = db.fetchAll(sql, bound);
    if (!cutoff || qint64(rows.size()) >= limit)
        return rows;

    // The rest of the page from the older messages, in date order or from
    // the whole table (see searchEmailsWalksOn()).
    const qint64 found = qint64(rows.size());
    const qint64 messages = db.fetchInteger(kHighestRow).value_or(0);
    qint64 walkedFiltered = newestWalked;
    if (account || folder) {
        StatementArguments counted{*cutoff};
        walkedFiltered = db.fetchInteger(filtered(kWindowCount, account, folder, counted), counted).value_or(0);
    }
    const bool walkOn = searchEmailsWalksOn(found, limit, newestWalked, walkedFiltered, messages);
    bound = matching;
    sql = walkOn ? kColumns + u"\nWHERE isTrashed = 0 AND "_s + kMatches + u" AND date < ?"_s
                 : kColumns + u" NOT INDEXED\nWHERE "_s + kMatches + u" AND isTrashed = 0 AND date < ?"_s;
    bound.push_back(*cutoff);
    sql = filtered(std::move(sql), account, folder, bound) + u"\nORDER BY date DESC\nLIMIT ?"_s;
    bound.push_back(limit - found);
    std::vector<Row> older = db.fetchAll(sql, bound);
    rows.insert(rows.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
    return rows;
}

} // namespace orvane
