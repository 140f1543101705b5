#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneIntegration/MCPServer/MCPTransports.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(mcpServerCategory, "MCPServer")

const QLoggingCategory &lcMCPServer()
{
    return mcpServerCategory();
}

namespace {

// Two random UUIDs in capitals, joined by a hyphen.
QString newSocketBearerToken()
{
    const auto uuid = []() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    return uuid() + u'-' + uuid();
}

} // namespace

MCPServer::MCPServer(MCPServices services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

MCPServer::~MCPServer() = default;

quint16 MCPServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

orvane::Task<> MCPServer::startSocket(quint16 port)
{
    if (m_isRunning) {
        qCInfo(lcMCPServer(), "MCP server already running");
        co_return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw MCPError::socketStartFailed(u"Failed to create MCP socket"_s);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        throw MCPError::socketStartFailed(u"Failed to bind MCP socket on port "_s + QString::number(port));
    }
    auto listener = new QTcpServer(this);
    if (::listen(fd, 5) != 0 || !listener->setSocketDescriptor(fd)) {
        delete listener;
        ::close(fd);
        throw MCPError::socketStartFailed(u"Failed to listen on MCP socket port "_s + QString::number(port));
    }
    // Accepted sockets are ours; the listener's own queue holds none.
    listener->setMaxPendingConnections(1000);
    // Made afresh at every start, never kept: a token read from the files
    // while the port was another's is worth nothing once the server is back.
    m_socketBearerToken = newSocketBearerToken();
    qCInfo(lcMCPServer(), "MCP socket bearer token generated for this start");
    connect(listener, &QTcpServer::newConnection, this, &MCPServer::acceptPending);
    m_listener = listener;
    m_socketFD = fd;
    m_isRunning = true;
    qCInfo(lcMCPServer(), "%s MCP server started (socket mode on port %hu)", qUtf8Printable(AppConstants::appShortName()),
           this->port());
    co_return;
}

void MCPServer::acceptPending()
{
    if (!m_listener || !m_socketBearerToken)
        return;
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        const QString token = *m_socketBearerToken;
        // Owned by itself (it ends when its peer goes) and by this server,
        // whose end closes it.
        auto *connection = new MCPSocketConnection(socket, token, this);
        connection->setParent(this);
    }
}

void MCPServer::startStdio()
{
    startStdio(STDIN_FILENO, STDOUT_FILENO);
}

void MCPServer::startStdio(int inputFD, int outputFD)
{
    if (m_isRunning) {
        qCInfo(lcMCPServer(), "MCP server already running");
        return;
    }
    m_isRunning = true;
    qCInfo(lcMCPServer(), "%s MCP server started (stdio mode)", qUtf8Printable(AppConstants::appShortName()));
    m_stdinTask = std::make_unique<MCPStdioTransport>(inputFD, outputFD, this);
}

void MCPServer::stop()
{
    m_stdinTask.reset();
    if (m_listener) {
        // Closing the listener closes its descriptor: new connections are
        // refused from here on.
        m_listener->close();
        delete m_listener.data();
    }
    m_socketFD = -1;
    m_isRunning = false;
    qCInfo(lcMCPServer(), "MCP server stopped");
}

} // namespace orvane
