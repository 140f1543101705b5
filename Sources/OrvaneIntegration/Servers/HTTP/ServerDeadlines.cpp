/*
 * Picks between a server's normal deadline and a test's override.
 */
#include "OrvaneIntegration/Servers/HTTP/ServerDeadlines.h"

#include <QtGlobal>

namespace orvane {

int serverDeadlineMs(const char *testVariable, int defaultMs)
{
    if (!qEnvironmentVariableIsSet("ORVANE_TESTING"))
        return defaultMs;
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(testVariable, &ok);
    // "1500" gives 1500; unset, "0", "-5" and "2s" give the default.
    return ok && value > 0 ? value : defaultMs;
}

} // namespace orvane
