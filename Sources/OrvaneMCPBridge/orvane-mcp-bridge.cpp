// Standard input and output on one side, the agent's tool server on the
// other: an assistant that starts MCP servers as programs (the stdio
// transport) reaches the agent's tools through this one.
//
// The port and the bearer token come from the discovery files the agent
// writes into its data folder ("mcp-port", "mcp-token"). Files left by an
// agent that was killed name a port any local user may have bound since, so
// nothing is sent until the socket that answered is known to be the user's
// own (LoopbackPeer.h); another user's program gets nothing. The token goes into
// the params of the first message, where the tool server looks for it; every
// line after that, and every line back, passes unchanged. Nothing but the
// server's own lines is written to standard output: the assistant reads each
// line there as a message. Problems go to standard error and end the program
// with status 1.
//
// The tool server (a Qt socket) closes the whole connection when it reads
// the end of our stream, answering nothing more. So the end of standard
// input is passed on only once every request sent has its answer: a client
// that writes its requests and closes its side (a shell pipe) still gets
// them all.

#include "OrvaneCore/Foundation/LoopbackPeer.h"
#include "OrvaneCore/Foundation/UserFolders.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "orvane-mcp-bridge: %s\n", qUtf8Printable(text));
    std::exit(1);
}

// The agent's data folder, found by the agent's own rule: $ORVANE_HOME/data,
// else $XDG_DATA_HOME, else ~/.local/share; then the product's name.
QString discoveryFolder()
{
    const std::optional<QString> data = orvane::AppPaths::applicationSupportDirectory();
    if (!data)
        fail(QStringLiteral("no data folder: the home folder is the file system's root"));
    return *data + QStringLiteral("/Orvane");
}

