#pragma once

#include <QString>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

// ICU's regular expressions for the text rules that are written in Unicode's
// own terms (\s is Unicode white space, case folding is Unicode's). A
// compiled pattern is read-only and may be shared between threads; each use
// makes its own matcher.
namespace orvane::IcuRegex {

icu::UnicodeString toICU(const QString &text);
QString fromICU(const icu::UnicodeString &text);

// A pattern that is fixed text of the program; one that does not compile is
// a programming error and stops the program.
std::unique_ptr<icu::RegexPattern> compile(const QString &pattern, uint32_t flags = 0);

// Every match replaced; the text unchanged when ICU fails.
QString replaceAll(const icu::RegexPattern &pattern, const QString &text, const QString &replacement);

// Whether the pattern matches anywhere in the text.
bool matches(const icu::RegexPattern &pattern, const QString &text);

// Whether `matcher` matches from `start` on (ending by `limit`), seeing the
// text around that region as find() would (\b and look-behind included).
// The match is then the matcher's own. For trying a pattern only where a
// match can begin.
bool matchesAt(icu::RegexMatcher &matcher, int32_t start, int32_t limit);

} // namespace orvane::IcuRegex
