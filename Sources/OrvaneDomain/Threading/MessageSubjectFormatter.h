#pragma once

#include <QString>

#include <optional>

namespace orvane {

// Turns a stored subject into the text a list row shows: a short trailing
// "tagline" after " | ", " — " or " - " (a sender or list name such as
// "Northwind News") is dropped, and the result can be cut to a budget of
// user-perceived characters with a trailing ellipsis.
//
// Lengths are counted in grapheme clusters, never in code units, so accented
// letters built from combining marks and emoji sequences are never split.
class MessageSubjectFormatter {
public:
    MessageSubjectFormatter() = delete;

    static QString displaySubject(const QString &subject, std::optional<int> truncationBudget = std::nullopt);
    static QString stripTrailingTagline(const QString &subject);
    static bool shouldStripTrailingTagline(const QString &leadingSegment, const QString &trailingSegment);
};

} // namespace orvane
