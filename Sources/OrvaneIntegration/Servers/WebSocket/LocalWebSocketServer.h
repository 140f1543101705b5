#pragma once

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneIntegration/Servers/WebSocket/WSEvent.h"
#include "OrvaneIntegration/Servers/WebSocketServer.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace orvane {

// The local event endpoint ws://127.0.0.1:<port>/ws, on the thread that made
// it (the desktop program's main loop), so its members need no lock.
//
// A QTcpServer takes each connection and reads its upgrade request with the
// HTTP layer's reader (peeked, bounded, timed): another path gets a plain
// 404, and the bearer token is judged on the first "Authorization" header of
// that reading (QWebSocket::request() would keep only the last of two). The
// socket then goes to QWebSocketServer for the handshake; a connection
// without the token is closed with 1008 before anything is sent on it.
// Admitted clients are greeted, keep their subscriptions, and are pinged
// every heartbeat interval on `clock`; one that leaves three pings
// unanswered is dropped.
class LocalWebSocketServer final : public QObject, public WebSocketServer {
    Q_OBJECT
public:
    static constexpr qint64 maxFrameBytes = 16384;
    // A message may span frames; past this many bytes in all the client is
    // closed with 1009 (too big) before the rest is held in memory. A
    // subscription is a few hundred bytes.
    static constexpr qint64 maxMessageBytes = 64 * 1024;
    // Error lines about one client's bad messages; after them one line says
    // the rest go unlogged, so a client cannot fill the log.
    static constexpr qint64 maxLoggedMessageFailures = 5;
    static constexpr std::chrono::seconds heartbeatInterval{qint64(AppConstants::WebSocket::heartbeatIntervalSeconds)};
    static QString version() { return QStringLiteral("0.1.0"); }

    // `port` 0 takes a free one.
    explicit LocalWebSocketServer(quint16 port = AppConstants::defaultWSPort,
                                  std::shared_ptr<net::ContinuousClock> clock = net::ContinuousClock::system(),
                                  QObject *parent = nullptr);
    ~LocalWebSocketServer() override;

    // Binds and listens, then starts the heartbeat. On a running server it
    // only logs; the first token stays in force. Throws when it cannot
    // listen.
    orvane::Task<> start(QString apiToken) override;
    // Closes every client with 1001 (going away), then stops listening.
    orvane::Task<> stop() override;
    bool isRunning() const { return m_listener != nullptr; }
    quint16 port() const override;

    // When not empty, the only accounts clients may subscribe to and whose
    // events are pushed.
    QStringList permittedAccountIDs() const { return m_permittedAccountIDs; }
    void setPermittedAccountIDs(QStringList ids) { m_permittedAccountIDs = std::move(ids); }

    void broadcast(WSEventType type, QMap<QString, QString> data,
                   std::optional<QString> accountID = std::nullopt) override;

    qint64 connectedClientCount() const { return m_clients.size(); }

    static const QLoggingCategory &logger();

private:
    struct ConnectedClient {
        QString id;
        QPointer<QWebSocket> ws;
        QSet<WSEventType> subscribedEvents;
        QSet<QString> subscribedAccounts;
        bool awaitingPong = false;
        QDateTime lastPongAt;
        qint64 missedPingCount = 0;
        qint64 messageFailures = 0;

        ConnectedClient(QString clientID, QWebSocket *socket);
    };

    // Drops the listener, the handshake server and every connection.
    void tearDown();
    void acceptPending();
    void readUpgradeRequest(QTcpSocket *socket);
    void upgraded();
    static bool isClosed(const QPointer<QWebSocket> &ws);

    void handleNewConnection(QWebSocket *ws);
    void handleClientMessage(const QString &clientID, const QString &text);
    // Writes the line about one of this client's bad messages while its
    // allowance lasts, and after the last one the notice that the rest go
    // unlogged.
    void logMessageFailure(ConnectedClient &client, const std::function<void()> &writeLine);
    void handlePong(const QString &clientID);
    void handleDisconnection(const QString &clientID);

    void sendEvent(const WSEvent &event, QWebSocket *ws);
    void startHeartbeat();
    static orvane::Task<> heartbeatLoop(QPointer<LocalWebSocketServer> server,
                                        std::shared_ptr<net::ContinuousClock> clock, CancellationToken token);
    void sendPings();

    const quint16 m_requestedPort;
    const std::shared_ptr<net::ContinuousClock> m_clock;
    QByteArray m_apiToken;
    QStringList m_permittedAccountIDs;
    QHash<QString, ConnectedClient> m_clients;
    class FrameMaskWatch;
    struct Admission {
        bool admitted = false;
        QPointer<FrameMaskWatch> watch;
    };
    // Admission of each connection between its reading and its handshake,
    // by the peer's address and port, with the watch of its frames' masks.
    QHash<QString, Admission> m_admissions;
    // The upgraded connections, by the same key, for their watch to close.
    QHash<QString, QPointer<QWebSocket>> m_framed;
    // Closes the peer's connection with 1002 (a frame not masked).
    void failUnmasked(const QString &peer);
    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<QWebSocketServer> m_handshakes;
    std::optional<CancellationToken> m_heartbeat;
    // Not a detached task: it lasts as long as the server, and the programs
    // wait for detached work at exit. Cancelled, it ends by itself.
    std::optional<orvane::Task<>> m_heartbeatTask;
};

} // namespace orvane
