/*
 * Settles which of a user's processes is the running one, and brings the requests of the others to
 * it. claim alternates between trying an exclusive file lock and calling forward, until one
 * succeeds or time runs out. The winner gets an object that owns the lock descriptor and must then
 * call listen; a loser sends one line of JSON and waits for a fixed answer. On the listening side
 * accept checks the peer, and readRequest decodes the line, emits the signal and answers. The
 * sending side uses plain sockets with deadlines and needs no event loop; the listening side runs
 * on Qt's.
 */
#include "Orvane/SingleInstance.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcSingleInstance, "SingleInstance")

namespace {

// forward compares the whole answer with these bytes, and the newline is what ends readAnswer's
// wait.
const QByteArray answerTaken = QByteArrayLiteral("ok\n");
// A peer that connects and then says nothing is dropped after this long.
constexpr int silentPeerLimitMs = 5000;

// The uid of the process at the other end of a local socket, when known.
std::optional<uid_t> peerUid(int fd)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    // The kernel records these credentials itself; the peer does not send them and so cannot
    // choose them.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// A file descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(fd, -1); }
};

// Writes all of `data` or fails by the deadline.
bool writeAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline)
{
    qsizetype written = 0;
    while (written < data.size()) {
        pollfd ready{fd, POLLOUT, 0};
        // The remaining time is worked out anew each round, so interruptions do not stretch the
        // deadline. Once it has expired the wait is 0: poll looks once and the write fails if the
        // socket is not ready. A negative value would make poll wait without end.
        const int polled = ::poll(&ready, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        // MSG_NOSIGNAL turns a peer that has closed into an error return; SIGPIPE would end the
        // process. send may take only part: of 10 bytes it may accept 6, and the next round sends
        // 4 from offset 6.
        const ssize_t sent = ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        written += sent;
    }
    return true;
}

// Reads one line (at most a few bytes: the answer is short) by the deadline.
QByteArray readAnswer(int fd, const QDeadlineTimer &deadline)
{
    QByteArray received;
    // Also stops at 64 bytes without a newline, so a talkative peer cannot hold the loop. A
    // timeout or a closed connection returns what has come so far, which the caller's comparison
    // rejects if incomplete.
    while (!received.contains('\n') && received.size() < 64) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        received.append(buffer, got);
    }
    return received;
}

} // namespace

QByteArray SingleInstance::Request::encoded() const
{
    const QJsonObject object{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                             {QStringLiteral("activationToken"), activationToken},
                             {QStringLiteral("startupID"), startupID},
                             {QStringLiteral("id"), id}};
    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // and marks the end of the request.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Strict about the arguments, lenient about the rest: one argument that is not a string rejects
// the whole request, while a missing token or id just becomes empty.
std::optional<SingleInstance::Request> SingleInstance::Request::decode(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue arguments = object.value(QStringLiteral("arguments"));
    if (!arguments.isArray())
        return std::nullopt;
    Request request;
    for (const QJsonValue &argument : arguments.toArray()) {
        if (!argument.isString())
            return std::nullopt;
        request.arguments.append(argument.toString());
    }
    request.activationToken = object.value(QStringLiteral("activationToken")).toString();
    request.startupID = object.value(QStringLiteral("startupID")).toString();
    request.id = object.value(QStringLiteral("id")).toString();
    return request;
}

// Makes a new id on each call, so build the request once per start and reuse it for each try, as
// claim does.
SingleInstance::Request SingleInstance::Request::fromEnvironment(const QStringList &arguments)
{
    return {arguments, qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), qEnvironmentVariable("DESKTOP_STARTUP_ID"),
            QUuid::createUuid().toString(QUuid::WithoutBraces)};
}

QString SingleInstance::lockFilePath()
{
    return AppPresenceLock::lockFilePath();
}

QString SingleInstance::socketPath()
{
    return QDir(AppPaths::privateRuntimeDirectory()).filePath(QStringLiteral("com.orvane.app.socket"));
}

SingleInstance::Role SingleInstance::claim(const Request &request, std::unique_ptr<SingleInstance> *instance,
                                           std::chrono::milliseconds timeout)
{
    QString lockPath;
    QString socket;
    try {
        lockPath = lockFilePath();
        socket = socketPath();
    } catch (const FileSystemError &error) {
        qCWarning(lcSingleInstance).noquote() << "No single instance:" << error.loggableDescription();
        return Role::unavailable;
    }
    return claim(lockPath, socket, request, instance, timeout);
}

