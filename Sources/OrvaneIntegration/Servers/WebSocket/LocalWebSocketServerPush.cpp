// The sending side of the WebSocket server: event push and the heartbeat.
#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"

#include <QWebSocket>

namespace orvane {

// An event passes up to three filters per client: its type, the server's permitted accounts and
// the client's own accounts. An empty account set on either side lets every account through, and
// an event without an account skips both account checks.
void LocalWebSocketServer::broadcast(WSEventType type, QMap<QString, QString> data, std::optional<QString> accountID)
{
    const WSEvent event{toString(type), std::move(data), WSEvent::timestampText(QDateTime::currentDateTimeUtc())};
    QStringList removals;
    qint64 sent = 0;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        const ConnectedClient &client = it.value();
        if (!client.subscribedEvents.contains(type))
            continue;
        if (accountID) {
            if (!m_permittedAccountIDs.isEmpty() && !m_permittedAccountIDs.contains(*accountID))
                continue;
            if (!client.subscribedAccounts.isEmpty() && !client.subscribedAccounts.contains(*accountID))
                continue;
        }
        if (isClosed(client.ws)) {
            // Removal waits until the loop ends, since erasing from the hash here would invalidate
            // the iterator.
            removals.append(it.key());
            continue;
        }
        sendEvent(event, client.ws);
        ++sent;
    }
    for (const QString &id : std::as_const(removals))
        m_clients.remove(id);
    if (sent > 0)
        qCDebug(logger(), "Broadcast %s to %lld client(s)", qUtf8Printable(event.event), sent);
}

void LocalWebSocketServer::sendEvent(const WSEvent &event, QWebSocket *ws)
{
    // Queued to the socket, not awaited: a slow client holds nobody up.
    ws->sendTextMessage(QString::fromUtf8(event.toJson()));
}

void LocalWebSocketServer::startHeartbeat()
{
    // The member and the loop hold copies of one token, so stop() or the destructor can end the
    // loop's sleep through m_heartbeat.
    const CancellationToken token;
    m_heartbeat = token;
    m_heartbeatTask.emplace(heartbeatLoop(QPointer<LocalWebSocketServer>(this), m_clock, token));
}

// Static, with its own hold on the clock, so a sleep under way doesn't depend on the server still
// existing. Sleeping comes first, so a new server sends no pings until one interval has passed.
orvane::Task<> LocalWebSocketServer::heartbeatLoop(QPointer<LocalWebSocketServer> server,
                                                   std::shared_ptr<net::ContinuousClock> clock, CancellationToken token)
{
    while (!token.isCancelled()) {
        try {
            co_await clock->sleep(heartbeatInterval, token);
        } catch (const CancellationError &) {
        }
        // Checked after each sleep, cancelled or not, because the server may have gone meanwhile.
        if (token.isCancelled() || !server)
            co_return;
        server->sendPings();
    }
}

void LocalWebSocketServer::sendPings()
{
    QStringList removals;
    const QStringList ids = m_clients.keys();
    for (const QString &id : ids) {
        // This works on a copy, so changes must be inserted back. The fallback's null socket
        // counts as closed.
        ConnectedClient client = m_clients.value(id, ConnectedClient(id, nullptr));
        if (isClosed(client.ws)) {
            removals.append(id);
            continue;
        }
        // No new ping goes out while one is unanswered; each pass only counts. With a limit of 3,
        // a ping sent on pass 1 leads to the close on pass 4, unless handlePong() resets the
        // count.
        if (client.awaitingPong) {
            ++client.missedPingCount;
            if (client.missedPingCount >= AppConstants::WebSocket::maxMissedPings) {
                qCCritical(logger(), "WebSocket client %s missed %lld consecutive ping(s) — disconnecting",
                           qUtf8Printable(privateValue(id)), client.missedPingCount);
                client.ws->close(QWebSocketProtocol::CloseCodeGoingAway);
                // Dropped at once, without waiting for the close to finish; the later
                // handleDisconnection() then finds nothing to remove.
                removals.append(id);
            } else {
                m_clients.insert(id, client);
            }
            continue;
        }
        client.awaitingPong = true;
        client.missedPingCount = 0;
        m_clients.insert(id, client);
        client.ws->ping();
    }
    for (const QString &id : std::as_const(removals))
        m_clients.remove(id);
    if (!removals.isEmpty())
        qCInfo(logger(), "Removed %lld stale WebSocket client(s) during heartbeat", qint64(removals.size()));
}

} // namespace orvane
