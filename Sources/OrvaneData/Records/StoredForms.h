#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The stored forms that every writer of the record tables shares, literal SQL
// elsewhere included. Points in time use formatDatabaseDate/parseDatabaseDate
// of the access layer ("yyyy-MM-dd HH:mm:ss.SSS", UTC, truncated).
namespace orvane::StoredForms {

// A list of texts as a compact JSON array: no spaces, "/" written as "\/",
// characters beyond ASCII written as they are, "[]" for the empty list.
// Queries elsewhere look for a whole element with its quotes ("INBOX"), so
// every element is a JSON string. Never fails: a lone UTF-16 surrogate (the
// only text UTF-8 cannot carry) is written as U+FFFD.
QString encodeTextList(const QStringList &list);

// The text of a JSON array of strings; none for anything else (not JSON, not
// an array, an element that is not a string).
std::optional<QStringList> decodeTextList(QStringView text);

// Appends `text` as a JSON string, quotes included, escaped as
// encodeTextList escapes its elements.
void appendJSONString(QString &out, QStringView text);

} // namespace orvane::StoredForms
