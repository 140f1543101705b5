#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneIntegration/Servers/WebSocket/WSEvent.h"

#include <QMap>
#include <QString>

#include <optional>

namespace orvane {

// The local WebSocket event server (127.0.0.1, on the port its maker gives),
// accepting only connections that present `apiToken` as their bearer token.
// start() returns once the server listens, or when it already runs; it
// throws when it cannot listen. LocalWebSocketServer is the program's.
class WebSocketServer {
public:
    virtual ~WebSocketServer() = default;
    virtual orvane::Task<> start(QString apiToken) = 0;
    // Closes every client and stops listening; nothing when not running.
    virtual orvane::Task<> stop() = 0;
    // The bound port while running, else 0.
    virtual quint16 port() const = 0;

    // Pushes one event to every client whose subscriptions admit it; one
    // timestamp for all of them. An event without an account passes every
    // account filter.
    virtual void broadcast(WSEventType type, QMap<QString, QString> data,
                           std::optional<QString> accountID = std::nullopt) = 0;
    // Each event's data, bound to its account.
    void notifyMessageReceived(const QString &messageID, const QString &accountID, const QString &from,
                               const QString &subject);
    void notifyMessageRead(const QString &messageID, const QString &accountID);
    void notifyMessageSent(const QString &messageID, const QString &accountID, const QString &to);
    void notifySyncComplete(const QString &accountID, qint64 messageCount);
    void notifySyncError(const QString &accountID, const QString &error);
};

} // namespace orvane
