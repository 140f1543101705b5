#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <functional>

namespace orvane::TagPattern {

// The matches, in order, of a pattern for one HTML tag ("<img[^>]*...>",
// "<a[^>]*href...>"): every match begins with `opening`, ends with a '>', and
// between the opening and the part that decides it lies "[^>]*", so that part
// may begin anywhere before the tag's first '>'.
//
// Searched over the whole text, such a pattern is tried at every opening of
// a tag that never closes as it asks and reads on to the end each time: a
// body of unclosed tags took minutes. Here it is tried only where `opening`
// stands, on the text up to its last '>' (no match reads past one), and
// after a failed try the search goes on past that tag's first '>': a later
// opening before it has only fewer of the same places to begin the deciding
// part, so it fails as well. `visit` sees each match as globalMatch() would
// and returns whether to go on.
void forEachMatch(const QRegularExpression &pattern, const QString &text, QStringView opening,
                  const std::function<bool(const QRegularExpressionMatch &)> &visit);

} // namespace orvane::TagPattern
