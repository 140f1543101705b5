#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {
// Account ids are the app's own identifiers, not mail data; they are logged
// as they are.
ORVANE_LOG_CATEGORY(lcConnectionPool, "ConnectionPool")
} // namespace orvane
