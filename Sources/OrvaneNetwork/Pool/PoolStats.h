#pragma once

namespace orvane {

// Counts of the connection pool at one moment. An entry being reconnected
// counts only in the total.
struct PoolStats {
    int totalConnections = 0;
    int activeConnections = 0;
    int idleConnections = 0;
    int failedConnections = 0;
    int queuedOperations = 0;
    int activeSyncs = 0;

    bool operator==(const PoolStats &) const = default;
};

} // namespace orvane
