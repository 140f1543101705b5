#pragma once

#include <QString>

namespace orvane {

// Turns the character references left in plain text taken from HTML mail
// into their characters: a fixed table of named references (case-sensitive,
// "&amp;" first, so a doubly escaped name decodes fully) and then decimal
// references "&#NNN;" that name a Unicode scalar value. Anything else,
// hexadecimal references included, stays as written. Pure; any thread.
QString decodeHTMLEntities(const QString &text);

} // namespace orvane
