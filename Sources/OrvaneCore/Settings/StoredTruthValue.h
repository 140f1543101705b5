#pragma once

#include <QVariant>

namespace orvane {

// A stored setting read as a truth value, the way settings stores have always
// read them: a bool as itself, a number as non-zero, a text as true when,
// after leading blanks, a sign and zeros, it starts with "Y", "y", "T", "t" or
// a digit 1-9 ("YES", "true", "1"). Anything else, lists and maps included,
// is false.
bool storedTruthValue(const QVariant &value);

} // namespace orvane
