/*
 * Computes the read rate and unsubscribe rule from the record's two counts, leaving JSON to the
 * codec.
 */
#include "OrvaneDomain/Detection/DetectedSubscription.h"

namespace orvane {

float DetectedSubscription::readRate() const
{
    if (messageCount <= 0)
        return 0.0f;
    return float(readCount) / float(messageCount);
}

bool DetectedSubscription::isUnsubscribeCandidate() const
{
    // One read of ten gives exactly 0.1f and fails; zero messages rate 0, so the count excludes
    // them.
    return readRate() < 0.1f && messageCount > 4;
}

QByteArray DetectedSubscription::toJson() const
{
    return json::encode(*this);
}

DetectedSubscription DetectedSubscription::fromJson(const QByteArray &text)
{
    return json::decode<DetectedSubscription>(text);
}

} // namespace orvane
