#pragma once

#include <QString>

#include <optional>

namespace orvane {

struct Message;

// Text helpers of the reading pane: turning plain text into the HTML the
// renderer shows, making a readable placeholder from a stored snippet, and
// the synthetic source shown by the raw-source sheet.
namespace MessageBodyText {

// "&", "<" and ">" as entities (quotes are left alone).
QString escapeHTML(const QString &text);

// Escapes the text, links web addresses and then, outside those links,
// e-mail addresses, turns blank lines into paragraphs and single line feeds
// into <br>, and wraps the whole in one paragraph.
QString plainTextToHTML(const QString &text);

// What a stored body shows as: its HTML, else its plain text made HTML as
// above; nothing when it holds neither. Every view that draws a message's
// body goes through this, so a plain-text message reads the same in the
// pane and in a conversation.
std::optional<QString> storedBodyHTML(const Message &message);

// The snippet without MIME debris (boundary and header lines), joined on one
// line; nothing when it is absent or shorter than 10 characters.
std::optional<QString> cleanSnippet(const std::optional<QString> &snippet);

// Header lines, a separator and the stored body, for the raw-source sheet.
QString syntheticRawSource(const Message &message);

// Whether the body asks for a read receipt.
bool hasReadReceiptRequest(const QString &bodyHTML, const QString &bodyText);

// The body shown for a failed load, with the error text escaped.
QString loadFailureHTML(const QString &description);

} // namespace MessageBodyText

} // namespace orvane
