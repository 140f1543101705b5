// Set-up, teardown and the command engine of IMAPConnection. The typed
// operations are in IMAPConnectionCommands.cpp and IMAPConnectionIdle.cpp.
#include "OrvaneNetwork/IMAP/IMAPConnection.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPConnectionInternal.h"
#include "OrvaneNetwork/IMAP/IMAPMailboxName.h"
#include "OrvaneNetwork/IMAP/IMAPResponseParser.h"

#include <algorithm>
#include <chrono>

namespace orvane::imap {

using namespace std::chrono_literals;
using net::StreamError;

namespace {
constexpr auto kStreamReadyTimeout = 15s;
constexpr std::chrono::milliseconds kTlsProbeTimeout = 10s;
constexpr qint64 kMaxUnitBytes = IMAPConnection::maxBodyPartLiteralBytes + IMAPConnection::maxLineBytes;

// What a reader failure tells the caller. Only a literal over the cap is a
// size the user may act on; everything else is a server that broke the
// protocol.
MailProviderError readerFailure(const IMAPResponseReader::Result &result)
{
    using Failure = IMAPResponseReader::Failure;
    switch (result.failure) {
    case Failure::LiteralTooLarge:
        return MailProviderError::messageTooLarge();
    case Failure::InvalidLiteralLength:
        return MailProviderError::invalidResponse(QStringLiteral("Invalid IMAP literal length"));
    case Failure::UnitTooLarge:
        return MailProviderError::invalidResponse(
            QStringLiteral("Response larger than %1 bytes at offset %2").arg(kMaxUnitBytes).arg(result.offset));
    case Failure::LineTooLong:
    case Failure::None:
        break;
    }
    return MailProviderError::invalidResponse(QStringLiteral("Response line longer than %1 bytes at offset %2")
                                                  .arg(IMAPConnection::maxLineBytes)
                                                  .arg(result.offset));
}
} // namespace

QByteArray rawLine(const IMAPResponseUnit &unit)
{
    switch (unit.kind) {
    case IMAPResponseUnit::Kind::Untagged:
        return "* " + unit.bytes;
    case IMAPResponseUnit::Kind::Continuation:
        return "+ " + unit.bytes;
    case IMAPResponseUnit::Kind::Line:
        break;
    }
    return unit.bytes;
}

IMAPConnection::IMAPConnection(QString host, quint16 port, bool useTLS)
    : IMAPConnection(std::move(host), port, useTLS ? ConnectionSecurity::tls : ConnectionSecurity::startTLS)
{
}

IMAPConnection::IMAPConnection(QString host, quint16 port, ConnectionSecurity security)
    : m_host(std::move(host))
    , m_port(port)
    , m_security(security)
    , m_reader(IMAPReaderBudget{maxLineBytes, maxBodyPartLiteralBytes, kMaxUnitBytes})
{
}

IMAPConnection::~IMAPConnection()
{
    if (m_stream)
        m_stream->close();
}

std::shared_ptr<IMAPConnection> IMAPConnection::keepAlive()
{
    return weak_from_this().lock();
}

bool IMAPConnection::isReady() const
{
    // A server closes a connection left unused (its autologout, a restart)
    // without any command of ours to find it out: the socket's own state
    // tells it, and nothing need be sent to learn it.
    return (m_state.kind() == IMAPConnectionState::Kind::authenticated
            || m_state.kind() == IMAPConnectionState::Kind::selected)
        && m_stream && m_stream->isOpen();
}

void IMAPConnection::assertAuthenticated() const
{
    if (isReady())
        return;
    qCCritical(lcIMAPConnection, "Operation called in non-authenticated state: %s",
               qUtf8Printable(privateValue(m_state.description())));
    throw MailProviderError::authenticationRequired();
}

QString IMAPConnection::nextTag()
{
    beginCommand();
    ++m_tagCounter;
    return QStringLiteral("A%1").arg(m_tagCounter, 4, 10, QLatin1Char('0'));
}

IMAPResponse::Status IMAPConnection::parseResponseStatus(QStringView text)
{
    return IMAPResponseParser::parseResponseStatus(text);
}

QString IMAPConnection::escapeIMAPString(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n')
            continue;
        if (c == u'\\' || c == u'"')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

QString IMAPConnection::quotedMailbox(const QString &name)
{
    return u'"' + escapeIMAPString(QString::fromLatin1(IMAPMailboxName::encode(name))) + u'"';
}

bool IMAPConnection::isKeyword(const QString &word)
{
    if (word.isEmpty() || word.size() > 100)
        return false;
    for (const QChar c : word) {
        const char16_t unit = c.unicode();
        if (unit <= 0x20 || unit >= 0x7f)
            return false;
        switch (unit) {
        case u'(':
        case u')':
        case u'{':
        case u'%':
        case u'*':
        case u'"':
        case u'\\':
        case u']':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool IMAPConnection::isDeadSocketError(const std::exception &error)
{
    const auto *mail = dynamic_cast<const MailProviderError *>(&error);
    if (!mail)
        return false;
    switch (mail->kind()) {
    case MailProviderError::Kind::connectionFailed:
    case MailProviderError::Kind::notConnected:
    case MailProviderError::Kind::timeout:
        return true;
    default:
        return false;
    }
}

void IMAPConnection::teardownStreams()
{
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    m_state = IMAPConnectionState::disconnected();
}

void IMAPConnection::failWith(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StreamError &stream) {
        teardownStreams();
        switch (stream.kind()) {
        case StreamError::Kind::NotConnected:
            throw MailProviderError::notConnected();
        case StreamError::Kind::TimedOut:
            throw MailProviderError::timeout();
        case StreamError::Kind::LineTooLong:
            throw MailProviderError::invalidResponse(stream.detail());
        case StreamError::Kind::ConnectFailed:
        case StreamError::Kind::ConnectTimedOut:
        case StreamError::Kind::ClosedByPeer:
        case StreamError::Kind::ReadFailed:
        case StreamError::Kind::WriteFailed:
        case StreamError::Kind::TlsFailed:
            break;
        }
        if (stream.isUnreachable())
            throw MailProviderError::unreachable(m_host, m_port, stream.detail());
        throw MailProviderError::connectionFailed(m_host, m_port, stream.detail());
    } catch (const std::exception &other) {
        if (isDeadSocketError(other))
            teardownStreams();
        throw;
    }
}

// MARK: - Set-up and teardown

orvane::Task<> IMAPConnection::connect()
{
    auto self = keepAlive();
    if (m_state.kind() != IMAPConnectionState::Kind::disconnected) {
        qCCritical(lcIMAPConnection, "Connect called but state is %s",
                   qUtf8Printable(privateValue(m_state.description())));
        co_return;
    }
    m_state = IMAPConnectionState::connecting();
    qCInfo(lcIMAPConnection, "Connecting to %s:%hu (security: %s)", qUtf8Printable(privateValue(m_host)), m_port,
           qUtf8Printable(connectionsecurity::displayName(m_security)));
    auto guard = co_await m_lock.lock();
    std::optional<MailProviderError> failedConnect;
    try {
        co_await performConnectSequence();
    } catch (const MailProviderError &error) {
        teardownStreams();
        if (error.kind() != MailProviderError::Kind::connectionFailed)
            throw;
        failedConnect = error;
    } catch (...) {
        teardownStreams();
        throw;
    }
    // A wrong choice of security fails in ways that look alike from here (a
    // silent server, a handshake with a plain one): the reason names the
    // choice that was tried, so the user knows which setting to change.
    if (failedConnect) {
        QString reason = failedConnect->underlying() + securitySuffix(m_security);
        if (failedConnect->isUnreachable())
            throw MailProviderError::unreachable(failedConnect->host(), failedConnect->port(), std::move(reason));
        throw MailProviderError::connectionFailed(failedConnect->host(), failedConnect->port(), std::move(reason));
    }
}

orvane::Task<> IMAPConnection::performConnectSequence()
{
    m_reader.reset();
    m_command = {};
    m_stream = net::SocketStream::create(m_host, m_port);
    m_stream->setExtraCaCertificates(m_extraCaCertificates);
    auto stream = m_stream;
    std::exception_ptr failure;
    try {
        co_await stream->open(m_security == ConnectionSecurity::tls ? net::SocketStream::Security::ImplicitTls
                                                                    : net::SocketStream::Security::Plain,
                              kStreamReadyTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWith(failure);

    m_state = IMAPConnectionState::greeting();
    std::optional<IMAPResponseUnit> greeting;
    bool silent = false;
    try {
        greeting = co_await readUnit(m_inactivityTimeout);
    } catch (const MailProviderError &error) {
        if (error.kind() != MailProviderError::Kind::timeout || m_security == ConnectionSecurity::tls)
            throw;
        silent = true;
    }
    // A server that waits for a TLS handshake says nothing to a plain
    // connection, and nor does one that has hung with its sockets open (an
    // account whose STARTTLS worked a minute before): a handshake tells the
    // two apart, so the likely cause is named rather than a bare time-out.
    if (silent) {
        const bool speaksTls = co_await answersTlsHandshake();
        throw MailProviderError::connectionFailed(m_host, m_port, speaksTls ? noGreetingReason() : noAnswerReason());
    }
    const QString greetingText = QString::fromUtf8(rawLine(*greeting));
    // A greeting often names the server's host.
    qCInfo(lcIMAPConnection, "Server greeting: %s", qUtf8Printable(privateValue(greetingText.left(100))));
    m_state = IMAPConnectionState::notAuthenticated();
    m_capabilities = co_await fetchCapabilities();
    // Without security only because the account asks for it.
    if (m_security != ConnectionSecurity::startTLS)
        co_return;

    const bool plaintextAllowed = qEnvironmentVariableIsSet("ORVANE_IMAP_ALLOW_PLAINTEXT")
        && qgetenv("ORVANE_IMAP_ALLOW_PLAINTEXT") == "1";
    if (plaintextAllowed)
        co_return;
    if (!m_capabilities.supportsStartTLS())
        throw MailProviderError::tlsHandshakeFailed(m_host);
    co_await startTLS();
    m_capabilities = co_await fetchCapabilities();
}

orvane::Task<bool> IMAPConnection::answersTlsHandshake()
{
    auto self = keepAlive();
    const std::shared_ptr<net::SocketStream> probe = net::SocketStream::create(m_host, m_port);
    probe->setExtraCaCertificates(m_extraCaCertificates);
    bool answered = true;
    try {
        // A TLS server answers a handshake at once; a hung one never does,
        // and the user has waited out the greeting already.
        co_await probe->open(net::SocketStream::Security::ImplicitTls, std::min(m_inactivityTimeout, kTlsProbeTimeout));
    } catch (const StreamError &error) {
        // A certificate refused still came from a TLS server.
        answered = error.kind() == StreamError::Kind::TlsFailed;
    } catch (...) {
        answered = false;
    }
    probe->close();
    co_return answered;
}

orvane::Task<> IMAPConnection::startTLS()
{
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("STARTTLS"));
    if (response.status != IMAPResponse::Status::ok)
        throw MailProviderError::tlsHandshakeFailed(m_host);
    // Whatever arrived with or after the OK was sent in the clear and could
    // have been injected: none of it may be read as a reply after the upgrade.
    m_reader.reset();
    auto stream = m_stream;
    std::exception_ptr failure;
    try {
        co_await stream->startTls(m_inactivityTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWith(failure);
    qCInfo(lcIMAPConnection, "STARTTLS completed for %s", qUtf8Printable(privateValue(m_host)));
}

orvane::Task<IMAPCapabilities> IMAPConnection::fetchCapabilities()
{
    const IMAPResponse response = co_await sendCommandLocked(QStringLiteral("CAPABILITY"));
    co_return IMAPResponseParser::parseCapabilities(response.data);
}

orvane::Task<> IMAPConnection::disconnect()
{
    auto self = keepAlive();
    if (m_state.kind() == IMAPConnectionState::Kind::disconnected)
        co_return;
    if (m_lock.isLocked()) {
        // An operation (an IDLE cycle, say) is in the middle of its
        // conversation; LOGOUT cannot be sent before it ends. Dropping the
        // socket ends it at once with an error.
        teardownStreams();
        qCInfo(lcIMAPConnection, "Disconnected from %s", qUtf8Printable(privateValue(m_host)));
        co_return;
    }
    auto guard = co_await m_lock.lock();
    if (m_stream) {
        try {
            co_await sendCommandLocked(QStringLiteral("LOGOUT"));
        } catch (...) {
        }
    }
    m_state = IMAPConnectionState::logout();
    teardownStreams();
    qCInfo(lcIMAPConnection, "Disconnected from %s", qUtf8Printable(privateValue(m_host)));
}

// MARK: - Command engine

orvane::Task<IMAPResponse> IMAPConnection::sendCommand(QString command)
{
    auto self = keepAlive();
    auto guard = co_await m_lock.lock();
    co_return co_await sendCommandLocked(std::move(command));
}

orvane::Task<IMAPResponse> IMAPConnection::sendCommandLocked(QString command)
{
    if (command.contains(u'\r') || command.contains(u'\n') || command.contains(QChar(0)))
        throw MailProviderError::encodingError(QStringLiteral("Command text contains CR, LF or NUL"));
    const QString tag = nextTag();
    co_await sendRaw((tag + u' ' + command + QStringLiteral("\r\n")).toUtf8());
    IMAPResponse response = co_await waitForTaggedResponse(tag);
    if (response.status == IMAPResponse::Status::continuation) {
        // These commands carry no literal, so the request asks for nothing
        // the client could send. The command's own answer and completion are
        // still to come, and the next command would read them as its own:
        // the connection cannot be kept in step.
        qCWarning(lcIMAPConnection, "Unrequested continuation from %s; dropping the connection",
                  qUtf8Printable(privateValue(m_host)));
        teardownStreams();
    }
    co_return response;
}

void IMAPConnection::beginCommand()
{
    m_command = CommandClock{true, {}, 0};
}

std::optional<std::chrono::milliseconds> IMAPConnection::commandTimeLeft() const
{
    using namespace std::chrono;
    if (!m_command.running)
        return std::nullopt;
    const qint64 rate = std::max<qint64>(1, m_allowance.bytesPerSecond);
    // Whole seconds of allowance per byte moved, then the remainder, so a
    // large transfer cannot overflow the sum.
    const milliseconds earned = seconds(m_command.moved / rate) + milliseconds((m_command.moved % rate) * 1000 / rate);
    const milliseconds left = m_allowance.base + earned - duration_cast<milliseconds>(m_command.waited);
    return std::min<milliseconds>(left, hours(24));
}

void IMAPConnection::addCommandWait(std::chrono::steady_clock::time_point since, qint64 bytes)
{
    if (!m_command.running)
        return;
    m_command.waited += std::chrono::steady_clock::now() - since;
    m_command.moved += bytes;
}

void IMAPConnection::commandOverran()
{
    qCWarning(lcIMAPConnection, "A command to %s ran out of time (%lld bytes in %lld s); dropping the connection",
              qUtf8Printable(privateValue(m_host)), qlonglong(m_command.moved),
              qlonglong(std::chrono::duration_cast<std::chrono::seconds>(m_command.waited).count()));
    teardownStreams();
    throw MailProviderError::timeout();
}

orvane::Task<> IMAPConnection::sendRaw(QByteArray bytes)
{
    if (!m_stream) {
        teardownStreams();
        throw MailProviderError::notConnected();
    }
    auto stream = m_stream;
    // What a command sends earns its time as what it receives does.
    const qint64 size = bytes.size();
    if (m_command.running)
        m_command.moved += size;
    std::optional<QDeadlineTimer> overall;
    if (const std::optional<std::chrono::milliseconds> left = commandTimeLeft()) {
        if (left->count() <= 0)
            commandOverran();
        overall = QDeadlineTimer(*left);
    }
    const auto began = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    try {
        co_await stream->write(std::move(bytes), m_inactivityTimeout, overall);
    } catch (...) {
        failure = std::current_exception();
    }
    addCommandWait(began, 0);
    if (failure)
        failWith(failure);
}

orvane::Task<std::optional<IMAPResponseUnit>> IMAPConnection::readUnit(std::chrono::milliseconds inactivity,
                                                                      std::optional<QDeadlineTimer> stopAt,
                                                                      std::optional<CancellationToken> stop)
{
    for (;;) {
        IMAPResponseReader::Result result = m_reader.next();
        if (result.status == IMAPResponseReader::Status::Ready)
            co_return std::move(result.unit);
        if (result.status == IMAPResponseReader::Status::Failed) {
            // The stream is out of step with the protocol: nothing after this
            // point can be trusted.
            teardownStreams();
            throw readerFailure(result);
        }
        if (!m_stream) {
            teardownStreams();
            throw MailProviderError::notConnected();
        }
        if (stop && stop->isCancelled())
            co_return std::nullopt;
        // Every byte that arrives starts the wait afresh: a literal that keeps
        // coming is never cut off, one that stalls is. The command's
        // allowance bounds the whole, however the bytes come.
        qint64 wait = inactivity.count();
        const std::optional<std::chrono::milliseconds> left = commandTimeLeft();
        if (left) {
            if (left->count() <= 0)
                commandOverran();
            wait = std::min<qint64>(wait, left->count());
        }
        if (stopAt)
            wait = std::min(wait, stopAt->remainingTime());
        auto stream = m_stream;
        QByteArray bytes;
        std::exception_ptr failure;
        bool stopped = false;
        bool timedOut = false;
        const auto began = std::chrono::steady_clock::now();
        try {
            bytes = co_await stream->readSome(std::chrono::milliseconds(std::max<qint64>(wait, 0)), stop);
        } catch (const StreamError &error) {
            // Reaching the caller's stop time is not a failure; a line or
            // literal that stalls past its own limit is.
            timedOut = error.kind() == StreamError::Kind::TimedOut;
            stopped = timedOut && stopAt && stopAt->hasExpired();
            if (!stopped)
                failure = std::current_exception();
        } catch (const CancellationError &) {
            stopped = true;
        } catch (...) {
            failure = std::current_exception();
        }
        addCommandWait(began, bytes.size());
        if (failure) {
            const std::optional<std::chrono::milliseconds> after = commandTimeLeft();
            if (timedOut && after && after->count() <= 0)
                commandOverran();
            failWith(failure);
        }
        if (stopped)
            co_return std::nullopt;
        m_reader.feed(bytes);
    }
}

orvane::Task<IMAPResponse> IMAPConnection::waitForTaggedResponse(QString tag)
{
    const QByteArray prefix = tag.toUtf8() + ' ';
    QList<QByteArray> collected;
    for (;;) {
        IMAPResponseUnit unit = *co_await readUnit(m_inactivityTimeout);
        switch (unit.kind) {
        case IMAPResponseUnit::Kind::Untagged:
            collected.append(std::move(unit.bytes));
            break;
        case IMAPResponseUnit::Kind::Continuation:
            co_return IMAPResponse{std::nullopt, IMAPResponse::Status::continuation, QString::fromUtf8(unit.bytes),
                                   std::move(collected)};
        case IMAPResponseUnit::Kind::Line:
            if (unit.bytes.startsWith(prefix)) {
                const QString rest = QString::fromUtf8(unit.bytes.sliced(prefix.size()));
                co_return IMAPResponse{tag, parseResponseStatus(rest), rest, std::move(collected)};
            }
            collected.append(std::move(unit.bytes));
            break;
        }
    }
}

} // namespace orvane::imap
