#include "OrvaneIntegration/MCPServer/MCPTransports.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneIntegration/MCPServer/MCPServer.h"
#include "OrvaneIntegration/Servers/HTTP/BearerToken.h"
#include "OrvaneIntegration/Servers/HTTP/ServerDeadlines.h"

#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// How long a closed connection reads on for the peer's end of stream.
constexpr int lingerMilliseconds = 5000;
// What the socket holds for us while a line is being answered: past it the
// kernel holds the rest and the peer waits.
constexpr qint64 socketReadBufferBytes = 64 * 1024;

QByteArray unauthorizedReply()
{
    // The one reply written without the request pipeline's encoder.
    const JSONRPCResponse response = JSONRPCResponse::failure(
        std::nullopt, JSONRPCError{-32001, u"Unauthorized: missing or invalid _auth token"_s, std::nullopt});
    return response.encode().value_or(QByteArray());
}

} // namespace

std::optional<QByteArray> MCPLineBuffer::takeLine()
{
    const qsizetype end = m_pending.indexOf('\n', std::max(m_start, m_scanned));
    if (end < 0) {
        m_scanned = m_pending.size();
        if (m_start > 0) {
            m_pending.remove(0, m_start);
            m_scanned -= m_start;
            m_start = 0;
        }
        return std::nullopt;
    }
    QByteArray line = m_pending.mid(m_start, end - m_start);
    m_start = m_scanned = end + 1;
    if (m_start == m_pending.size()) {
        m_pending.clear();
        m_start = m_scanned = 0;
    }
    return line;
}

qsizetype MCPLineBuffer::currentLineLength() const
{
    const qsizetype end = m_pending.indexOf('\n', std::max(m_start, m_scanned));
    if (end < 0)
        m_scanned = m_pending.size();
    return (end < 0 ? m_pending.size() : end) - m_start;
}

MCPSocketConnection::MCPSocketConnection(QTcpSocket *socket, QString token, MCPServer *server)
    : m_socket(socket), m_token(std::move(token)), m_server(server)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(socketReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &MCPSocketConnection::readIncoming);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A peer gone, a failed send: what was queued for it can no longer
        // arrive whole, so nothing more is written.
        m_finishing = true;
        m_socket->abort();
        deleteLater();
    });
    m_firstLineTimer = new QTimer(this);
    m_firstLineTimer->setSingleShot(true);
    connect(m_firstLineTimer, &QTimer::timeout, this, [this]() {
        if (!m_authenticated && !m_finishing)
            reject();
    });
    m_firstLineTimer->start(serverDeadlineMs("ORVANE_TEST_MCP_FIRST_LINE_DEADLINE_MS", MCPServer::firstLineDeadlineMs));
    readIncoming();
}

MCPSocketConnection::~MCPSocketConnection() = default;

void MCPSocketConnection::readIncoming()
{
    if (m_finishing) {
        m_socket->readAll();
        return;
    }
    // The answer in progress reads on by itself when it is done.
    if (m_busy)
        return;
    m_lines.append(m_socket->readAll());
    detach(drain(), u"MCP connection"_s);
}

orvane::Task<> MCPSocketConnection::drain()
{
    QPointer<MCPSocketConnection> guard(this);
    m_busy = true;
    while (!m_finishing) {
        const qsizetype limit = m_authenticated ? MCPServer::maxLineBytes : MCPServer::maxUnauthenticatedLineBytes;
        if (m_lines.currentLineLength() > limit) {
            if (!m_authenticated) {
                reject();
            } else {
                const JSONRPCResponse response = JSONRPCResponse::failure(std::nullopt, JSONRPCError::parseError());
                if (send(response.encode().value_or(QByteArray())))
                    finish();
            }
            break;
        }
        std::optional<QByteArray> line = m_lines.takeLine();
        if (!line) {
            if (m_socket->bytesAvailable() > 0) {
                m_lines.append(m_socket->readAll());
                continue;
            }
            break;
        }
        if (line->isEmpty())
            continue;
        if (!m_authenticated) {
            std::optional<QByteArray> passed = authenticated(*line);
            if (!passed) {
                reject();
                break;
            }
            m_authenticated = true;
            m_firstLineTimer->stop();
            if (passed->isEmpty()) {
                qCCritical(lcMCPServer(), "MCP: failed to strip _auth from request; dropping for security");
                continue;
            }
            *line = std::move(*passed);
        }
        MCPServer *server = m_server.data();
        if (!server) {
            finish();
            break;
        }
        const std::optional<QByteArray> response = co_await server->processRequest(std::move(*line));
        if (!guard)
            co_return;
        if (response && !send(*response))
            break;
    }
    m_busy = false;
}

