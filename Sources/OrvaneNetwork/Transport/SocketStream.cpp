#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace orvane::net {

namespace {

// The system's trusted roots as a list, read and parsed once per process:
// reading them for each connection costs a third of a second on the event
// loop. Only connections given extra roots need the list; the others let
// TLS look roots up in the system store as it needs them.
const QList<QSslCertificate> &systemRoots()
{
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}
// Unsent bytes the socket may hold before write() waits for it to drain.
constexpr qint64 kWriteBacklog = 256 * 1024;
// Consumed bytes at the front of the buffer before it is compacted.
constexpr qsizetype kCompactThreshold = 64 * 1024;

using Kind = StreamError::Kind;

// One sentence for a failed handshake, whether TLS began with the first byte
// or after STARTTLS.
StreamError tlsFailure(const QString &reason)
{
    return StreamError(Kind::TlsFailed, SocketStream::tlsFailurePrefix()
                                            + (reason.isEmpty() ? QStringLiteral("unknown error") : reason));
}

// Bytes handed over and not yet taken by the kernel. Over TLS most of them
// wait already encrypted, which bytesToWrite() alone does not count.
qint64 unsentBytes(const QSslSocket *socket)
{
    return socket->bytesToWrite() + socket->encryptedBytesToWrite();
}

// The handshake's failure as a person can act on it: a certificate that
// does not verify is named as untrusted, with the host, rather than as a
// failed connection, and with its SHA-256 fingerprint, which the user can
// compare with the one the server's administrator gives before trusting it.
StreamError tlsFailure(const QSslSocket &socket, const QString &host)
{
    const QList<QSslError> errors = socket.sslHandshakeErrors();
    if (errors.isEmpty())
        return tlsFailure(socket.errorString());
    QString reason =
        QStringLiteral("the certificate of %1 is not trusted (%2)").arg(host, errors.first().errorString());
    QSslCertificate presented = socket.peerCertificate();
    if (presented.isNull())
        presented = errors.first().certificate();
    if (!presented.isNull())
        reason += QStringLiteral(". Its SHA-256 fingerprint is ") + SocketStream::fingerprint(presented);
    return tlsFailure(reason);
}

bool isTlsError(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
        || error == QAbstractSocket::SslInvalidUserDataError;
}
} // namespace

QString SocketStream::fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

std::shared_ptr<SocketStream> SocketStream::create(QString host, quint16 port)
{
    return std::shared_ptr<SocketStream>(new SocketStream(std::move(host), port));
}

SocketStream::SocketStream(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {}

SocketStream::~SocketStream()
{
    close();
}

bool SocketStream::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool SocketStream::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SocketStream::close()
{
    if (m_socket) {
        QSslSocket *socket = std::exchange(m_socket, nullptr);
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        // Not deleted here: close() may run inside a call that the socket
        // itself made further up the stack.
        socket->deleteLater();
    }
    wakeWaiters();
}

void SocketStream::discardBuffered()
{
    m_buffer.clear();
    m_head = 0;
    if (m_socket)
        m_socket->readAll();
}

void SocketStream::wakeWaiters()
{
    auto waiters = std::exchange(m_waiters, {});
    for (auto &entry : waiters)
        entry.second.setValue();
}

orvane::Task<bool> SocketStream::waitForEvent(QDeadlineTimer deadline)
{
    if (deadline.hasExpired())
        co_return false;
    const quint64 id = m_nextWaiterId++;
    AsyncResult<void> woken;
    m_waiters.emplace_back(id, woken);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // The timer only wakes the caller; whether time is up is the deadline's
    // to say (a timer may fire a little early).
    QObject::connect(&timer, &QTimer::timeout, [woken]() { woken.setValue(); });
    timer.start(std::max<qint64>(0, deadline.remainingTime()));
    co_await woken;
    std::erase_if(m_waiters, [id](const auto &entry) { return entry.first == id; });
    co_return true;
}

bool SocketStream::pullFromSocket()
{
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return false;
    m_buffer.append(m_socket->readAll());
    return true;
}

void SocketStream::throwIfUnreadable() const
{
    if (!m_socket)
        throw StreamError(Kind::NotConnected, QStringLiteral("Not connected"));
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    const auto error = m_socket->error();
    if (error == QAbstractSocket::UnknownSocketError || error == QAbstractSocket::RemoteHostClosedError)
        throw StreamError(Kind::ClosedByPeer, QStringLiteral("Connection closed by server"));
    const QString reason = m_socket->errorString();
    throw StreamError(Kind::ReadFailed, reason.isEmpty() ? QStringLiteral("Read error") : reason);
}

QByteArray SocketStream::take(qsizetype count)
{
    QByteArray result = m_buffer.mid(m_head, count);
    m_head += count;
    if (m_head >= m_buffer.size()) {
        m_buffer.clear();
        m_head = 0;
    } else if (m_head > kCompactThreshold && m_head * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_head);
        m_head = 0;
    }
    return result;
}

