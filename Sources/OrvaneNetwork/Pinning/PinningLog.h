#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {
// Host names of the pinned services are not personal data; they are logged
// as they are.
ORVANE_LOG_CATEGORY(lcCertificatePinning, "CertificatePinning")
} // namespace orvane
