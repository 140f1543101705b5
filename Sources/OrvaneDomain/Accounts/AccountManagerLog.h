#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {
ORVANE_LOG_CATEGORY(lcAccountManager, "AccountManager")
}
