#pragma once

#include "OrvaneAgent/AgentToolServer.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include <memory>

namespace orvane {

// The agent's tool server: the MCP server of OrvaneIntegration, behind the
// face the bootstrap knows.
class MCPToolServerAdapter final : public AgentToolServer {
public:
    explicit MCPToolServerAdapter(MCPServices services);
    ~MCPToolServerAdapter() override;

    orvane::Task<> startSocket(quint16 port) override;
    quint16 port() const override { return m_server->port(); }
    orvane::Task<std::optional<QString>> socketBearerToken() override;
    orvane::Task<> stop() override;

private:
    std::unique_ptr<MCPServer> m_server;
};

} // namespace orvane
