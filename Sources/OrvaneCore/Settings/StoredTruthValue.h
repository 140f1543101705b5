#pragma once

#include <QVariant>

namespace orvane {

// A stored setting read as a truth value, the way settings stores have always
// read them: a bool as itself, a number as non-zero, a text as true when,
// after leading blanks, a sign and zeros, it starts with "Y", "y", "T", "t" or
// a digit 1-9 ("YES", "true", "1"). Anything else, lists and maps included,
// is false.
bool storedTruthValue(const QVariant &value);

// A stored setting read as a whole number, the same way: a bool as 0 or 1, a
// number cut towards zero (7.5 reads 7), a text by its leading blanks, sign
// and digits ("12 minutes" reads 12, "7.5" reads 7). Anything else is 0.
qint64 storedIntegerValue(const QVariant &value);

} // namespace orvane
