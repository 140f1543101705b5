// Connection, TLS, reuse and retries of SMTPProvider.
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/MIME/MIMEMessageBuilder.h"
#include "OrvaneNetwork/SMTP/SMTPProviderLog.h"
#include "OrvaneNetwork/Transport/SocketStream.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvane {

std::shared_ptr<SMTPProvider> SMTPProvider::create(QString host, quint16 port, bool useTLS, SMTPAuthMethod authMethod)
{
    return std::shared_ptr<SMTPProvider>(new SMTPProvider(std::move(host), port, useTLS, std::move(authMethod)));
}

std::shared_ptr<SMTPProvider> SMTPProvider::create(QString host, quint16 port, ConnectionSecurity security,
                                                   SMTPAuthMethod authMethod)
{
    auto provider = create(std::move(host), port, security == ConnectionSecurity::tls, std::move(authMethod));
    provider->m_withoutSecurity = security == ConnectionSecurity::none;
    return provider;
}

SMTPProvider::SMTPProvider(QString host, quint16 port, bool useTLS, SMTPAuthMethod authMethod)
    : m_host(std::move(host)),
      m_port(port),
      m_useTLS(useTLS),
      m_authMethod(std::move(authMethod)),
      m_now([] { return std::chrono::steady_clock::now(); })
{
    m_lastActivity = m_now();
}

SMTPProvider::~SMTPProvider()
{
    // The connection goes without QUIT: nothing can wait for a reply here.
    if (m_stream)
        m_stream->close();
}

QString SMTPProvider::makeMessageID(const QString &address)
{
    return MIMEMessageBuilder::makeMessageID(address);
}

orvane::Task<> SMTPProvider::disconnect()
{
    auto self = shared_from_this();
    auto guard = co_await m_dialogue.lock();
    co_await disconnectNow();
}

orvane::Task<> SMTPProvider::disconnectNow()
{
    if (m_stream) {
        try {
            co_await sendCommand(QStringLiteral("QUIT"));
        } catch (...) {
            // A dead connection cannot say goodbye; it is closed all the same.
        }
    }
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    m_isAuthenticated = false;
    m_serverCapabilities.clear();
}

void SMTPProvider::dropConnection()
{
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    m_isAuthenticated = false;
    m_serverCapabilities.clear();
}

std::chrono::milliseconds SMTPProvider::withinAttempts(std::chrono::milliseconds wanted) const
{
    if (!m_attemptsDeadline)
        return wanted;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*m_attemptsDeadline - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wanted);
}

bool SMTPProvider::isTransientError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mailError) {
        switch (mailError.kind()) {
        case MailProviderError::Kind::connectionFailed:
            // A certificate that is not trusted, or a handshake the server
            // refuses, fails the same way the next time: the user hears of it
            // at once rather than after the retries.
            return !mailError.underlying().startsWith(net::SocketStream::tlsFailurePrefix());
        case MailProviderError::Kind::networkUnavailable:
        case MailProviderError::Kind::timeout:
            return true;
        default:
            return false;
        }
    } catch (const std::system_error &systemError) {
        const int code = systemError.code().value();
        return systemError.code().category() == std::generic_category()
               && (code == ECONNRESET || code == ETIMEDOUT || code == ECONNREFUSED || code == ENETUNREACH);
    } catch (...) {
        return false;
    }
}

namespace {

bool isTimeout(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mailError) {
        return mailError.kind() == MailProviderError::Kind::timeout;
    } catch (...) {
        return false;
    }
}

} // namespace

