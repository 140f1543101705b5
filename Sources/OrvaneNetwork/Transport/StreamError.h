#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>

namespace orvane::net {

// What went wrong on a SocketStream. The protocol engines above translate it
// into their own error vocabulary; the kind says whether the socket is still
// usable (see isFatal()).
class StreamError : public OrvaneError {
public:
    enum class Kind {
        NotConnected,    // no socket, or it was closed by our side
        ConnectFailed,   // the TCP connection could not be made
        ConnectTimedOut, // not connected (and encrypted) within the limit
        ClosedByPeer,    // the server closed the connection
        ReadFailed,      // the socket reported an error while reading
        WriteFailed,     // the socket refused the bytes
        TimedOut,        // no byte moved within the read's or write's limit
        LineTooLong,     // no line feed within the caller's line budget
        TlsFailed,       // the TLS handshake or certificate check failed
    };

    StreamError(Kind kind, QString detail);
    // A ConnectFailed where nothing at the address took the connection (it
    // was refused, there is no route to the host, no such host): the server
    // is away, and one that is back takes a connection again.
    static StreamError unreachable(QString detail);

    Kind kind() const { return m_kind; }
    bool isUnreachable() const { return m_unreachable; }
    // The platform's explanation where there is one, else a fixed text naming
    // the kind ("Connection closed by server", "Read error", ...).
    const QString &detail() const { return m_detail; }

    QString description() const override;
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
    QString m_detail;
    bool m_unreachable = false;
};

} // namespace orvane::net
