#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::FullTextQuery {

// The most terms one query sends to FTS5. Every term is another index scan
// joined to the others, so long pasted texts are cut here; what follows the
// limit is ignored (and logged by prefixPattern).
inline constexpr qsizetype maximumTerms = 64;

struct Terms {
    QStringList terms; // lower-cased words, first occurrence order, no repeats
    qsizetype ignored = 0; // distinct words beyond the limit
};

// The words of `text`: ASCII letters and digits and the characters beyond
// ASCII that words are made of (letters, digits, marks and the like) belong
// to a word; every other ASCII character, and every blank, punctuation sign
// or symbol beyond ASCII, separates; ASCII letters fold to lower case. A word
// that repeats an earlier one is dropped; at most `maximum` words are kept.
Terms terms(const QString &text, qsizetype maximum = maximumTerms);

// Each word of `text` as a quoted prefix term ("word"*), all required,
// joined by blanks; none when the text has no word. Words beyond the limit
// are left out with one log line saying how many. No text can form FTS5
// syntax: terms hold letters, digits and non-ASCII characters only.
std::optional<QString> prefixPattern(const QString &text);

} // namespace orvane::FullTextQuery
