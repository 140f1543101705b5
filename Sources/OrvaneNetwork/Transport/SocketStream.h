#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneNetwork/Transport/StreamError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QSslSocket;

namespace orvane::net {

// One client TCP connection with TLS, read and written by coroutines: the
// byte layer under the IMAP and SMTP engines, knowing nothing of either.
//
// - open() connects with TLS from the first byte or in plain text; a plain
//   connection can be upgraded once with startTls(), which throws away every
//   byte received before the upgrade.
// - TLS is 1.2 or later, the server certificate is always verified against the
//   system's authorities and its name must match the host given here. Nothing
//   ever ignores a TLS error. Tests that run their own authority add it for one
//   connection with setExtraCaCertificates() (or to the test process's default
//   QSslConfiguration); verification stays on either way.
// - Reads take from one buffer: whole lines (with a length budget), exact byte
//   counts, or whatever has arrived. Every failure is a StreamError. Nothing
//   blocks the event loop.
// - The time limits of reads and writes are inactivity limits: each fails
//   with TimedOut only when no byte has moved for its `timeout`, so a long
//   transfer over a slow link is never cut off while it keeps moving. Opening
//   and the TLS handshake have an overall limit.
// - A failed TLS handshake is TlsFailed with the same detail whether TLS
//   began with the first byte or with startTls().
//
// Lives on the thread that created it. Create it with create(): operations keep
// the stream alive while they wait, so the owner may drop or close() it at any
// time; a waiting operation then ends with NotConnected.
class SocketStream : public std::enable_shared_from_this<SocketStream> {
public:
    enum class Security { ImplicitTls, Plain };

    static std::shared_ptr<SocketStream> create(QString host, quint16 port);
    // How the detail of every failed TLS handshake begins.
    static QString tlsFailurePrefix() { return QStringLiteral("TLS handshake failed: "); }
    // The certificate's SHA-256 digest as upper-case hex pairs joined by
    // colons, the form certificate tools print it in.
    static QString fingerprint(const QSslCertificate &certificate);
    // Whether a TCP connection to the host and port is taken within
    // `timeout`; it is closed at once, nothing sent. Never throws.
    static orvane::Task<bool> acceptsConnections(QString host, quint16 port, std::chrono::milliseconds timeout);
    // The most received bytes the socket holds for the stream before it stops
    // reading from the connection. A server answering faster than its
    // replies are handled then waits in the network, not in memory: a fetch
    // of many bodies would otherwise sit whole in the socket.
    static constexpr qint64 kReadBufferLimit = 1024 * 1024;
    ~SocketStream();
    SocketStream(const SocketStream &) = delete;
    SocketStream &operator=(const SocketStream &) = delete;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Authorities trusted in addition to the system's, for this connection
    // only. Takes effect at open().
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCaCertificates = certificates; }

    // Connects, and for ImplicitTls completes the handshake, within `timeout`.
    // A second call on an open stream fails with ConnectFailed.
    orvane::Task<> open(Security security, std::chrono::milliseconds timeout);

    // Upgrades an open plain connection to TLS. Bytes already received are
    // discarded first, so nothing sent before the handshake can pose as a reply
    // after it.
    orvane::Task<> startTls(std::chrono::milliseconds timeout);

    // The next line without its LF and without one CR before it. Fails with
    // LineTooLong as soon as more than `maxLength` bytes arrive without a LF.
    orvane::Task<QByteArray> readLine(std::chrono::milliseconds timeout, qsizetype maxLength);
    // Exactly `count` bytes (none for count < 1). Nothing is reserved up front:
    // the buffer grows only with what actually arrives.
    orvane::Task<QByteArray> readBytes(qint64 count, std::chrono::milliseconds timeout);
    // Whatever is buffered, or else the next bytes to arrive; never empty.
    // Cancelling `interrupt` ends a wait for bytes with CancellationError and
    // leaves the connection as it is.
    orvane::Task<QByteArray> readSome(std::chrono::milliseconds timeout,
                                      std::optional<CancellationToken> interrupt = std::nullopt);

    // Hands the bytes to the socket. Waits only while the socket holds more
    // than a small backlog of unsent bytes, so large bodies are paced; and,
    // however steadily they leave, no longer than `overall` when given.
    orvane::Task<> write(QByteArray bytes, std::chrono::milliseconds timeout,
                         std::optional<QDeadlineTimer> overall = std::nullopt);

    // Bytes received and not yet read.
    qsizetype bufferedByteCount() const { return m_buffer.size() - m_head; }
    void discardBuffered();

    bool isOpen() const;
    bool isEncrypted() const;

    // Drops the connection at once (no TLS close notify). Waiting operations
    // end with NotConnected. Safe to call repeatedly.
    void close();

private:
    SocketStream(QString host, quint16 port);

    void wakeWaiters();
    // Resumes after the next socket event or at the deadline; false without
    // waiting once the deadline has passed, so callers look again first.
    orvane::Task<bool> waitForEvent(QDeadlineTimer deadline);
    // Moves what the socket holds into the buffer; false when it held nothing.
    bool pullFromSocket();
    // Throws when no further byte can arrive.
    void throwIfUnreadable() const;
    QByteArray take(qsizetype count);

    QString m_host;
    quint16 m_port;
    QList<QSslCertificate> m_extraCaCertificates;
    QSslSocket *m_socket = nullptr;
    QByteArray m_buffer;
    qsizetype m_head = 0; // bytes of m_buffer before this are consumed
    std::vector<std::pair<quint64, AsyncResult<void>>> m_waiters;
    quint64 m_nextWaiterId = 0;
};

} // namespace orvane::net
