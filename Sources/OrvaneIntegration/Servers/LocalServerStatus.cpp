/*
 * Holds the state of both servers and emits changed() only when a setter is given a state unlike
 * the stored one.
 */
#include "OrvaneIntegration/Servers/LocalServerStatus.h"

namespace orvane {

void LocalServerStatus::setREST(Server server)
{
    if (server == m_rest)
        return;
    m_rest = std::move(server);
    Q_EMIT changed();
}

void LocalServerStatus::setWebSocket(Server server)
{
    if (server == m_webSocket)
        return;
    m_webSocket = std::move(server);
    Q_EMIT changed();
}

} // namespace orvane
