#pragma once

#include "OrvaneCore/Mail/MessageBody.h"

#include <QString>

#include <optional>

namespace orvane {

// The plain-text preview stored with a fetched body: the first 200
// user-perceived characters of the lines that read as prose, on one line.
// Markup, entities, invisible format characters, links and emphasis markers
// are removed; header-like lines, "view in browser" invitations, separator
// rules and repeated lines are dropped.
//
// Pure and thread-safe: the compiled expressions are shared read-only, so
// the body fetches build snippets from any thread at once. The result may
// hold "<" and "&" after entity decoding; it is plain text and must be shown
// as such, never as markup.
class MessageSnippet {
public:
    static constexpr int maximumLength = 200;

    // From the text body, or from the HTML body when the text yields nothing;
    // none when neither holds a prose line.
    static std::optional<QString> make(const MessageBody &body);

    // The snippet of already plain text; none when no prose line survives.
    static std::optional<QString> extractProse(const QString &text);
};

} // namespace orvane
