/*
 * Stands in where no tool server exists: starting fails with an error, while the token query and
 * stop succeed with nothing.
 */
#include "OrvaneAgent/AgentToolServer.h"

namespace orvane {

orvane::Task<> UnavailableToolServer::startSocket(quint16)
{
    throw ToolServerUnavailableError();
    // Never reached, but it makes this a coroutine, so the error travels through the task.
    co_return;
}

orvane::Task<std::optional<QString>> UnavailableToolServer::socketBearerToken()
{
    co_return std::nullopt;
}

orvane::Task<> UnavailableToolServer::stop()
{
    co_return;
}

} // namespace orvane
