#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace orvane {

// What the agent needs of its tool server: bind the loopback socket, tell
// the bearer token every request must carry, stop.
class AgentToolServer {
public:
    virtual ~AgentToolServer() = default;
    // Binds 127.0.0.1:`port` (0: a free one) and listens. Throws when the
    // socket cannot be created, bound or listened on;
    // ToolServerUnavailableError when this build has no tool server at all.
    // A failed start can be tried again.
    virtual orvane::Task<> startSocket(quint16 port) = 0;
    // The port it listens on; 0 while it does not.
    virtual quint16 port() const = 0;
    // The token, none while the server has not set one.
    virtual orvane::Task<std::optional<QString>> socketBearerToken() = 0;
    virtual orvane::Task<> stop() = 0;
};

// This build has no tool server: the agent runs without one.
class ToolServerUnavailableError : public OrvaneError {
public:
    QString description() const override
    {
        return QStringLiteral("The agent tool server is not available in this build");
    }
};

// The tool server of this build: it never binds, so no client is told of
// one and no discovery file is written.
class UnavailableToolServer final : public AgentToolServer {
public:
    orvane::Task<> startSocket(quint16 port) override;
    quint16 port() const override { return 0; }
    orvane::Task<std::optional<QString>> socketBearerToken() override;
    orvane::Task<> stop() override;
};

} // namespace orvane
