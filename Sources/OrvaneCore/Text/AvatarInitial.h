#pragma once

#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QString>

namespace orvane::text {

// The letter a round avatar shows for a name or an address: its first
// user-perceived character in upper case (an accented letter, a flag or an
// emoji stays whole; "ß" becomes "SS"); empty for an empty text. Every
// avatar drawn from a name, in C++ and in QML, takes its letter from here.
inline QString avatarInitial(const QString &text)
{
    return perceived::prefix(text, 1).toUpper();
}

} // namespace orvane::text
