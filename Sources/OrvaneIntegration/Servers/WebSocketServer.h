#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {

// The local WebSocket event server (127.0.0.1, AppConstants::defaultWSPort),
// accepting only connections that present `apiToken` as their bearer token.
// start() returns once the server listens, or when it already runs; it
// throws when it cannot listen. LocalWebSocketServer is the program's.
class WebSocketServer {
public:
    virtual ~WebSocketServer() = default;
    virtual orvane::Task<> start(QString apiToken) = 0;
};

} // namespace orvane
