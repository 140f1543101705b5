#include "OrvaneDomain/Threading/MessageSubjectFormatter.h"

#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QStringList>

#include <algorithm>

namespace orvane {

namespace {

const QChar kEllipsis(0x2026);
constexpr int kMaxTaglineCharacters = 40;
constexpr int kMaxTaglineWords = 4;

// Whether position starts or ends a user-perceived character; `starts` are
// the text's boundaries.
bool isAtBoundary(const QList<qsizetype> &starts, qsizetype position)
{
    return std::binary_search(starts.cbegin(), starts.cend(), position);
}

// Tab, line feed to carriage return, U+0085 and the Z categories: exactly the
// characters Qt treats as spaces.
bool isTrimCharacter(char32_t codePoint)
{
    return QChar::isSpace(codePoint);
}

QString trimmed(const QString &text)
{
    return text::trimmedBy(text, isTrimCharacter);
}

int wordCount(const QString &text)
{
    const QList<qsizetype> starts = perceived::boundaries(text);
    int words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
        // The character's first code point, read in place: this runs for
        // every subject a sync stores.
        const qsizetype at = starts[i];
        const QChar c = text.at(at);
        const char32_t first = c.isHighSurrogate() && at + 1 < starts[i + 1] && text.at(at + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(c, text.at(at + 1))
            : c.unicode();
        const bool isBreak = QChar::isSpace(first);
        if (!isBreak && !inWord)
            ++words;
        inWord = !isBreak;
    }
    return words;
}

bool containsLetter(const QString &text, bool lowercaseOnly)
{
    for (const char32_t cp : text.toUcs4()) {
        const QChar::Category category = QChar::category(cp);
        if (lowercaseOnly) {
            if (category == QChar::Letter_Lowercase)
                return true;
        } else if ((category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)
                   || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)) {
            return true;
        }
    }
    return false;
}

// The last occurrence of separator in text that starts and ends on grapheme
// boundaries; a hyphen carrying a combining mark is not a hyphen.
qsizetype lastSeparatorOccurrence(const QString &text, const QList<qsizetype> &starts, const QString &separator)
{
    qsizetype from = text.size() - separator.size();
    while (from >= 0) {
        const qsizetype index = text.lastIndexOf(separator, from);
        if (index < 0)
            return -1;
        if (isAtBoundary(starts, index) && isAtBoundary(starts, index + separator.size()))
            return index;
        from = index - 1;
    }
    return -1;
}

} // namespace

bool MessageSubjectFormatter::shouldStripTrailingTagline(const QString &leadingSegment,
                                                         const QString &trailingSegment)
{
    if (leadingSegment.isEmpty() || trailingSegment.isEmpty())
        return false;
    if (perceived::count(trailingSegment) > kMaxTaglineCharacters)
        return false;
    const int words = wordCount(trailingSegment);
    if (words < 1 || words > kMaxTaglineWords)
        return false;
    // Capitals only ("IT", "URGENT") or no letters at all (a number, a date)
    // is more likely part of the subject than the name of a sender.
    return containsLetter(trailingSegment, false) && containsLetter(trailingSegment, true);
}

QString MessageSubjectFormatter::stripTrailingTagline(const QString &subject)
{
    const QString text = trimmed(subject);
    if (text.isEmpty())
        return subject;
    static const QStringList separators = {
        QStringLiteral(" | "),
        QStringLiteral(" ") + QChar(0x2014) + QStringLiteral(" "),
        QStringLiteral(" - "),
    };
    // Most subjects hold no separator: their boundaries are never needed.
    std::optional<QList<qsizetype>> starts;
    for (const QString &separator : separators) {
        if (!text.contains(separator))
            continue;
        if (!starts)
            starts = perceived::boundaries(text);
        const qsizetype index = lastSeparatorOccurrence(text, *starts, separator);
        if (index < 0)
            continue;
        const QString leading = trimmed(text.left(index));
        const QString trailing = trimmed(text.mid(index + separator.size()));
        if (shouldStripTrailingTagline(leading, trailing))
            return leading;
    }
    return text;
}

QString MessageSubjectFormatter::displaySubject(const QString &subject, std::optional<int> truncationBudget)
{
    const QString display = stripTrailingTagline(subject);
    if (!truncationBudget || *truncationBudget <= 0)
        return display;
    const int budget = *truncationBudget;
    if (budget >= perceived::count(display))
        return display;
    if (budget == 1)
        return QString(kEllipsis);
    return perceived::prefix(display, budget - 1) + kEllipsis;
}

} // namespace orvane
