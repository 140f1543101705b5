/*
 * Copies text between Qt and ICU, both UTF-16, so lengths count the same units on either side, and
 * runs compiled patterns over it. An ICU error is fatal while compiling but yields unchanged text
 * or false when matching.
 */
#include "OrvaneCore/Text/IcuRegex.h"

#include <QtGlobal>

namespace orvane::IcuRegex {

icu::UnicodeString toICU(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromICU(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

std::unique_ptr<icu::RegexPattern> compile(const QString &pattern, uint32_t flags)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toICU(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled)
        qFatal("text expression does not compile: %s", u_errorName(status));
    return compiled;
}

QString replaceAll(const icu::RegexPattern &pattern, const QString &text, const QString &replacement)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must be a named local that
    // outlives the matcher.
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status))
        return text;
    // ICU reads "$1" in the replacement as a group and a backslash as an escape.
    const icu::UnicodeString result = matcher->replaceAll(toICU(replacement), status);
    return U_FAILURE(status) ? text : fromICU(result);
}

bool matches(const icu::RegexPattern &pattern, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

bool matchesAt(icu::RegexMatcher &matcher, int32_t start, int32_t limit)
{
    UErrorCode status = U_ZERO_ERROR;
    // A start or limit outside the matcher's input sets an error status, which makes the answer
    // false.
    matcher.region(start, limit, status);
    matcher.useTransparentBounds(true);
    return U_SUCCESS(status) && matcher.lookingAt(status) && U_SUCCESS(status);
}

} // namespace orvane::IcuRegex
