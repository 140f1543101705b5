#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneIntegration/Servers/HTTP/BearerToken.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPRequestReader.h"

#include <QtEndian>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <limits>

namespace orvane {

ORVANE_LOG_CATEGORY(lcWebSocketServer, "WebSocketServer")

namespace {

class WebSocketServerStartError : public OrvaneError {
public:
    explicit WebSocketServerStartError(QString reason) : m_reason(std::move(reason)) {}
    QString description() const override
    {
        return QStringLiteral("The WebSocket server cannot listen on 127.0.0.1: %1").arg(m_reason);
    }

private:
    QString m_reason;
};

// How long stop() waits for one client to answer its close frame.
constexpr int closeWaitMs = 3000;

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(' ') + QString::number(port);
}

// Resumes once `ws` has disconnected (or is gone), at the latest after
// closeWaitMs.
orvane::Task<> untilClosed(QPointer<QWebSocket> ws)
{
    if (!ws || ws->state() == QAbstractSocket::UnconnectedState)
        co_return;
    AsyncResult<void> closed;
    QObject context;
    QObject::connect(ws, &QWebSocket::disconnected, &context, [closed] { closed.setValue(); });
    QObject::connect(ws, &QObject::destroyed, &context, [closed] { closed.setValue(); });
    QTimer::singleShot(closeWaitMs, &context, [closed] { closed.setValue(); });
    co_await closed;
}

// Whether a request asks to become a WebSocket: a GET naming "websocket"
// in Upgrade and "upgrade" in Connection, each among its comma-separated
// tokens.
bool asksForUpgrade(const HTTPRequest &head)
{
    const auto names = [&head](QByteArrayView header, QByteArrayView token) {
        const std::optional<QByteArray> value = head.header(header);
        if (!value)
            return false;
        for (const QByteArray &part : value->split(','))
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    return head.method == "GET" && names("Upgrade", "websocket") && names("Connection", "upgrade");
}

} // namespace

// Reads the header of every frame a client sends before QWebSocket takes
// the bytes, since QWebSocket does not look at the mask bit, and a server
// must fail the connection on a frame that is not masked. It reads the
// socket's unread bytes without taking them: a direct slot on readyRead,
// made before QWebSocket's, sees new bytes first; a queued one, made after
// QWebSocket's, notes what QWebSocket left.
class LocalWebSocketServer::FrameMaskWatch final : public QObject {
public:
    FrameMaskWatch(QTcpSocket *socket, std::function<void()> onUnmasked)
        : QObject(socket), m_socket(socket), m_onUnmasked(std::move(onUnmasked))
    {
        connect(socket, &QTcpSocket::readyRead, this, &FrameMaskWatch::scan);
    }

    // The handshake is answered: what the client sends from now on is
    // frames.
    void startFraming()
    {
        m_framing = true;
        connect(m_socket, &QTcpSocket::readyRead, this, &FrameMaskWatch::noteTaken, Qt::QueuedConnection);
        scan();
    }

private:
    void scan()
    {
        if (!m_framing || m_failed)
            return;
        const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
        qsizetype at = std::min(m_seen, data.size());
        while (at < data.size()) {
            if (m_skip > 0) {
                const qint64 step = std::min<qint64>(m_skip, data.size() - at);
                at += qsizetype(step);
                m_skip -= step;
                continue;
            }
            // A header's bytes are copied as they come: QWebSocket reads a
            // header piece by piece too, so the part of it that came first
            // may be gone from the socket when the rest arrives.
            const qsizetype wanted = m_header.size() < 2 ? 2 : headerLength(m_header);
            const qsizetype step = std::min(wanted - m_header.size(), data.size() - at);
            m_header.append(data.constData() + at, step);
            at += step;
            if (m_header.size() < wanted)
                break;
            if (m_header.size() == 2 && (static_cast<unsigned char>(m_header.at(1)) & 0x80) == 0) {
                m_failed = true;
                m_onUnmasked();
                return;
            }
            if (m_header.size() < headerLength(m_header))
                continue;
            const quint64 shortLength = static_cast<unsigned char>(m_header.at(1)) & 0x7F;
            quint64 length = shortLength;
            if (shortLength == 126)
                length = qFromBigEndian<quint16>(m_header.constData() + 2);
            else if (shortLength == 127)
                length = qFromBigEndian<quint64>(m_header.constData() + 2);
            m_header.clear();
            // The masking key, then the payload. A length past any frame we
            // take is QWebSocket's to refuse (1009).
            m_skip = qint64(std::min<quint64>(length, quint64(std::numeric_limits<qint32>::max()))) + 4;
        }
        m_seen = data.size();
    }

