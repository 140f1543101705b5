#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {
// Host names, addresses and Message-IDs go through privateValue; commands,
// replies and credentials are never logged.
ORVANE_LOG_CATEGORY(lcSMTP, "SMTPProvider")
} // namespace orvane
