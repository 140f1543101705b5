#include "OrvaneUI/Settings/ToolServerDiscovery.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/LoopbackPeer.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// A loopback connection either completes or is refused at once; the limit
// only covers a machine too busy to answer.
constexpr int discoveryConnectMilliseconds = 2000;

enum class DiscoveryFile { absent, unreadable, read };

DiscoveryFile readDiscoveryFile(const QString &path, QByteArray &content)
{
    QFile file(path);
    if (!file.exists())
        return DiscoveryFile::absent;
    if (!file.open(QIODevice::ReadOnly))
        return DiscoveryFile::unreadable;
    content = file.read(4096);
    return DiscoveryFile::read;
}

ToolServerDiscovery readDiscoveryNow(const QString &folder)
{
    QByteArray portText;
    switch (readDiscoveryFile(folder + u"/mcp-port"_s, portText)) {
    case DiscoveryFile::absent: return {};
    case DiscoveryFile::unreadable: return {0, u"The tool server's port file %1/mcp-port cannot be read."_s.arg(folder)};
    case DiscoveryFile::read: break;
    }
    bool numeric = false;
    const uint port = portText.trimmed().toUInt(&numeric);
    if (!numeric || port == 0 || port > 65535)
        return {0, u"The tool server's port file %1/mcp-port holds no port number."_s.arg(folder)};

    // The bridge cannot sign in without the token, so a server without one
    // is of no use to an assistant.
    QByteArray token;
    if (readDiscoveryFile(folder + u"/mcp-token"_s, token) != DiscoveryFile::read || token.trimmed().isEmpty())
        return {0, u"The tool server on port %1 published no token in %2/mcp-token."_s.arg(port).arg(folder)};

    // Files left by an agent that did not stop cleanly name a port where
    // nothing answers any more.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(discoveryConnectMilliseconds))
        return {0, u"Nothing answers on port %1: the background agent is not running."_s.arg(port)};
    // ... or a port that another user's program has taken since.
    const loopback::PeerOwner owner = loopback::peerOwner(int(socket.socketDescriptor()));
    socket.abort();
    if (owner.kind == loopback::PeerOwner::Kind::otherUser)
        return {0, u"Port %1 is held by another user's program: the background agent is not running."_s.arg(port)};
    if (owner.kind != loopback::PeerOwner::Kind::user)
        return {0, u"Who holds port %1 cannot be told (%2)."_s.arg(port).arg(QString::fromStdString(owner.reason))};
    return {quint16(port), {}};
}

} // namespace

std::optional<QString> ToolServerDiscovery::defaultFolder()
{
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    // The agent's folder carries the product's full name.
    return *support + u'/' + AppConstants::appName();
}

orvane::Task<ToolServerDiscovery> ToolServerDiscovery::read(std::optional<QString> folder)
{
    if (!folder)
        co_return ToolServerDiscovery{};
    // The connection attempt blocks, so it runs off the event loop.
    co_return co_await runOnPool([folder = *folder]() { return readDiscoveryNow(folder); });
}

} // namespace orvane