    // The bytes of a frame header before its masking key, once its first
    // two are known.
    static qsizetype headerLength(const QByteArray &header)
    {
        const unsigned shortLength = static_cast<unsigned char>(header.at(1)) & 0x7F;
        return shortLength == 126 ? 4 : shortLength == 127 ? 10 : 2;
    }

    void noteTaken()
    {
        // QWebSocket takes bytes from the front only, and every byte it could
        // take had been read here first.
        m_seen = m_socket->bytesAvailable();
    }

    QTcpSocket *const m_socket;
    const std::function<void()> m_onUnmasked;
    bool m_framing = false;
    bool m_failed = false;
    // The socket's unread bytes at the last look, all of them read here; m_skip
    // more belong to the frame under way, or m_header holds the start of the
    // next frame's header.
    qint64 m_seen = 0;
    qint64 m_skip = 0;
    QByteArray m_header;
};

const QLoggingCategory &LocalWebSocketServer::logger()
{
    return lcWebSocketServer();
}

LocalWebSocketServer::ConnectedClient::ConnectedClient(QString clientID, QWebSocket *socket)
    : id(std::move(clientID)), ws(socket), lastPongAt(QDateTime::currentDateTimeUtc())
{
    for (const WSEventType type : allCases<WSEventType>())
        subscribedEvents.insert(type);
}

LocalWebSocketServer::LocalWebSocketServer(quint16 port, std::shared_ptr<net::ContinuousClock> clock, QObject *parent)
    : QObject(parent), m_requestedPort(port), m_clock(std::move(clock))
{
}

LocalWebSocketServer::~LocalWebSocketServer()
{
    if (m_heartbeat)
        m_heartbeat->cancel();
    tearDown();
}

quint16 LocalWebSocketServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

orvane::Task<> LocalWebSocketServer::start(QString apiToken)
{
    if (m_listener) {
        qCInfo(lcWebSocketServer, "WebSocket server already running");
        co_return;
    }
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(QHostAddress::LocalHost, m_requestedPort))
        throw WebSocketServerStartError(listener->errorString());
    auto handshakes = std::make_unique<QWebSocketServer>(AppConstants::appShortName(), QWebSocketServer::NonSecureMode);
    handshakes->setHandshakeTimeout(HTTPRequestReader::defaultTimeoutMs);
    connect(handshakes.get(), &QWebSocketServer::newConnection, this, &LocalWebSocketServer::upgraded);
    connect(listener.get(), &QTcpServer::newConnection, this, &LocalWebSocketServer::acceptPending);
    m_apiToken = apiToken.toUtf8();
    m_listener = std::move(listener);
    m_handshakes = std::move(handshakes);
    startHeartbeat();
    qCInfo(lcWebSocketServer, "%s WebSocket server started on ws://127.0.0.1:%hu/ws",
           qUtf8Printable(AppConstants::appShortName()), m_listener->serverPort());
}

orvane::Task<> LocalWebSocketServer::stop()
{
    const QPointer<LocalWebSocketServer> self(this);
    if (m_heartbeat) {
        m_heartbeat->cancel();
        m_heartbeat.reset();
        // The loop wakes from its cancelled sleep on a later turn of the
        // event loop; stopped means it has ended, not that it will.
        if (m_heartbeatTask) {
            const orvane::Task<> heartbeat = std::move(*m_heartbeatTask);
            m_heartbeatTask.reset();
            co_await heartbeat;
            if (!self)
                co_return;
        }
    }
    const QList<ConnectedClient> clients = m_clients.values();
    for (const ConnectedClient &client : clients) {
        if (isClosed(client.ws))
            continue;
        client.ws->close(QWebSocketProtocol::CloseCodeGoingAway);
        co_await untilClosed(client.ws);
        if (!self)
            co_return;
    }
    m_clients.clear();
    tearDown();
    qCInfo(lcWebSocketServer, "WebSocket server stopped");
}

void LocalWebSocketServer::tearDown()
{
    if (m_handshakes) {
        // The connections are the handshake server's children; they go with
        // it, and none of their signals reaches this server any more.
        for (QWebSocket *ws : m_handshakes->findChildren<QWebSocket *>())
            ws->disconnect(this);
        m_handshakes.reset();
    }
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    m_admissions.clear();
    m_framed.clear();
}

void LocalWebSocketServer::acceptPending()
{
    while (m_listener && m_listener->hasPendingConnections())
        readUpgradeRequest(m_listener->nextPendingConnection());
}