orvane::Task<bool> SocketStream::acceptsConnections(QString host, quint16 port, std::chrono::milliseconds timeout)
{
    const std::shared_ptr<SocketStream> probe = create(std::move(host), port);
    bool accepted = false;
    try {
        co_await probe->open(Security::Plain, timeout);
        accepted = true;
    } catch (...) {
    }
    probe->close();
    co_return accepted;
}

orvane::Task<> SocketStream::open(Security security, std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    if (m_socket)
        throw StreamError(Kind::ConnectFailed, QStringLiteral("Already connected"));
    const QDeadlineTimer deadline(timeout);

    m_socket = new QSslSocket();
    QSslSocket *socket = m_socket;
    socket->setReadBufferSize(kReadBufferLimit);
    auto wake = [this]() { wakeWaiters(); };
    QObject::connect(socket, &QAbstractSocket::connected, socket, wake);
    QObject::connect(socket, &QIODevice::readyRead, socket, wake);
    QObject::connect(socket, &QIODevice::bytesWritten, socket, wake);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, wake);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, wake);
    QObject::connect(socket, &QSslSocket::encrypted, socket, wake);
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, wake);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_extraCaCertificates.isEmpty())
        configuration.setCaCertificates(systemRoots() + configuration.caCertificates()
                                        + m_extraCaCertificates);
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(m_host);

    if (security == Security::ImplicitTls)
        socket->connectToHostEncrypted(m_host, m_port, m_host);
    else
        socket->connectToHost(m_host, m_port);

    for (;;) {
        if (m_socket != socket)
            throw StreamError(Kind::NotConnected, QStringLiteral("Closed while connecting"));
        if (security == Security::ImplicitTls ? socket->isEncrypted()
                                               : socket->state() == QAbstractSocket::ConnectedState)
            co_return;
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            const QString reason = socket->errorString();
            if (isTlsError(socket->error())) {
                StreamError failure = tlsFailure(*socket, m_host);
                close();
                throw failure;
            }
            const QAbstractSocket::SocketError error = socket->error();
            close();
            QString detail = reason.isEmpty() ? QStringLiteral("Stream error") : reason;
            // Refused, no route or no such host: nothing took the connection.
            // A peer that took it and then closed it is not away.
            if (error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::HostNotFoundError
                || error == QAbstractSocket::NetworkError)
                throw StreamError::unreachable(std::move(detail));
            throw StreamError(Kind::ConnectFailed, std::move(detail));
        }
        if (!co_await waitForEvent(deadline)) {
            close();
            throw StreamError(Kind::ConnectTimedOut, QStringLiteral("Connection timed out waiting for streams"));
        }
    }
}

orvane::Task<> SocketStream::startTls(std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    if (!isOpen())
        throw StreamError(Kind::NotConnected, QStringLiteral("Not connected"));
    if (m_socket->isEncrypted() || m_socket->mode() != QSslSocket::UnencryptedMode)
        throw StreamError(Kind::TlsFailed, QStringLiteral("Already encrypted"));
    const QDeadlineTimer deadline(timeout);
    discardBuffered();
    QSslSocket *socket = m_socket;
    socket->setPeerVerifyName(m_host);
    socket->startClientEncryption();
    for (;;) {
        if (m_socket != socket)
            throw StreamError(Kind::NotConnected, QStringLiteral("Closed during the TLS handshake"));
        if (socket->isEncrypted())
            co_return;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            StreamError failure = tlsFailure(*socket, m_host);
            close();
            throw failure;
        }
        if (!co_await waitForEvent(deadline)) {
            close();
            throw StreamError(Kind::TimedOut, QStringLiteral("TLS handshake timed out"));
        }
    }
}

