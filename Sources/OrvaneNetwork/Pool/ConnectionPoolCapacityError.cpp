/*
 * Builds the pool's two refusals, each pairing a Limit that callers can branch on with a
 * providerSpecific MailProviderError whose sentence carries the limit that was hit.
 */
#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"

namespace orvane {

ConnectionPoolCapacityError ConnectionPoolCapacityError::noCapacity(int maxTotalConnections)
{
    return ConnectionPoolCapacityError(
        Limit::total, MailProviderError::providerSpecific(
                          QStringLiteral("pool"), QStringLiteral("no_capacity"),
                          QStringLiteral("No idle connections to evict; pool at max capacity (%1)").arg(maxTotalConnections)));
}

ConnectionPoolCapacityError ConnectionPoolCapacityError::poolLimit(ConnectionEntry::ProviderType type,
                                                                   int maxConnectionsPerProvider)
{
    // The kind's text serves twice, as the error's source and inside its sentence; with a limit of
    // 3 the sentence ends in "reached (3)".
    const QString kind = toString(type);
    return ConnectionPoolCapacityError(
        Limit::perProviderKind,
        MailProviderError::providerSpecific(
            kind, QStringLiteral("pool_limit"),
            QStringLiteral("Max connections for %1 reached (%2)").arg(kind).arg(maxConnectionsPerProvider)));
}

} // namespace orvane
