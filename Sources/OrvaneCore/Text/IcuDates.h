#pragma once

#include <QDateTime>
#include <QString>

#include <unicode/datefmt.h>

namespace orvane {

// `when` written by `format` on the clock the user has now. ICU settles on a
// time zone once per process, so a zone changed while the program runs would
// go on showing the old zone's clock; the offset the local clock has at that
// moment, read as the rest of the program reads it, is given to the format.
QString formatOnLocalClock(icu::DateFormat &format, const QDateTime &when);

} // namespace orvane