SingleInstance::Role SingleInstance::claim(const QString &lockPath, const QString &socketPath, const Request &request,
                                           std::unique_ptr<SingleInstance> *instance,
                                           std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    bool announced = false;
    for (;;) {
        // The file's existence means nothing, only the lock on it does. O_CLOEXEC matters because
        // a flock lasts as long as any inherited copy of the descriptor: a child program could
        // keep it held after this process ends. O_NOFOLLOW refuses a symbolic link in the file's
        // place.
        Descriptor lock{::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                               0600)};
        if (lock.fd < 0) {
            qCWarning(lcSingleInstance, "No single instance: cannot open the lock file: %s", std::strerror(errno));
            return Role::unavailable;
        }
        int locked;
        do
            locked = ::flock(lock.fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            // The new object takes over the descriptor; without release() it would be closed on
            // return and the lock lost.
            instance->reset(new SingleInstance(lock.release(), socketPath));
            return Role::first;
        }
        // Only EWOULDBLOCK means that someone else holds the lock; waiting would not cure other
        // errors.
        if (errno != EWOULDBLOCK) {
            qCWarning(lcSingleInstance, "No single instance: cannot lock: %s", std::strerror(errno));
            return Role::unavailable;
        }
        if (!announced) {
            qCInfo(lcSingleInstance, "Another instance is running; handing the request over");
            announced = true;
        }
        // Each try gets the smaller of answerTimeout and the time left, but at least 1 ms: with
        // 700 ms left it waits 700, not 2000. The deadline is checked only afterwards, so even a
        // zero timeout tries the lock and the socket once.
        if (forward(socketPath, request, std::min(answerTimeout, std::chrono::milliseconds(std::max<qint64>(
                                                                     deadline.remainingTime(), 1)))))
            return Role::forwarded;
        if (deadline.hasExpired())
            return Role::noAnswer;
        // Not listening yet, or gone and its lock not yet released.
        QThread::msleep(100);
    }
}

bool SingleInstance::forward(const QString &socketPath, const Request &request, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a final zero byte, which the zeroed address already supplies.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0)
        return false;
    // With no listener, connect fails here at once and claim goes on to its next round.
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        && errno != EINPROGRESS)
        return false;
    // The folder is ours alone, but the one who listens must be us too.
    const std::optional<uid_t> uid = peerUid(socket.fd);
    if (!uid || *uid != ::geteuid())
        return false;
    if (!writeAll(socket.fd, request.encoded(), deadline))
        return false;
    // Writing and reading share one deadline. False does not prove the request went unseen: the
    // answer may merely be late, which is why requests carry an id.
    return readAnswer(socket.fd, deadline) == answerTaken;
}

SingleInstance::SingleInstance(int lockFd, QString socketPath) : m_lockFd(lockFd), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    // Must come before the lock is released: closing the server removes the socket file by name,
    // and by then that name could belong to the next instance.
    stopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    auto *server = new QLocalServer(this);
    // Has to be set before listen(), which applies it when it makes the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, any socket file there is a dead instance's.
    QLocalServer::removeServer(m_socketPath);
    if (!server->listen(m_socketPath)) {
        qCWarning(lcSingleInstance).noquote() << "Later starts cannot reach this one:" << server->errorString();
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    // Set only on success, so after a failure listen() can be called again.
    m_server = server;
    return true;
}

void SingleInstance::stopListening()
{
    if (!m_server)
        return;
    m_server->close();
    // Accepted sockets are children of the server, so open connections go with it.
    delete m_server;
    m_server = nullptr;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::accept()
{
    // One signal may stand for several waiting connections. m_server is tested each round because
    // readRequest below runs slots, and one of them may call stopListening.
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        const std::optional<uid_t> uid = peerUid(int(socket->socketDescriptor()));
        if (!uid || *uid != ::geteuid()) {
            qCWarning(lcSingleInstance, "Refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Counts from acceptance and is not restarted by data, so half a request does not keep a
        // peer connected. With the socket as context, the timer lapses when the socket is deleted.
        QTimer::singleShot(silentPeerLimitMs, socket, [socket]() {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readRequest(socket); });
        // Data that came before readyRead was connected might not be announced again, so it is
        // read here.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        // An unfinished line waits for more data up to the limit: 262144 bytes are still kept, one
        // more drops the peer.
        if (socket->bytesAvailable() > maximumRequestSize) {
            qCWarning(lcSingleInstance, "Dropped an oversized request");
            socket->abort();
        }
        return;
    }
    // A longer line comes back cut at this size; without its closing brace it does not parse and
    // is dropped below.
    const QByteArray line = socket->readLine(maximumRequestSize + 1);
    const std::optional<Request> request = Request::decode(line);
    if (!request) {
        qCWarning(lcSingleInstance, "Dropped a request that is not one of ours");
        socket->abort();
        return;
    }
    // One request per connection: anything sent after the first line is ignored.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    qCInfo(lcSingleInstance, "Request from a later start with %lld argument(s)",
           static_cast<long long>(request->arguments.size()));
    // A slot may destroy the socket, for instance through stopListening, so it must not be touched
    // after the signal unless the guard still holds.
    QPointer<QLocalSocket> guard(socket);
    // A repeat skips the signal but is still answered, so its sender can end. If the slots take 3
    // seconds, the sender gives up after 2 and tries again with the same id. The id is stored
    // before the signal, so a repeat arriving while slots run is caught too. An empty id cannot be
    // compared and is acted on each time.
    if (request->id.isEmpty() || !m_recentIDs.contains(request->id)) {
        if (!request->id.isEmpty()) {
            m_recentIDs.append(request->id);
            if (m_recentIDs.size() > 64)
                m_recentIDs.removeFirst();
        }
        Q_EMIT requestReceived(*request);
    }
    if (!guard)
        return;
    socket->write(answerTaken);
    // Closes only after the answer has been written out; abort() would discard it. The
    // disconnected signal then deletes the socket.
    socket->disconnectFromServer();
}

} // namespace orvane
