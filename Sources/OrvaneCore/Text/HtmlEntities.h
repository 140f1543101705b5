#pragma once

#include <QString>
#include <QStringView>

// Character references of HTML text turned into their characters, in one
// pass, so text escaped twice comes out escaped once. Pure; any thread.
namespace orvane::HtmlEntities {

// - named references of HTML 4 and "&apos;", and the HTML names of the ASCII
//   punctuation and white space ("&colon;", "&Tab;"), case-sensitive and
//   ended by ";"; an unknown or unterminated name stays as written;
// - decimal "&#NNN;" and hexadecimal "&#xHHH;" references, the ";" optional
//   as browsers read them; 128-159 name the Windows-1252 characters a browser
//   shows for them; zero, a surrogate or a number past U+10FFFF is U+FFFD;
// - "&#" with no digit, and a lone "&", stay as written.
QString decode(QStringView text);

} // namespace orvane::HtmlEntities
