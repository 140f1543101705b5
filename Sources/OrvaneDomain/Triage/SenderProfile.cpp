#include "OrvaneDomain/Triage/SenderProfile.h"

#include <algorithm>

namespace orvane {

float SenderProfile::importance(const QDateTime &now) const
{
    if (messageCount <= 0)
        return 0.3f;
    const float count = float(messageCount);
    float value = 0;
    value += 0.35f * (float(repliedCount) / count);
    value += 0.25f * (float(readCount) / count);
    value += 0.15f * (1.0f - float(archivedWithoutReadingCount) / count);
    const double days = double(lastInteractionDate.msecsTo(now)) / 1000.0 / 86400.0;
    value += 0.15f * std::max(0.0f, 1.0f - float(days) / 90.0f);
    if (isVIP)
        value += 0.1f;
    if (isContact)
        value = std::max(value, 0.4f);
    return std::min(1.0f, std::max(0.0f, value));
}

} // namespace orvane
