#pragma once

#include <QChar>
#include <QString>

namespace orvane::text {

// The text without the code points `drop` accepts at either end. Walks code
// points, so a surrogate pair is kept or dropped whole.
template<typename Drop>
QString trimmedBy(const QString &text, Drop drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto codePointAt = [&](qsizetype i, qsizetype *width) -> char32_t {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        *width = 1;
        return c.unicode();
    };
    while (begin < end) {
        qsizetype width = 1;
        if (!drop(codePointAt(begin, &width)))
            break;
        begin += width;
    }
    while (end > begin) {
        qsizetype width = 1;
        qsizetype at = end - 1;
        if (text.at(at).isLowSurrogate() && at > begin && text.at(at - 1).isHighSurrogate())
            --at;
        if (!drop(codePointAt(at, &width)))
            break;
        end = at;
    }
    return text.mid(begin, end - begin);
}

inline bool isSpaceOrTab(char32_t c)
{
    return c == U' ' || c == U'\t';
}

// Blanks of every kind (the Unicode space separators) and the tab, not line
// breaks.
inline bool isHorizontalBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

// What a pattern's "\s" matches without Unicode properties: the space and
// the ASCII controls tab to carriage return.
inline bool isAsciiSpace(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

} // namespace orvane::text
