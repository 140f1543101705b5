#include "OrvaneCore/Text/UserPerceivedText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace orvane::perceived {

namespace {

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ICU's character break iterator is costly to build and may not be shared
// between threads; each thread builds one on first use and keeps it.
icu::BreakIterator *characterBreaks()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return iterator.get();
}

// Calls `visit` with the end offset of every user-perceived character, in
// order, the last being text.size(), until `visit` answers false.
template <typename Visit>
void forEachEnd(QStringView text, Visit &&visit)
{
    const qsizetype size = text.size();
    if (size == 0)
        return;
    if (isAscii(text)) {
        // In ASCII every character stands alone except CR LF, which is one.
        for (qsizetype at = 1; at <= size; ++at) {
            if (at < size && text[at - 1] == u'\r' && text[at] == u'\n')
                continue;
            if (!visit(at))
                return;
        }
        return;
    }
    icu::BreakIterator *breaks = size <= std::numeric_limits<int32_t>::max() ? characterBreaks() : nullptr;
    if (!breaks) {
        // Without ICU's break data, code points stand in for characters.
        for (qsizetype at = 0; at < size;) {
            at += text[at].isHighSurrogate() && at + 1 < size && text[at + 1].isLowSurrogate() ? 2 : 1;
            if (!visit(at))
                return;
        }
        return;
    }
    // A read-only alias of the caller's text. The iterator keeps pointing
    // at it after the walk but reads it only after the next setText.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(size));
    breaks->setText(alias);
    breaks->first();
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
        if (!visit(qsizetype(at)))
            return;
    }
}

} // namespace

QList<qsizetype> boundaries(QStringView text)
{
    QList<qsizetype> offsets{0};
    forEachEnd(text, [&](qsizetype end) {
        offsets.append(end);
        return true;
    });
    return offsets;
}

void forEachCharacter(QStringView text, const std::function<bool(qsizetype start, qsizetype end)> &visit)
{
    qsizetype start = 0;
    forEachEnd(text, [&](qsizetype end) {
        const bool more = visit(start, end);
        start = end;
        return more;
    });
}

qsizetype count(QStringView text)
{
    qsizetype characters = 0;
    forEachEnd(text, [&](qsizetype) {
        ++characters;
        return true;
    });
    return characters;
}

QString prefix(const QString &text, qsizetype characters)
{
    if (characters < 0)
        return text;
    // The walk stops one character past the cut: only then is the text
    // known to be longer, and a long body is never walked to its end.
    qsizetype seen = 0;
    qsizetype cut = 0;
    bool longer = false;
    forEachEnd(text, [&](qsizetype end) {
        if (seen == characters) {
            longer = true;
            return false;
        }
        ++seen;
        cut = end;
        return true;
    });
    return longer ? text.left(cut) : text;
}

} // namespace orvane::perceived
