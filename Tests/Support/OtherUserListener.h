#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

// Another local user's program listening on 127.0.0.1: a child process that
// drops to uid 65534 ("nobody"), binds and listens, accepts one connection
// and passes on what it carried until its end, then holds the port until
// this object goes. All of it as that user: a socket's owner is the one who
// made it, and an accepted connection's the one who accepted it. Root only
// (the suites' own namespaces keep root's view of users).
class OtherUserListener {
public:
    static constexpr uid_t uid = 65534;

    // `port` 0: a free one.
    explicit OtherUserListener(quint16 port)
    {
        if (::geteuid() != 0)
            return;
        int announce[2];
        int carried[2];
        if (::pipe2(announce, O_CLOEXEC) != 0)
            return;
        if (::pipe2(carried, O_CLOEXEC) != 0) {
            ::close(announce[0]);
            ::close(announce[1]);
            return;
        }
        m_child = ::fork();
        if (m_child == 0)
            serve(port, announce[1], carried[1]);
        ::close(announce[1]);
        ::close(carried[1]);
        m_carried = carried[0];
        quint16 bound = 0;
        if (m_child > 0 && ::read(announce[0], &bound, sizeof bound) == sizeof bound)
            m_port = bound;
        ::close(announce[0]);
    }

    ~OtherUserListener()
    {
        if (m_carried >= 0)
            ::close(m_carried);
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }

    OtherUserListener(const OtherUserListener &) = delete;
    OtherUserListener &operator=(const OtherUserListener &) = delete;

    // 0 when it could not listen (not root, or the port taken).
    quint16 port() const { return m_port; }

    // What the first connection carried, once it has ended; none when it
    // has not ended within `timeout`.
    std::optional<QByteArray> received(std::chrono::milliseconds timeout)
    {
        QByteArray bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{m_carried, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t count = ::read(m_carried, buffer, sizeof buffer);
            if (count <= 0)
                return bytes;
            bytes.append(buffer, count);
        }
    }

private:
    // In the child: only calls that are safe after fork() in a threaded
    // process.
    [[noreturn]] static void serve(quint16 port, int announce, int carried)
    {
        int listener = -1;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const int reuse = 1;
        if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0
            || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 5) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ::_exit(1);
        const quint16 bound = ntohs(address.sin_port);
        if (::write(announce, &bound, sizeof bound) != sizeof bound)
            ::_exit(1);
        ::close(announce);
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t count; connection >= 0 && (count = ::read(connection, buffer, sizeof buffer)) > 0;) {
            if (::write(carried, buffer, size_t(count)) != count)
                break;
        }
        ::close(carried);
        for (;;)
            ::pause();
    }

    pid_t m_child = -1;
    int m_carried = -1;
    quint16 m_port = 0;
};

} // namespace orvane::test