void LocalWebSocketServer::readUpgradeRequest(QTcpSocket *socket)
{
    // Ours until the handshake takes it; dropped when it closes before.
    socket->setParent(this);
    const auto dropOnClose =
        std::make_shared<QMetaObject::Connection>(connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater));
    auto *reader = new HTTPRequestReader(socket, HTTPRequestReader::Mode::peek, HTTPRequestReader::defaultTimeoutMs, socket);
    connect(reader, &HTTPRequestReader::failed, socket, [socket, reader](int status, const QByteArray &) {
        reader->deleteLater();
        if (status != 0) {
            HTTPResponse reply;
            reply.status = status;
            socket->write(reply.serialise(false, false));
        }
        socket->disconnectFromHost();
    });
    connect(reader, &HTTPRequestReader::headRead, this, [this, socket, reader, dropOnClose](const HTTPRequest &head) {
        reader->deleteLater();
        if (head.path != "/ws" || !m_handshakes) {
            HTTPResponse reply;
            reply.status = 404;
            reply.setHeader("Content-Type", "text/plain; charset=utf-8");
            reply.body = "Not Found";
            socket->write(reply.serialise(false, head.method == "HEAD"));
            socket->disconnectFromHost();
            return;
        }
        // A plain request would meet a handshake that answers nothing.
        if (!asksForUpgrade(head)) {
            HTTPResponse reply;
            reply.status = 426;
            reply.setHeader("Upgrade", "websocket");
            reply.setHeader("Connection", "Upgrade");
            reply.setHeader("Sec-WebSocket-Version", "13");
            reply.setHeader("Content-Type", "text/plain; charset=utf-8");
            reply.body = "This endpoint speaks only WebSocket: send a GET with \"Upgrade: websocket\" and "
                         "\"Connection: Upgrade\".";
            socket->write(reply.serialise(false, head.method == "HEAD"));
            socket->disconnectFromHost();
            return;
        }
        // The token counts only in the first "Authorization" header of the
        // request as we read it.
        const std::optional<QByteArray> authorization = head.header("Authorization");
        const std::optional<QByteArray> token = authorization ? bearerCredential(*authorization) : std::nullopt;
        const bool admitted = token && bearerTokensEqual(*token, m_apiToken);
        const QString key = peerKey(socket->peerAddress(), socket->peerPort());
        // Made now, so that its look at new bytes comes before QWebSocket's.
        auto *watch = new FrameMaskWatch(socket, [self = QPointer<LocalWebSocketServer>(this), key] {
            if (self)
                self->failUnmasked(key);
        });
        m_admissions.insert(key, Admission{admitted, watch});
        disconnect(*dropOnClose);
        // A handshake that fails closes the socket: forget it then.
        connect(socket, &QTcpSocket::disconnected, this, [this, key, socket] {
            if (m_admissions.remove(key) > 0)
                socket->deleteLater();
        });
        m_handshakes->handleConnection(socket);
    });
    reader->start();
}

void LocalWebSocketServer::upgraded()
{
    while (m_handshakes && m_handshakes->hasPendingConnections()) {
        QWebSocket *ws = m_handshakes->nextPendingConnection();
        const QString key = peerKey(ws->peerAddress(), ws->peerPort());
        const Admission admission = m_admissions.value(key);
        const bool admitted = admission.admitted;
        m_admissions.remove(key);
        if (admission.watch) {
            m_framed.insert(key, ws);
            connect(ws, &QObject::destroyed, this, [this, key] { m_framed.remove(key); });
            admission.watch->startFraming();
        }
        ws->setMaxAllowedIncomingFrameSize(maxFrameBytes);
        ws->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        if (!admitted) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            continue;
        }
        handleNewConnection(ws);
    }
}

void LocalWebSocketServer::failUnmasked(const QString &peer)
{
    const QPointer<QWebSocket> ws = m_framed.value(peer);
    if (isClosed(ws))
        return;
    qCWarning(lcWebSocketServer, "WebSocket client %s sent a frame that is not masked; closing with 1002",
              qUtf8Printable(privateValue(peer)));
    // Nothing of that frame reaches the server's handlers.
    disconnect(ws, &QWebSocket::textMessageReceived, this, nullptr);
    ws->close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Client frames must be masked"));
}

bool LocalWebSocketServer::isClosed(const QPointer<QWebSocket> &ws)
{
    return !ws || ws->state() != QAbstractSocket::ConnectedState;
}

