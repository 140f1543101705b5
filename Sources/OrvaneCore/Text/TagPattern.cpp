/*
 * Walks a text from one tag opening to the next and tries the pattern anchored at each, going on
 * after a match or after a failed tag's first '>', until the openings run out or visit answers
 * false.
 */
#include "OrvaneCore/Text/TagPattern.h"

#include "OrvaneCore/Text/RepeatedMatch.h"

namespace orvane::TagPattern {

void forEachMatch(const QRegularExpression &pattern, const QString &text, QStringView opening,
                  const std::function<bool(const QRegularExpressionMatch &)> &visit)
{
    const qsizetype lastClose = text.lastIndexOf(u'>');
    if (!pattern.isValid() || lastClose < 0)
        return;
    // Up to the last '>', a match's closing "[^>]*>" cannot fail.
    const QStringView view = QStringView(text).first(lastClose + 1);
    const QRegularExpression::MatchOptions options =
        orvane::text::optionsForRepeatedTries(view, QRegularExpression::AnchorAtOffsetMatchOption);
    qsizetype from = 0;
    for (;;) {
        // The opening is compared with exact case, whatever options the pattern carries.
        const qsizetype start = view.indexOf(opening, from);
        if (start < 0)
            return;
        const QRegularExpressionMatch match =
            pattern.match(view, start, QRegularExpression::NormalMatch, options);
        if (match.hasMatch()) {
            if (!visit(match))
                return;
            from = match.capturedEnd(0);
            continue;
        }
        const qsizetype close = view.indexOf(u'>', start + opening.size());
        if (close < 0)
            return;
        // With the opening "<a" in "<a <a x>", a failed try at 0 finds the '>' at 7 and goes on
        // from 8, so the opening at 3 is never tried.
        from = close + 1;
    }
}

} // namespace orvane::TagPattern
