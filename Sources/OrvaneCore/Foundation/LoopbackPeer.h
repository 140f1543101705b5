#pragma once

// Who holds the far end of a loopback TCP connection: the check that
// orvane-mcp-bridge and the Integrations tab make before they trust a port
// that a discovery file names. Header only, no Qt: the bridge links none of
// Orvane's libraries.
//
// A discovery file outlives a program that was killed, and the port it
// names is then free for any local user to bind. Linux lists every TCP
// socket with its owner's uid in /proc/net/tcp and /proc/net/tcp6, and the
// socket that answers a connection is made from the listener and carries
// its owner. So the far end of a connection just made is looked up there.
// When it is not listed yet (the kernel makes it when the last packet of
// the handshake arrives, which may come just after connect() returns),
// every listener that can take a connection to that address and port is
// looked at instead, and all of them must be the user's.

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvane::loopback {

struct PeerOwner {
    enum class Kind { user, otherUser, unknown };
    Kind kind = Kind::unknown;
    // The owner's uid, for otherUser.
    uid_t uid = 0;
    // Why the owner cannot be told, for unknown.
    std::string reason;
};

namespace detail {

constexpr unsigned listening = 0x0A;
constexpr unsigned timeWait = 0x06;

struct ListedSocket {
    std::string local;
    std::string remote;
    unsigned state = 0;
    uid_t uid = 0;
};

// One table's sockets; none when it cannot be read.
inline std::optional<std::vector<ListedSocket>> readTable(const char *path)
{
    FILE *file = std::fopen(path, "re");
    if (!file)
        return std::nullopt;
    std::vector<ListedSocket> sockets;
    char line[512];
    // The first line names the columns.
    bool header = true;
    while (std::fgets(line, sizeof line, file)) {
        if (std::exchange(header, false))
            continue;
        char local[80] = {};
        char remote[80] = {};
        unsigned state = 0;
        unsigned long uid = 0;
        // sl, local and remote address, state, tx:rx queue, timer, retransmits, uid.
        if (std::sscanf(line, "%*s %79s %79s %x %*s %*s %*s %lu", local, remote, &state, &uid) == 4)
            sockets.push_back({local, remote, state, uid_t(uid)});
    }
    std::fclose(file);
    return sockets;
}

// An address and port as the tables write them: each 32-bit word of the
// address as the kernel holds it, in hexadecimal, then the port.
inline std::string text(const void *address, size_t size, std::uint16_t port)
{
    std::string written;
    char word[16];
    for (size_t at = 0; at + 4 <= size; at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const char *>(address) + at, 4);
        std::snprintf(word, sizeof word, "%08X", value);
        written += word;
    }
    std::snprintf(word, sizeof word, ":%04X", unsigned(port));
    return written + word;
}

inline std::string v4Text(in_addr address, std::uint16_t port)
{
    return text(&address, sizeof address, port);
}

// An IPv4 address as an IPv6 socket sees it (::ffff:a.b.c.d).
inline std::string mappedText(in_addr address, std::uint16_t port)
{
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &address, 4);
    return text(&mapped, sizeof mapped, port);
}

inline PeerOwner ownedBy(uid_t uid)
{
    if (uid == ::geteuid())
        return {PeerOwner::Kind::user, uid, {}};
    return {PeerOwner::Kind::otherUser, uid, {}};
}

} // namespace detail

// The owner of the socket at the far end of `fd`, a TCP connection this
// process made to an IPv4 address of this machine.
inline PeerOwner peerOwner(int fd)
{
    using namespace detail;
    sockaddr_in ours{};
    sockaddr_in theirs{};
    socklen_t oursSize = sizeof ours;
    socklen_t theirsSize = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&ours), &oursSize) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &theirsSize) != 0
        || ours.sin_family != AF_INET || theirs.sin_family != AF_INET)
        return {PeerOwner::Kind::unknown, 0, "the connection is not an IPv4 one that is open"};
    const std::uint16_t port = ntohs(theirs.sin_port);
    const std::optional<std::vector<ListedSocket>> v4 = readTable("/proc/net/tcp");
    const std::optional<std::vector<ListedSocket>> v6 = readTable("/proc/net/tcp6");
    if (!v4 && !v6)
        return {PeerOwner::Kind::unknown, 0, "/proc/net/tcp cannot be read"};

    const std::string peer4 = v4Text(theirs.sin_addr, port);
    const std::string us4 = v4Text(ours.sin_addr, ntohs(ours.sin_port));
    const std::string peer6 = mappedText(theirs.sin_addr, port);
    const std::string us6 = mappedText(ours.sin_addr, ntohs(ours.sin_port));
    const auto isPeer = [](const ListedSocket &socket, const std::string &local, const std::string &remote) {
        return socket.state != listening && socket.state != timeWait && socket.local == local
            && socket.remote == remote;
    };
    for (const ListedSocket &socket : v4.value_or(std::vector<ListedSocket>{})) {
        if (isPeer(socket, peer4, us4))
            return ownedBy(socket.uid);
    }
    for (const ListedSocket &socket : v6.value_or(std::vector<ListedSocket>{})) {
        if (isPeer(socket, peer6, us6))
            return ownedBy(socket.uid);
    }

    // Not listed yet: every listener that may have taken the connection.
    const std::string any4 = v4Text(in_addr{htonl(INADDR_ANY)}, port);
    const std::string any6 = text(&in6addr_any, sizeof in6addr_any, port);
    std::optional<PeerOwner> found;
    const auto look = [&found](const std::vector<ListedSocket> &table, const std::string &exact,
                               const std::string &any) {
        for (const ListedSocket &socket : table) {
            if (socket.state != listening || (socket.local != exact && socket.local != any))
                continue;
            const PeerOwner owner = ownedBy(socket.uid);
            if (!found || owner.kind == PeerOwner::Kind::otherUser)
                found = owner;
        }
    };
    look(v4.value_or(std::vector<ListedSocket>{}), peer4, any4);
    look(v6.value_or(std::vector<ListedSocket>{}), peer6, any6);
    if (found)
        return *found;
    return {PeerOwner::Kind::unknown, 0, "no socket listed listens on port " + std::to_string(port)};
}

} // namespace orvane::loopback
