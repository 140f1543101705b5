#pragma once

#include "OrvaneData/Database/FullTextQuery.h"

#include <QString>
#include <QStringList>

#include <optional>

// Small pieces of SQL text that the repository's statements share. Every
// piece that carries outside text (a search, a label, a folder or an address
// typed by the user or named by a server) is a value to bind, never part of
// the statement text.
namespace orvane::RepositorySql {

// Whether a folder path or label names the inbox ("INBOX" in any letter
// case), and whether a label list holds such a label.
bool isInboxName(const QString &name);
bool containsInbox(const QStringList &labels);

// `text` with "\", "%" and "_" escaped by a backslash, for a LIKE pattern that
// declares ESCAPE '\' (likeEscapeClause()), so the text only ever matches
// itself. LIKE keeps comparing ASCII letters without regard to case.
QString escapeLike(const QString &text);

// " ESCAPE '\'", to follow every "LIKE ?" whose pattern went through
// escapeLike().
QString likeEscapeClause();

// "%" + escapeLike(text) + "%": a substring test.
QString containsPattern(const QString &text);

// The pattern that tests whether a message's label list holds `label` as a
// whole element: the label written as the record layer stores a list element
// (a JSON string with its quotes, "/" as "\/", quotes and backslashes
// escaped), then LIKE-escaped and framed by "%". Bound to
// "labels LIKE ? ESCAPE '\'"; letter case of ASCII letters is ignored.
QString labelPattern(const QString &label);

// The label test as a condition on `column` (normally "labels" or
// "messages.labels"), with one bound value: labelPattern().
QString labelCondition(const QString &column);

// The most terms one full-text search uses. FTS5 reads the whole index
// entry of every term and intersects them all, so a pasted paragraph of a few
// hundred words took most of a minute.
inline constexpr qsizetype kMaximumSearchTerms = FullTextQuery::maximumTerms;

// The tokens of text typed by the user (runs of ASCII letters and digits and
// of characters above U+007F, ASCII letters folded to lower case, everything
// else separating tokens), each once, in the order they first appear, and at
// most kMaximumSearchTerms of them: the rest are ignored, which the log says.
QStringList searchTerms(const QString &text);

// The label test for a label fixed in our own code ("SENT", "SET_ASIDE",
// "SPAM"), with labelPattern() written into the statement as a literal
// instead of bound: the mailbox views' partial indexes are defined on these
// very conditions, and SQLite uses a partial index only for a statement that
// repeats its condition, which a bound value never does. Never for a label
// that came from outside.
QString fixedLabelCondition(const QString &column, const QString &label);

// The FTS5 query for text typed by the user: each of its searchTerms() as a
// prefix term "token*", the terms joined by blanks, so every term must match.
// Tokens are plain words, so nothing the user types reaches FTS5 as query
// syntax. None when the text holds no token: the caller then runs no
// full-text query at all.
std::optional<QString> ftsPrefixPattern(const QString &text);

} // namespace orvane::RepositorySql