QByteArray discoveryFile(const QString &folder, const char *name)
{
    QFile file(folder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1 (%2); is OrvaneAgent running?").arg(file.fileName(), file.errorString()));
    return file.readAll();
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = fd == STDOUT_FILENO ? ::write(fd, data, size) : ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// The first message with the token in its params. A line that is not a
// JSON object, or whose params are not an object, goes as it is: the server
// refuses it as it refuses any first line without the token.
QByteArray withToken(const QByteArray &line, const QString &token)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return line;
    QJsonObject message = document.object();
    const QJsonValue given = message.value(u"params");
    if (!given.isUndefined() && !given.isNull() && !given.isObject())
        return line;
    QJsonObject params = given.toObject();
    params.insert(u"_auth", token);
    message.insert(u"params", params);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// The requests sent that have no answer yet, by id (one id may be open more
// than once). Requests and answers are told apart as JSON-RPC does: a request
// has a method and an id, an answer an id and a result or an error; a batch
// counts each of its members. Lines that are neither (notifications, lines
// that do not parse) are not waited for.
class OpenRequests {
public:
    void sent(const QByteArray &line) { note(line, true); }
    void answered(const QByteArray &line) { note(line, false); }
    qsizetype count() const { return m_count; }

private:
    static std::optional<QByteArray> key(const QJsonValue &id)
    {
        if (id.isString())
            return "s" + id.toString().toUtf8();
        if (id.isDouble())
            return "n" + QByteArray::number(id.toDouble(), 'g', 17);
        return std::nullopt;
    }

    void noteOne(const QJsonValue &value, bool request)
    {
        const QJsonObject message = value.toObject();
        const std::optional<QByteArray> id = key(message.value(u"id"));
        if (!id)
            return;
        if (request && message.value(u"method").isString()) {
            ++m_open[*id];
            ++m_count;
        } else if (!request && !message.contains(u"method")
                   && (message.contains(u"result") || message.contains(u"error"))) {
            const auto open = m_open.find(*id);
            if (open == m_open.end())
                return;
            --m_count;
            if (--open.value() == 0)
                m_open.erase(open);
        }
    }

    void note(const QByteArray &line, bool request)
    {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject()) {
            noteOne(document.object(), request);
        } else if (document.isArray()) {
            for (const QJsonValue &member : document.array())
                noteOne(member, request);
        }
    }

    QHash<QByteArray, int> m_open;
    qsizetype m_count = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: orvane-mcp-bridge\n"
                        "Relays MCP messages between standard input/output and the Orvane agent's tool server.\n");
            return 0;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    const QString folder = discoveryFolder();
    bool portOK = false;
    const uint port = discoveryFile(folder, "mcp-port").trimmed().toUInt(&portOK);
    if (!portOK || port == 0 || port > 65535)
        fail(QStringLiteral("%1/mcp-port does not hold a port number").arg(folder));
    QByteArray tokenBytes = discoveryFile(folder, "mcp-token");
    while (tokenBytes.endsWith('\n') || tokenBytes.endsWith('\r'))
        tokenBytes.chop(1);
    if (tokenBytes.isEmpty())
        fail(QStringLiteral("%1/mcp-token is empty").arg(folder));
    const QString token = QString::fromUtf8(tokenBytes);

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(QStringLiteral("cannot reach the agent's tool server on 127.0.0.1:%1 (%2); is OrvaneAgent running?")
                 .arg(port)
                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const orvane::loopback::PeerOwner owner = orvane::loopback::peerOwner(server);
    if (owner.kind == orvane::loopback::PeerOwner::Kind::otherUser)
        fail(QStringLiteral("refusing to send the token: 127.0.0.1:%1 is held by another user's program (uid %2), "
                            "not by your OrvaneAgent; %3/mcp-port is stale (is OrvaneAgent running?)")
                 .arg(port)
                 .arg(owner.uid)
                 .arg(folder));
    if (owner.kind != orvane::loopback::PeerOwner::Kind::user)
        fail(QStringLiteral("refusing to send the token: who holds 127.0.0.1:%1 cannot be told (%2)")
                 .arg(port)
                 .arg(QString::fromStdString(owner.reason)));

    QByteArray pending;  // standard input not yet cut into lines
    QByteArray answers;  // the server's lines not yet seen whole
    OpenRequests open;
    bool sentFirst = false;
    bool inputOpen = true;
    bool endSent = false;
    const auto endWhenAnswered = [&]() {
        if (!inputOpen && !endSent && open.count() == 0) {
            ::shutdown(server, SHUT_WR);
            endSent = true;
        }
    };
    char buffer[65536];
    for (;;) {
        pollfd waiting[2] = {{server, POLLIN, 0}, {STDIN_FILENO, short(inputOpen ? POLLIN : 0), 0}};
        if (::poll(waiting, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("poll failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (waiting[0].revents != 0) {
            const ssize_t count = ::recv(server, buffer, sizeof buffer, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                // The server ends the stream: after our end of input, the
                // normal way out; before it, the agent went away.
                if (inputOpen)
                    fail(QStringLiteral("the agent's tool server closed the connection"));
                if (open.count() > 0)
                    fail(QStringLiteral("the agent's tool server closed the connection before it answered %1 "
                                        "request(s)")
                             .arg(open.count()));
                return 0;
            }
            if (!writeAll(STDOUT_FILENO, buffer, size_t(count)))
                return 0; // the assistant has gone
            answers.append(buffer, count);
            qsizetype start = 0;
            for (qsizetype end; (end = answers.indexOf('\n', start)) >= 0; start = end + 1)
                open.answered(answers.mid(start, end - start));
            answers.remove(0, start);
            endWhenAnswered();
        }
        if (inputOpen && waiting[1].revents != 0) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                // The assistant is done: the server answers what it was
                // asked, then hears the end and closes its side. A part
                // line at the end is no message and is dropped.
                inputOpen = false;
                endWhenAnswered();
                continue;
            }
            pending.append(buffer, count);
            qsizetype start = 0;
            for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
                QByteArray line = pending.mid(start, end - start);
                // A blank line carries no message (and a lone carriage
                // return as the first line would cost the connection).
                if (line.trimmed().isEmpty())
                    continue;
                if (!sentFirst) {
                    line = withToken(line, token);
                    sentFirst = true;
                }
                open.sent(line);
                line.append('\n');
                if (!writeAll(server, line.constData(), size_t(line.size())))
                    fail(QStringLiteral("the agent's tool server closed the connection"));
            }
            pending.remove(0, start);
        }
    }
}
