#include "OrvaneDomain/Pipeline/PipelineServices.h"

namespace orvane {

bool BlockedSenderSets::isBlocked(const QString &address) const
{
    const QString lowered = address.toLower();
    const QStringList pieces = lowered.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    const QString domain = pieces.isEmpty() ? QString() : pieces.last();
    if (allowedAddresses.contains(lowered) || allowedDomains.contains(domain))
        return false;
    return blockedAddresses.contains(lowered) || blockedDomains.contains(domain);
}

} // namespace orvane
