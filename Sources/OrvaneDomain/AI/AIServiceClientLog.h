#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcAIServiceClient, "AIServiceClient")

} // namespace orvane
