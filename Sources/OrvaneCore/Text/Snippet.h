#pragma once

#include <QString>

#include <optional>

namespace orvane {

// The rules that turn mail text into a one-line preview. Each is named after
// the preview it makes; all count user-perceived characters.
enum class SnippetRule {
    // The preview stored with a fetched body: the first 200 characters of
    // the lines that read as prose, on one line. Invisible format
    // characters, links and emphasis markers are removed; header-like lines,
    // "view in browser" invitations, separator rules and repeated lines are
    // dropped. None when no prose line survives.
    prose,
    // The preview read from the first octets of a body in an envelope fetch:
    // quoted-printable decoded when it looks so, lines of markup, headers,
    // links, style rules, encoded data and decoration dropped, white space
    // collapsed, the first 200 characters. None unless at least 20 of them
    // are letters.
    bodyStart,
    // A stored preview made readable where it is shown: lines that are MIME
    // boundaries ("--") or hold MIME header debris dropped, the rest joined
    // with spaces. None unless more than nine characters are left.
    readable,
    // The same for a message whose body is known to be stored: a short text
    // is the whole of it, not a fragment, so any length is kept. None when
    // nothing is left.
    readableAnyLength,
};

namespace Snippet {

inline constexpr int maximumLength = 200;

std::optional<QString> clean(const QString &text, SnippetRule rule);

// The stored preview of a body: by the prose rule from the text body (read
// as HTML when it holds a tag), or from the HTML body when the text yields
// nothing.
std::optional<QString> fromBody(const std::optional<QString> &textBody, const std::optional<QString> &htmlBody);

// Whether a stored preview is garbled (markup, references, a bare link,
// encoded data) and should be made again from the body.
bool isGarbled(const QString &snippet);

} // namespace Snippet

} // namespace orvane
