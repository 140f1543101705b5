#include "OrvaneCore/Mail/ConnectionPoolConfig.h"

#include "OrvaneCore/App/AppConstants.h"

namespace orvane {

const ConnectionPoolConfig &ConnectionPoolConfig::defaultConfig()
{
    static const ConnectionPoolConfig config{
        .maxConnectionsPerProvider = 3,
        .maxTotalConnections = 2 * AppConstants::Limits::maxConcurrentSyncs,
        .idleTimeoutSeconds = 300,
        .reconnectDelaySeconds = 5,
        .healthCheckIntervalSeconds = 60,
    };
    return config;
}

} // namespace orvane
