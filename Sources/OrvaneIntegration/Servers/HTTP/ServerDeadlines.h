#pragma once

namespace orvane {

// A deadline of the local servers, in milliseconds: `defaultMs`, or in a
// test run (ORVANE_TESTING set, any value) the positive whole number in the
// environment variable `testVariable`, so a suite can watch a deadline pass
// in a second rather than in half a minute. Read anew on every call.
int serverDeadlineMs(const char *testVariable, int defaultMs);

} // namespace orvane
