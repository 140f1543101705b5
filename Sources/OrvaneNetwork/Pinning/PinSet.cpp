#include "OrvaneNetwork/Pinning/PinSet.h"

namespace orvane {

bool PinSet::matches(const QString &host) const
{
    const QString lowerHost = host.toLower();
    const QString lowerDomain = domain.toLower();
    if (lowerHost == lowerDomain)
        return true;
    return includeSubdomains && lowerHost.endsWith(QLatin1Char('.') + lowerDomain);
}

} // namespace orvane