orvane::Task<QByteArray> SocketStream::readLine(std::chrono::milliseconds timeout, qsizetype maxLength)
{
    auto self = shared_from_this();
    QDeadlineTimer deadline(timeout);
    qsizetype scanned = 0; // bytes after m_head already known to hold no LF
    for (;;) {
        if (pullFromSocket())
            deadline = QDeadlineTimer(timeout);
        const qsizetype lineFeed = m_buffer.indexOf('\n', m_head + scanned);
        if (lineFeed >= 0) {
            const qsizetype length = lineFeed - m_head;
            if (length > maxLength)
                throw StreamError(Kind::LineTooLong, QStringLiteral("Line longer than %1 bytes").arg(maxLength));
            QByteArray line = take(length + 1);
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            co_return line;
        }
        scanned = bufferedByteCount();
        if (scanned > maxLength)
            throw StreamError(Kind::LineTooLong, QStringLiteral("Line longer than %1 bytes").arg(maxLength));
        throwIfUnreadable();
        if (!co_await waitForEvent(deadline))
            throw StreamError(Kind::TimedOut, QStringLiteral("No complete line in time"));
    }
}

orvane::Task<QByteArray> SocketStream::readBytes(qint64 count, std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    if (count < 1)
        co_return QByteArray();
    QDeadlineTimer deadline(timeout);
    for (;;) {
        if (pullFromSocket())
            deadline = QDeadlineTimer(timeout);
        if (bufferedByteCount() >= count)
            co_return take(qsizetype(count));
        throwIfUnreadable();
        if (!co_await waitForEvent(deadline))
            throw StreamError(Kind::TimedOut, QStringLiteral("Not enough bytes in time"));
    }
}

orvane::Task<QByteArray> SocketStream::readSome(std::chrono::milliseconds timeout,
                                               std::optional<CancellationToken> interrupt)
{
    auto self = shared_from_this();
    const QDeadlineTimer deadline(timeout);
    if (interrupt) {
        interrupt->onCancel([weak = weak_from_this()]() {
            if (const auto stream = weak.lock())
                stream->wakeWaiters();
        });
    }
    for (;;) {
        pullFromSocket();
        if (bufferedByteCount() > 0)
            co_return take(bufferedByteCount());
        throwIfUnreadable();
        if (interrupt && interrupt->isCancelled())
            throw CancellationError();
        if (!co_await waitForEvent(deadline))
            throw StreamError(Kind::TimedOut, QStringLiteral("No bytes in time"));
    }
}

orvane::Task<> SocketStream::write(QByteArray bytes, std::chrono::milliseconds timeout,
                                  std::optional<QDeadlineTimer> overall)
{
    auto self = shared_from_this();
    if (!isOpen())
        throw StreamError(Kind::NotConnected, QStringLiteral("Not connected"));
    if (bytes.isEmpty())
        co_return;
    QSslSocket *socket = m_socket;
    const qint64 written = socket->write(bytes);
    if (written != bytes.size()) {
        const QString reason = socket->errorString();
        throw StreamError(Kind::WriteFailed, reason.isEmpty() ? QStringLiteral("Write failed") : reason);
    }
    QDeadlineTimer deadline(timeout);
    qint64 pending = unsentBytes(socket);
    while (m_socket == socket && unsentBytes(socket) > kWriteBacklog) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            const QString reason = socket->errorString();
            throw StreamError(Kind::WriteFailed, reason.isEmpty() ? QStringLiteral("Write failed") : reason);
        }
        // Bytes leaving start the wait afresh: a slow link that keeps taking
        // data is no reason to fail, one that takes none is.
        if (unsentBytes(socket) < pending) {
            pending = unsentBytes(socket);
            deadline = QDeadlineTimer(timeout);
        }
        const QDeadlineTimer wait = overall && overall->deadlineNSecs() < deadline.deadlineNSecs() ? *overall : deadline;
        if (!co_await waitForEvent(wait))
            throw StreamError(Kind::TimedOut, QStringLiteral("No bytes written in time"));
    }
    if (m_socket != socket)
        throw StreamError(Kind::NotConnected, QStringLiteral("Closed while writing"));
}

} // namespace orvane::net