void LocalWebSocketServer::handleNewConnection(QWebSocket *ws)
{
    const QString clientID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_clients.insert(clientID, ConnectedClient(clientID, ws));
    qCInfo(lcWebSocketServer, "WebSocket client connected: %s (total: %lld)", qUtf8Printable(privateValue(clientID)),
           qint64(m_clients.size()));
    const WSEvent greeting{QStringLiteral("connected"),
                           {{QStringLiteral("clientID"), clientID},
                            {QStringLiteral("server"), AppConstants::appShortName()},
                            {QStringLiteral("version"), version()}},
                           WSEvent::timestampText(QDateTime::currentDateTimeUtc())};
    sendEvent(greeting, ws);
    connect(ws, &QWebSocket::textMessageReceived, this,
            [this, clientID](const QString &text) { handleClientMessage(clientID, text); });
    connect(ws, &QWebSocket::pong, this, [this, clientID](quint64, const QByteArray &) { handlePong(clientID); });
    // Queued: a close can finish inside a pass over the clients.
    connect(ws, &QWebSocket::disconnected, this, [this, clientID] {
        QMetaObject::invokeMethod(this, [this, clientID] { handleDisconnection(clientID); }, Qt::QueuedConnection);
    });
}

void LocalWebSocketServer::logMessageFailure(ConnectedClient &client, const std::function<void()> &writeLine)
{
    if (client.messageFailures >= maxLoggedMessageFailures)
        return;
    writeLine();
    if (++client.messageFailures == maxLoggedMessageFailures)
        qCCritical(lcWebSocketServer, "Further invalid messages from client %s are not logged",
                   qUtf8Printable(privateValue(client.id)));
}

void LocalWebSocketServer::handleClientMessage(const QString &clientID, const QString &text)
{
    const auto found = m_clients.find(clientID);
    if (found == m_clients.end())
        return;
    WSSubscription subscription;
    try {
        subscription = json::decode<WSSubscription>(text.toUtf8());
    } catch (const JsonDecodingError &) {
        logMessageFailure(found.value(), [&clientID] {
            qCCritical(lcWebSocketServer, "Invalid subscription message from client %s",
                       qUtf8Printable(privateValue(clientID)));
        });
        return;
    }
    ConnectedClient client = found.value();
    auto eventTypes = [](const QStringList &names) {
        QList<WSEventType> types;
        for (const QString &name : names) {
            if (const std::optional<WSEventType> type = fromString<WSEventType>(name))
                types.append(*type);
        }
        return types;
    };
    if (subscription.action == QLatin1String("subscribe")) {
        if (subscription.events) {
            for (const WSEventType type : eventTypes(*subscription.events))
                client.subscribedEvents.insert(type);
        }
        if (subscription.accounts) {
            for (const QString &account : *subscription.accounts) {
                if (m_permittedAccountIDs.isEmpty() || m_permittedAccountIDs.contains(account))
                    client.subscribedAccounts.insert(account);
            }
        }
        QStringList names;
        for (const WSEventType type : allCases<WSEventType>()) {
            if (client.subscribedEvents.contains(type))
                names.append(QLatin1Char('"') + toString(type) + QLatin1Char('"'));
        }
        qCInfo(lcWebSocketServer, "Client %s subscribed to events: %s", qUtf8Printable(privateValue(clientID)),
               qUtf8Printable(QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']')));
    } else if (subscription.action == QLatin1String("unsubscribe")) {
        if (subscription.events) {
            for (const WSEventType type : eventTypes(*subscription.events))
                client.subscribedEvents.remove(type);
        }
        if (subscription.accounts) {
            for (const QString &account : *subscription.accounts)
                client.subscribedAccounts.remove(account);
        }
    } else {
        logMessageFailure(client, [&] {
            qCCritical(lcWebSocketServer, "Unknown subscription action '%s' from client %s",
                       qUtf8Printable(privateValue(subscription.action)), qUtf8Printable(privateValue(clientID)));
        });
    }
    m_clients.insert(clientID, client);
}

void LocalWebSocketServer::handlePong(const QString &clientID)
{
    const auto found = m_clients.find(clientID);
    if (found != m_clients.end()) {
        found->awaitingPong = false;
        found->lastPongAt = QDateTime::currentDateTimeUtc();
        found->missedPingCount = 0;
    }
    qCDebug(lcWebSocketServer, "Pong received from client %s", qUtf8Printable(privateValue(clientID)));
}

void LocalWebSocketServer::handleDisconnection(const QString &clientID)
{
    m_clients.remove(clientID);
    qCInfo(lcWebSocketServer, "WebSocket client disconnected: %s (remaining: %lld)",
           qUtf8Printable(privateValue(clientID)), qint64(m_clients.size()));
}

} // namespace orvane
