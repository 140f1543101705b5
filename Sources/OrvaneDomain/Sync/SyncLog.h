#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {

// The sync pass and the body fetches log as the account manager they belong to.
ORVANE_LOG_CATEGORY(lcAccountSync, "AccountManager")

} // namespace orvane