std::optional<QByteArray> MCPSocketConnection::authenticated(const QByteArray &line) const
{
    std::optional<JSONRPCRequest> request = JSONRPCRequest::decode(line);
    if (!request || !request->params)
        return std::nullopt;
    const auto auth = request->params->find(u"_auth"_s);
    if (auth == request->params->end())
        return std::nullopt;
    const std::optional<QString> presented = auth->second.stringValue();
    if (!presented || !bearerTokensEqual(presented->toUtf8(), m_token.toUtf8()))
        return std::nullopt;
    request->params->erase(auth);
    // An empty answer says the rebuilt request could not be written.
    return request->encode().value_or(QByteArray());
}

void MCPSocketConnection::reject()
{
    qCCritical(lcMCPServer(), "MCP socket: rejected unauthenticated connection from fd %d",
               int(m_socket->socketDescriptor()));
    if (send(unauthorizedReply()))
        finish();
}

bool MCPSocketConnection::send(QByteArray bytes)
{
    bytes.append('\n');
    if (m_socket->write(bytes) != bytes.size()) {
        m_finishing = true;
        m_socket->abort();
        deleteLater();
        return false;
    }
    return true;
}

void MCPSocketConnection::finish()
{
    m_finishing = true;
    if (m_socket->bytesToWrite() == 0) {
        halfClose();
        return;
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this]() {
        if (m_socket->bytesToWrite() == 0 && !m_lingerTimer)
            halfClose();
    });
}

void MCPSocketConnection::halfClose()
{
    if (m_lingerTimer)
        return;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->readAll();
    m_lingerTimer = new QTimer(this);
    m_lingerTimer->setSingleShot(true);
    connect(m_lingerTimer, &QTimer::timeout, this, [this]() {
        m_socket->abort();
        deleteLater();
    });
    m_lingerTimer->start(lingerMilliseconds);
}

class MCPStdioTransport::Reader : public QThread {
public:
    Reader(int fd, MCPStdioTransport *transport) : m_fd(fd), m_transport(transport) {}

protected:
    void run() override
    {
        char buffer[4096];
        while (!m_transport->m_stopping.load()) {
            pollfd waiting{m_fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 50);
            if (ready <= 0)
                continue;
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                // End of input: nothing more will come, but the transport
                // runs until it is stopped.
                QThread::msleep(50);
                continue;
            }
            const QByteArray bytes(buffer, qsizetype(count));
            QMetaObject::invokeMethod(m_transport, [transport = m_transport, bytes]() { transport->received(bytes); },
                                      Qt::QueuedConnection);
        }
    }

private:
    int m_fd;
    MCPStdioTransport *m_transport;
};

MCPStdioTransport::MCPStdioTransport(int inputFD, int outputFD, MCPServer *server)
    : m_outputFD(outputFD), m_server(server), m_reader(std::make_unique<Reader>(inputFD, this))
{
    m_reader->start();
}

MCPStdioTransport::~MCPStdioTransport()
{
    m_stopping = true;
    m_reader->wait();
}

void MCPStdioTransport::received(const QByteArray &bytes)
{
    m_lines.append(bytes);
    if (!m_busy)
        detach(drain(), u"MCP standard input"_s);
}

orvane::Task<> MCPStdioTransport::drain()
{
    QPointer<MCPStdioTransport> guard(this);
    m_busy = true;
    while (std::optional<QByteArray> line = m_lines.takeLine()) {
        if (line->isEmpty())
            continue;
        MCPServer *server = m_server.data();
        if (!server)
            continue;
        const std::optional<QByteArray> response = co_await server->processRequest(std::move(*line));
        if (!guard)
            co_return;
        // Once standard output is gone, answers are dropped.
        if (response && !m_outputGone)
            m_outputGone = !sendAll(m_outputFD, *response + '\n');
    }
    m_busy = false;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype offset = 0;
    while (offset < data.size()) {
        ssize_t sent = ::send(fd, data.constData() + offset, size_t(data.size() - offset), MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK)
            sent = ::write(fd, data.constData() + offset, size_t(data.size() - offset));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        offset += sent;
    }
    return true;
}

} // namespace orvane
