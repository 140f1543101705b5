#pragma once

namespace orvane {

// The connection pool's limits and timings.
struct ConnectionPoolConfig {
    int maxConnectionsPerProvider = 0;
    int maxTotalConnections = 0;
    double idleTimeoutSeconds = 0;
    double reconnectDelaySeconds = 0;
    double healthCheckIntervalSeconds = 0;

    // The built-in configuration: 3 per provider kind, twice the number of
    // concurrent account syncs in total, 300 s idle expiry, 5 s reconnect
    // delay and a health check every 60 s.
    static const ConnectionPoolConfig &defaultConfig();
};

} // namespace orvane
