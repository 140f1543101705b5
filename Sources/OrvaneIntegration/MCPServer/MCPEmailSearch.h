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

// Whether search_emails, its first walk of the `walked` newest messages
// (`walkedFiltered` of them of the asked account and folder) short of its
// page with `found` of `limit` rows, goes on in date order rather than read
// the whole table of `messages` rows. A message walked in date order costs a
// row look-up of its own, about four times what a message costs in a read of
// the table: the walk goes on while, at the rate the newest matched, the rest
// of the page lies within a quarter of the table's rows; a walk of an account
// or a folder reads only its own messages, so a small one is always walked.
bool searchEmailsWalksOn(qint64 found, qint64 limit, qint64 walked, qint64 walkedFiltered, qint64 messages);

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
