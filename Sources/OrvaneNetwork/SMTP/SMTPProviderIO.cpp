// Command and reply I/O of SMTPProvider.
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/MIME/MIMETextUtilities.h"
#include "OrvaneNetwork/Transport/SocketStream.h"


namespace orvane {

void SMTPProvider::rethrowAsMailError() const
{
    try {
        throw;
    } catch (const net::StreamError &error) {
        using Kind = net::StreamError::Kind;
        switch (error.kind()) {
        case Kind::NotConnected:
            throw MailProviderError::notConnected();
        case Kind::TimedOut:
            throw MailProviderError::timeout();
        case Kind::LineTooLong:
            throw MailProviderError::invalidResponse(QStringLiteral("Reply line too long"));
        case Kind::ConnectFailed:
        case Kind::ConnectTimedOut:
        case Kind::ClosedByPeer:
        case Kind::ReadFailed:
        case Kind::WriteFailed:
        // A failed handshake is a failed connection, retried like one, with
        // one sentence whether TLS began at once (465) or after STARTTLS.
        case Kind::TlsFailed:
            throw MailProviderError::connectionFailed(m_host, m_port, error.detail());
        }
        throw MailProviderError::connectionFailed(m_host, m_port, error.detail());
    }
}

orvane::Task<QString> SMTPProvider::sendCommand(QString command)
{
    co_await sendRawBytes((command + QStringLiteral("\r\n")).toUtf8());
    co_return co_await readReply(m_timeouts.inactivity);
}

orvane::Task<> SMTPProvider::sendRawBytes(QByteArray bytes)
{
    // Keep the stream alive across the write even if the connection is
    // dropped meanwhile.
    const auto stream = m_stream;
    if (!stream)
        throw MailProviderError::notConnected();
    if (bytes.isEmpty())
        co_return;
    const std::chrono::milliseconds timeout = withinAttempts(m_timeouts.inactivity);
    if (timeout.count() <= 0)
        throw MailProviderError::timeout();
    try {
        co_await stream->write(std::move(bytes), timeout);
    } catch (...) {
        rethrowAsMailError();
    }
}

orvane::Task<QString> SMTPProvider::readReply(std::chrono::milliseconds firstLineTimeout)
{
    // Every line of a reply is consumed with it: a line left behind would be
    // taken for the reply to the next command, and every later command would
    // be matched to the wrong reply.
    QStringList lines;
    std::chrono::milliseconds timeout = firstLineTimeout;
    for (;;) {
        const QString line = co_await readLineWithTimeout(timeout);
        lines << line;
        // "250-..." continues the reply; anything else ends it.
        if (!(line.size() >= 4 && line[3] == u'-'))
            break;
        if (lines.size() >= maxReplyLines)
            throw MailProviderError::invalidResponse(QStringLiteral("Reply longer than %1 lines").arg(maxReplyLines));
        timeout = m_timeouts.inactivity;
    }
    co_return lines.join(QStringLiteral("\r\n"));
}

QString SMTPProvider::displayedReply(const QString &reply)
{
    QString shown = reply;
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

orvane::Task<QString> SMTPProvider::readLineWithTimeout(std::chrono::milliseconds timeout)
{
    const auto stream = m_stream;
    if (!stream)
        throw MailProviderError::notConnected();
    timeout = withinAttempts(timeout);
    if (timeout.count() <= 0)
        throw MailProviderError::timeout();
    QByteArray line;
    try {
        line = co_await stream->readLine(timeout, maxReplyLineLength);
    } catch (...) {
        rethrowAsMailError();
    }
    // A line that is not UTF-8 (a banner in Latin-1) still holds its reply
    // code and continuation mark in ASCII: read as nothing, it would end its
    // reply early and leave the rest to be taken for the next command's.
    // Its bytes outside UTF-8 read as U+FFFD.
    co_return QString::fromUtf8(line);
}

void SMTPProvider::parseCapabilities(const QString &reply)
{
    m_serverCapabilities.clear();
    for (const QString &piece : reply.split(QStringLiteral("\r\n"))) {
        QStringView rest = mimetext::trimSpacesTabs(piece);
        if (rest.size() <= 4)
            continue;
        // The reply code and its separator go, whatever they are.
        const QString capability = mimetext::trimSpacesTabs(rest.sliced(4).toString().toUpper()).toString();
        if (!capability.isEmpty())
            m_serverCapabilities.insert(capability);
    }
}

} // namespace orvane
