#pragma once

#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane {

// The pool refused a registration for want of room: a condition of the pool,
// not a failed connection. It is the pool's providerSpecific
// MailProviderError ("no_capacity" from "pool", or "pool_limit" from the
// provider kind) with the same sentence, so callers that treat any
// MailProviderError alike still can; callers that go on with the account
// unregistered catch this type.
class ConnectionPoolCapacityError final : public MailProviderError {
public:
    enum class Limit {
        // Every entry was busy when the pool was full.
        total,
        // The provider kind already had its most entries.
        perProviderKind,
    };

    static ConnectionPoolCapacityError noCapacity(int maxTotalConnections);
    static ConnectionPoolCapacityError poolLimit(ConnectionEntry::ProviderType type, int maxConnectionsPerProvider);

    Limit limit() const { return m_limit; }

private:
    ConnectionPoolCapacityError(Limit limit, const MailProviderError &error) : MailProviderError(error), m_limit(limit) {}

    Limit m_limit;
};

} // namespace orvane
