#pragma once

#include "OrvaneData/Database/Row.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvane {

class DatabaseConnection;

// How many of the newest messages search_emails looks through in date order
// before it judges, from how many of them matched, how to find the rest.
inline constexpr qint64 kSearchEmailsNewestWalked = 2000;

// The rows of the tool server's text search: the untrashed messages whose
// subject, sender address, sender name or plain body is LIKE `pattern`
// (SQLite's LIKE: "%" and "_" are wildcards, ASCII letters match either
// case, no escape character), of `account` and in `folder` (exact) when
// given, the `limit` newest first, with the columns id, fromAddress,
// fromName, subject, date, snippet, isRead, isStarred and folderPath. Rows of
// one date may come in any order among themselves, as with ORDER BY date.
//
// The same rows as that one statement with ORDER BY date DESC and LIMIT, in
// a few statements inside the caller's read block: when the newest
// `newestWalked` messages hold the page it comes from them, in date order;
// otherwise the rest of the page comes from the older ones, in date order
// while their share of matches promises it soon, else from the table read in
// its stored order and sorted. Walking the whole mailbox in date order looks
// each row up apart, a page decrypted for nearly every message when few
// match, three to four times what reading the table in order costs. Throws
// SQLiteError.
std::vector<Row> searchEmailRows(DatabaseConnection &db, const QString &pattern, const std::optional<QString> &account,
                                 const std::optional<QString> &folder, qint64 limit,
                                 qint64 newestWalked = kSearchEmailsNewestWalked);

} // namespace orvane
