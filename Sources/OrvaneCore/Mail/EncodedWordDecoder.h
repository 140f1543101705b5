#pragma once

#include <QString>

namespace orvane::RFC2047 {

// Turns a header value (a subject, a display name) with RFC 2047 encoded words
// ("=?charset?Q?...?=" / "=?charset?B?...?=") into plain text.
//
// Returns the input itself whenever there is nothing to decode, so callers
// can tell "changed" by comparing. A folded value is unfolded first, and
// white space alone between encoded words (or before the first) disappears.
// An encoded word that cannot be decoded contributes its payload. Adjacent
// words in one charset that only read as one (a character's bytes split
// between them) are decoded together. Charsets come from the shared charset
// layer; a name it does not know, or one with a language suffix
// ("utf-8*en"), is read as UTF-8. Pure and thread-safe.
QString decode(const QString &value);

} // namespace orvane::RFC2047
