#pragma once

#include "OrvaneDomain/Security/SecurityThreat.h"

namespace orvane {

// A finding made now, under a fresh upper-case UUID.
SecurityThreat makeThreat(const QString &messageID, SecurityThreat::ThreatType type, SecurityThreat::Severity severity,
                          const QString &description, const QString &detail);

} // namespace orvane
