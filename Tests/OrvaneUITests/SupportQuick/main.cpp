#include <QtQuickTest>

// The date picker's cases pass through Berlin's daylight-saving changes:
// the suite's JavaScript reads and writes dates on that clock.
static const bool berlinClock = qputenv("TZ", "Europe/Berlin");

QUICK_TEST_MAIN(OrvaneUISupportQuickTests)
