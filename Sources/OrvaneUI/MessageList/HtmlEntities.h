#pragma once

#include <QString>

namespace orvane {

// Turns the character references left in a stored preview into their
// characters. A preview can come escaped once more than its message (a
// provider's snippet escapes the text it takes from HTML), so one level of
// "&amp;" goes first and a doubly escaped name decodes fully; the references
// of invisible characters and wide spaces then read as nothing or a space;
// the rest decodes once as HtmlEntities::decode says. Pure; any thread.
QString decodeHTMLEntities(const QString &text);

} // namespace orvane
