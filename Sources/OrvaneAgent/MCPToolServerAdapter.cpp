/*
 * Passes the awaited tool server interface through to one owned MCPServer, which lives as long as
 * the adapter. Only starting awaits the server.
 */
#include "OrvaneAgent/MCPToolServerAdapter.h"

namespace orvane {

MCPToolServerAdapter::MCPToolServerAdapter(MCPServices services)
    : m_server(std::make_unique<MCPServer>(std::move(services)))
{
}

MCPToolServerAdapter::~MCPToolServerAdapter() = default;

orvane::Task<> MCPToolServerAdapter::startSocket(quint16 port)
{
    co_await m_server->startSocket(port);
}

orvane::Task<std::optional<QString>> MCPToolServerAdapter::socketBearerToken()
{
    co_return m_server->socketBearerToken();
}

orvane::Task<> MCPToolServerAdapter::stop()
{
    // Has returned before the task completes; the co_return only makes this a coroutine.
    m_server->stop();
    co_return;
}

} // namespace orvane
