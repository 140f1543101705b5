#include "OrvaneCore/Text/Snippet.h"

#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace orvane::Snippet {

namespace {

// --- Text measured in user-perceived characters ------------------------------

// A text with its extended grapheme cluster boundaries, so that begins-with,
// contains and lengths all count whole characters (CR LF is one).
class Graphemes {
public:
    explicit Graphemes(QString text) : m_text(std::move(text)), m_isBoundary(size_t(m_text.size()) + 1, false)
    {
        for (const qsizetype at : perceived::boundaries(m_text))
            mark(at);
    }

    const QString &text() const { return m_text; }
    qsizetype count() const { return qsizetype(m_bounds.size()) - 1; }
    qsizetype start(qsizetype index) const { return m_bounds[size_t(index)]; }
    QStringView at(qsizetype index) const
    {
        return QStringView(m_text).mid(start(index), start(index + 1) - start(index));
    }
    bool isBoundary(qsizetype position) const
    {
        return position >= 0 && position <= m_text.size() && m_isBoundary[size_t(position)];
    }
    // Whether `needle` stands at `position` as whole characters.
    bool matchesAt(qsizetype position, QStringView needle) const
    {
        return isBoundary(position) && QStringView(m_text).mid(position).startsWith(needle) &&
               isBoundary(position + needle.size());
    }
    bool startsWith(QStringView prefix) const { return matchesAt(0, prefix); }
    bool contains(QStringView needle) const
    {
        for (qsizetype at = m_text.indexOf(needle); at >= 0; at = m_text.indexOf(needle, at + 1)) {
            if (matchesAt(at, needle))
                return true;
        }
        return false;
    }

private:
    void mark(qsizetype at)
    {
        if (at < 0 || at > m_text.size() || m_isBoundary[size_t(at)])
            return;
        m_isBoundary[size_t(at)] = true;
        m_bounds.push_back(at);
    }

    QString m_text;
    std::vector<qsizetype> m_bounds;
    std::vector<bool> m_isBoundary;
};

char32_t firstCodePoint(QStringView character)
{
    if (character.isEmpty())
        return 0;
    UChar32 c = 0;
    int32_t i = 0;
    U16_NEXT(reinterpret_cast<const UChar *>(character.utf16()), i, int32_t(character.size()), c);
    return char32_t(c);
}

bool isNumberCategory(char32_t c)
{
    const int8_t type = u_charType(UChar32(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A space separator or a tab: the characters that split words. Line breaks
// do not.
bool isSpaceClass(QStringView character)
{
    if (character == u"\t")
        return true;
    const char32_t c = firstCodePoint(character);
    return QStringView(character).size() == (c > 0xFFFF ? 2 : 1) && u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

QString lowerCased(const QString &text)
{
    icu::UnicodeString copy(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    copy.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar *>(copy.getBuffer()), copy.length());
}

bool startsWithAny(const Graphemes &t, std::initializer_list<QStringView> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](QStringView prefix) { return t.startsWith(prefix); });
}

bool containsAny(const Graphemes &t, std::initializer_list<QStringView> needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](QStringView needle) { return t.contains(needle); });
}

// A link with only brackets, spaces or tabs before it.
bool startsWithLinkAfterOpeners(const Graphemes &t)
{
    const auto isOpener = [](QStringView c) { return c == u"(" || c == u" " || c == u"[" || c == u"\t"; };
    qsizetype first = 0, last = t.count();
    while (first < last && isOpener(t.at(first)))
        ++first;
    while (last > first && isOpener(t.at(last - 1)))
        --last;
    const qsizetype end = t.start(last);
    for (QStringView scheme : {u"http://", u"https://"}) {
        const qsizetype at = t.start(first);
        if (t.matchesAt(at, scheme) && at + scheme.size() <= end)
            return true;
    }
    return false;
}

// A snippet holding a link with no word of prose beside it.
bool linkWithoutProse(const Graphemes &t)
{
    qsizetype wordStart = 0, wordLength = 0;
    const auto isProseWord = [&](qsizetype endIndex) {
        if (wordLength <= 3)
            return false;
        const qsizetype at = t.start(wordStart);
        const bool http = t.matchesAt(at, u"http") && at + 4 <= t.start(endIndex);
        return !http;
    };
    for (qsizetype i = 0; i < t.count(); ++i) {
        if (isSpaceClass(t.at(i))) {
            if (isProseWord(i))
                return false;
            wordStart = i + 1;
            wordLength = 0;
        } else {
            ++wordLength;
        }
    }
    return !isProseWord(t.count());
}

// A long unbroken run of letters, digits and Base64 punctuation mixing
// cases and digits: encoded data, not words.
bool looksEncoded(const Graphemes &t)
{
    qsizetype length = 0, upper = 0, lower = 0, digits = 0;
    for (qsizetype i = 0; i < t.count(); ++i) {
        const QStringView c = t.at(i);
        if (c == u" " || c == u"\t" || c == u"(" || c == u")" || c == u"\r\n")
            continue;
        ++length;
        if (c == u"+" || c == u"/" || c == u"=")
            continue;
        const char32_t first = firstCodePoint(c);
        const bool letter = u_isalpha(UChar32(first));
        const bool number = isNumberCategory(first);
        if (!letter && !number)
            return false;
        if (u_isUUppercase(UChar32(first)))
            ++upper;
        if (u_isULowercase(UChar32(first)))
            ++lower;
        if (number)
            ++digits;
    }
    if (length <= 40 || upper == 0 || lower == 0 || digits == 0)
        return false;
    return double(upper) / double(length) > 0.05 && double(lower) / double(length) > 0.1;
}

} // namespace

bool isGarbled(const QString &snippet)
{
    // Unicode white space, line breaks included, goes from both ends.
    const Graphemes t(orvane::text::trimmedBy(snippet, [](char32_t c) { return u_isUWhiteSpace(UChar32(c)) != 0; }));
    if (t.count() == 0)
        return false;
    if (startsWithAny(t, {u"<", u"&lt;", u".", u"#", u"@", u"[", u"*", u"_"}))
        return true;
    const Graphemes lowered(lowerCased(t.text()));
    if (startsWithAny(lowered, {u"view image", u"follow image", u"open image", u"load image"}))
        return true;
    if (startsWithAny(t, {u"&#", u"&amp;", u"&nbsp;"}))
        return true;
    if (containsAny(t, {u"&#xA0;", u"&#160;", u"&nbsp;"}))
        return true;
    if (startsWithLinkAfterOpeners(t))
        return true;
    if (containsAny(t, {u"http://", u"https://"}) && linkWithoutProse(t))
        return true;
    if (t.contains(u"{"))
        return true;
    return looksEncoded(t);
}

} // namespace orvane::Snippet
