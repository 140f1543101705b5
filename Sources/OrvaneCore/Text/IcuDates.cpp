/*
 * Formats one moment after giving the caller's format a fixed-offset zone, which stays set on it
 * afterwards.
 */
#include "OrvaneCore/Text/IcuDates.h"

#include <unicode/simpletz.h>
#include <unicode/unistr.h>

namespace orvane {

QString formatOnLocalClock(icu::DateFormat &format, const QDateTime &when)
{
    // The format takes ownership of the zone; UTC+2 gives 7200 s, passed as 7200000 ms.
    format.adoptTimeZone(
        new icu::SimpleTimeZone(when.toLocalTime().offsetFromUtc() * 1000, icu::UnicodeString(u"local")));
    icu::UnicodeString text;
    format.format(UDate(when.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace orvane
