#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orvane {

// The character sets a received message body may be declared in. Anything a
// message names outside this list is read as UTF-8.
enum class TextEncoding {
    utf8,
    isoLatin1,
    isoLatin2,
    ascii,
    windows1252,
    windows1251,
    iso2022JP,
    eucJP,
    shiftJIS,
};

namespace TextEncodings {

// The bytes as text in `encoding`, or none when they are not valid text in it.
// Conversions are strict on purpose: a failure must be visible so that callers
// can fall back to another encoding instead of showing mojibake.
std::optional<QString> decode(QByteArrayView bytes, TextEncoding encoding);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD. The last
// resort when no strict conversion fits: damaged text beats no text.
QString decodeLossy(QByteArrayView bytes);

// The iconv name of an encoding ("UTF-8", "CP1252", ...).
const char *iconvName(TextEncoding encoding);

} // namespace TextEncodings
} // namespace orvane
