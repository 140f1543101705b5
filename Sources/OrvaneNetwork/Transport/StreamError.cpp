/*
 * Builds the error that a failed stream operation reports, and turns its kind and detail into one
 * readable line: a fixed prefix for the kind, then the detail.
 */
#include "OrvaneNetwork/Transport/StreamError.h"

namespace orvane::net {

StreamError::StreamError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

// Unreachable is a mark on a ConnectFailed, not a kind of its own, so code that tests only kind()
// sees an ordinary failed connection.
StreamError StreamError::unreachable(QString detail)
{
    StreamError error(Kind::ConnectFailed, std::move(detail));
    error.m_unreachable = true;
    return error;
}

QString StreamError::description() const
{
    switch (m_kind) {
    case Kind::NotConnected:
        return QStringLiteral("Not connected: %1").arg(m_detail);
    case Kind::ConnectFailed:
        return QStringLiteral("Connection failed: %1").arg(m_detail);
    case Kind::ConnectTimedOut:
        return QStringLiteral("Connection timed out: %1").arg(m_detail);
    case Kind::ClosedByPeer:
        return QStringLiteral("Connection closed: %1").arg(m_detail);
    case Kind::ReadFailed:
        return QStringLiteral("Read failed: %1").arg(m_detail);
    case Kind::WriteFailed:
        return QStringLiteral("Write failed: %1").arg(m_detail);
    case Kind::TimedOut:
        return QStringLiteral("Timed out: %1").arg(m_detail);
    case Kind::LineTooLong:
        return QStringLiteral("Line too long: %1").arg(m_detail);
    case Kind::TlsFailed:
        return QStringLiteral("TLS failed: %1").arg(m_detail);
    }
    // Reached only by a value outside the listed kinds, since each case above returns.
    return m_detail;
}

} // namespace orvane::net
