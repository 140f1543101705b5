#include "SuiteHome.h"

// Qt Quick Test's main makes the application object and the QML engine
// (whose compiled files go under the cache folder) before any set-up of the
// suite runs: its home is named before main begins.
static const bool ownHome = (orvane::test::useOwnHome(), true);
