#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QString>

namespace orvane {

// The local WebSocket event server (127.0.0.1, AppConstants::defaultWSPort),
// accepting only connections that present `apiToken` as their bearer token.
// start() returns once the server listens, or when it already runs; it
// throws when it cannot listen.
class WebSocketServer {
public:
    virtual ~WebSocketServer() = default;
    virtual orvane::Task<> start(QString apiToken) = 0;
};

// Stands in until the program has the WebSocket event server: start() throws
// IntegrationUnavailableError.
class UnavailableWebSocketServer final : public WebSocketServer {
public:
    orvane::Task<> start(QString apiToken) override;
};

} // namespace orvane