orvane::Task<> SMTPProvider::ensureConnected()
{
    if (m_stream && m_isAuthenticated) {
        if (m_now() - m_lastActivity < idleTimeout) {
            QString reply;
            try {
                reply = co_await sendCommand(QStringLiteral("NOOP"));
            } catch (...) {
                reply.clear(); // a failed probe only means a new connection
            }
            const bool alive = reply.startsWith(u"250");
            if (alive) {
                m_lastActivity = m_now();
                co_return;
            }
        }
        co_await disconnectNow();
    }

    // Whichever way the attempts end (cancelled too), later commands wait
    // their own time again.
    struct AttemptsWindow {
        std::optional<std::chrono::steady_clock::time_point> &deadline;
        ~AttemptsWindow() { deadline.reset(); }
    } window{m_attemptsDeadline};
    m_attemptsDeadline = std::chrono::steady_clock::now() + m_timeouts.connectSequence;
    for (int attempt = 1; attempt <= maxConnectRetries; ++attempt) {
        std::exception_ptr failure;
        try {
            co_await connectAndAuthenticate();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        const bool transient = isTransientError(failure);
        qCCritical(lcSMTP, "SMTP connect attempt %d/%d failed (transient: %s): %s", attempt, maxConnectRetries,
                   transient ? "true" : "false", qUtf8Printable(privateValue(errorDescription(failure))));
        if (!transient)
            std::rethrow_exception(failure);
        // Another try only when the pause before it leaves time for one.
        const bool last =
            attempt == maxConnectRetries || withinAttempts(m_timeouts.retryDelay) < m_timeouts.retryDelay;
        // A server that answers gets its QUIT (RFC 5321 3.1 asks for one
        // even after a refusing greeting); one that fell silent would only
        // let the QUIT wait out the attempts' time.
        if (isTimeout(failure))
            dropConnection();
        else if (!last)
            co_await disconnectNow();
        if (last)
            std::rethrow_exception(failure);
        co_await QCoro::sleepFor(m_timeouts.retryDelay);
    }
}

orvane::Task<> SMTPProvider::connectAndAuthenticate()
{
    qCInfo(lcSMTP, "Connecting to SMTP %s:%u (TLS: %s)", qUtf8Printable(privateValue(m_host)), unsigned(m_port),
           m_useTLS ? "true" : "false");
    // A stream left by an earlier failed attempt is replaced without QUIT.
    if (m_stream)
        m_stream->close();
    m_isAuthenticated = false;
    m_stream = net::SocketStream::create(m_host, m_port);
    m_stream->setExtraCaCertificates(m_extraCaCertificates);
    try {
        co_await m_stream->open(m_useTLS ? net::SocketStream::Security::ImplicitTls : net::SocketStream::Security::Plain,
                                withinAttempts(m_timeouts.connect));
    } catch (...) {
        rethrowAsMailError();
    }

    const QString greeting = co_await readReply(m_timeouts.inactivity);
    const QString firstLine = greeting.section(QStringLiteral("\r\n"), 0, 0);
    if (!firstLine.startsWith(u"220"))
        throw MailProviderError::connectionFailed(m_host, m_port, QStringLiteral("Bad greeting: ") + firstLine);

    const QString ehlo = QStringLiteral("EHLO ") + AppConstants::bundleIdentifier();
    const QString capabilities = co_await sendCommand(ehlo);
    parseCapabilities(capabilities);

    if (!m_useTLS && !m_withoutSecurity) {
        // Credentials never travel in the clear unless the account says so:
        // no STARTTLS, no session.
        if (!m_serverCapabilities.contains(QStringLiteral("STARTTLS")))
            throw MailProviderError::tlsHandshakeFailed(m_host);
        const QString reply = co_await sendCommand(QStringLiteral("STARTTLS"));
        if (!reply.startsWith(u"220"))
            throw MailProviderError::tlsHandshakeFailed(m_host);
        if (!m_stream)
            throw MailProviderError::notConnected();
        try {
            // Drops whatever arrived before the handshake, so no injected
            // bytes can pose as a reply on the encrypted connection.
            co_await m_stream->startTls(withinAttempts(m_timeouts.connect));
        } catch (...) {
            rethrowAsMailError();
        }
        // What the server offered in the clear does not count any more.
        const QString encryptedCapabilities = co_await sendCommand(ehlo);
        parseCapabilities(encryptedCapabilities);
    }

    co_await authenticate();
    m_isAuthenticated = true;
    m_lastActivity = m_now();
    qCInfo(lcSMTP, "SMTP connected and authenticated to %s", qUtf8Printable(privateValue(m_host)));
}

} // namespace orvane
