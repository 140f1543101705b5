// The core of IMAPProvider: connect with retries, authentication, teardown,
// health, sending, and the fetch-connection pool.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"
#include "OrvaneNetwork/OAuth/RefusedTokenRenewal.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QCoreApplication>


namespace orvane::imap {

QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OrvaneError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

orvane::Task<> closeQuietly(std::shared_ptr<IMAPConnection> connection)
{
    try {
        co_await connection->disconnect();
    } catch (...) {
    }
}

IMAPProvider::IMAPProvider(QString accountID, QString host, quint16 port, bool useTLS, QString username,
                           IMAPAuthMethod authMethod, std::shared_ptr<SMTPProvider> smtpProvider)
    : IMAPProvider(std::move(accountID), std::move(host), port,
                   useTLS ? ConnectionSecurity::tls : ConnectionSecurity::startTLS, std::move(username),
                   std::move(authMethod), std::move(smtpProvider))
{
}

IMAPProvider::IMAPProvider(QString accountID, QString host, quint16 port, ConnectionSecurity security,
                           QString username, IMAPAuthMethod authMethod, std::shared_ptr<SMTPProvider> smtpProvider)
    : m_accountID(std::move(accountID)), m_host(std::move(host)), m_port(port), m_security(security),
      m_smtpProvider(std::move(smtpProvider)), m_username(std::move(username)), m_authMethod(std::move(authMethod)),
      m_clock(net::ContinuousClock::system())
{
}

IMAPProvider::~IMAPProvider()
{
    // The loops hold the provider weakly; tell them to stop now rather than at
    // their next check.
    if (m_idleToken)
        m_idleToken->cancel();
    if (m_noopToken)
        m_noopToken->cancel();
    m_connectToken.cancel();
}

orvane::Task<> IMAPProvider::connect()
{
    auto self = shared_from_this();
    const CancellationToken token = m_connectToken;
    std::exception_ptr lastError;
    for (qint64 attempt = 1; attempt <= maxConnectRetries; ++attempt) {
        try {
            co_await performConnect();
            co_return;
        } catch (...) {
            lastError = std::current_exception();
        }
        const bool transient = isTransientError(lastError);
        qCCritical(lcIMAPProvider).noquote() << QStringLiteral("IMAP connect attempt %1/%2 failed (transient: %3): %4")
                                                    .arg(attempt)
                                                    .arg(maxConnectRetries)
                                                    .arg(transient ? QStringLiteral("true") : QStringLiteral("false"),
                                                         privateValue(errorDescription(lastError)));
        if (!transient || attempt >= maxConnectRetries)
            break;
        // A disconnect during the pause ends the connect with CancellationError.
        co_await m_clock->sleep(m_timing.retryDelay, token);
    }
    std::rethrow_exception(lastError);
}

orvane::Task<> IMAPProvider::performConnect()
{
    qCInfo(lcIMAPProvider).noquote()
        << QStringLiteral("Connecting IMAP account %1 to %2:%3").arg(m_accountID, privateValue(m_host)).arg(m_port);
    if (auto old = std::exchange(m_connection, nullptr))
        co_await closeQuietly(old);
    std::shared_ptr<IMAPConnection> fresh = co_await makeAuthenticatedConnection();
    // Another connect may have installed its connection meanwhile; close it
    // rather than leave it open and forgotten.
    if (auto replaced = std::exchange(m_connection, fresh))
        detach(closeQuietly(replaced), QStringLiteral("IMAPProvider.performConnect"));
    m_isConnected = true;
    startNoopKeepalive();
    qCInfo(lcIMAPProvider).noquote() << QStringLiteral("IMAP account %1 connected and authenticated").arg(m_accountID);
}

orvane::Task<std::shared_ptr<IMAPConnection>> IMAPProvider::makeAuthenticatedConnection()
{
    auto self = shared_from_this();
    auto connection = m_connectionFactory ? m_connectionFactory(m_host, m_port, m_security)
                                          : std::make_shared<IMAPConnection>(m_host, m_port, m_security);
    if (!m_extraCaCertificates.isEmpty())
        connection->setExtraCaCertificates(m_extraCaCertificates);
    m_opening.append(connection);
    std::exception_ptr failure;
    try {
        co_await connection->connect();
        co_await authenticateConnection(connection);
    } catch (...) {
        failure = std::current_exception();
    }
    m_opening.removeOne(connection);
    if (failure) {
        co_await closeQuietly(connection);
        std::rethrow_exception(failure);
    }
    co_return connection;
}

orvane::Task<> IMAPProvider::authenticateConnection(std::shared_ptr<IMAPConnection> connection)
{
    auto self = shared_from_this();
    if (m_authMethod.kind == IMAPAuthMethod::Kind::password) {
        co_await connection->login(m_username, m_authMethod.password);
        co_return;
    }
    if (!m_authMethod.accessToken)
        throw MailProviderError::tokenRefreshFailed(QStringLiteral("No access token source"));
    // A connection still waits for a login after a refused one.
    co_await oauth::loginRenewingRefusedToken(
        m_authMethod.accessToken, m_authMethod.accessTokenRefused,
        [connection, email = m_authMethod.email](QString token) -> orvane::Task<> {
            co_await connection->authenticateOAuth2(email, std::move(token));
        });
}

orvane::Task<> IMAPProvider::disconnect()
{
    auto self = shared_from_this();
    if (m_idleToken)
        m_idleToken->cancel();
    if (m_noopToken)
        m_noopToken->cancel();
    m_idleToken.reset();
    m_noopToken.reset();
    // A connect waiting out its pause stops; later connects get a fresh token.
    m_connectToken.cancel();
    m_connectToken = CancellationToken();
    // Their connect or login fails at once; the attempt that opened them
    // closes them again and reports it.
    for (const auto &opening : std::as_const(m_opening))
        opening->teardownStreams();

    if (auto main = std::exchange(m_connection, nullptr)) {
        try {
            co_await main->disconnect();
        } catch (...) {
            qCDebug(lcIMAPProvider).noquote() << QStringLiteral("IMAP disconnect error (non-fatal): %1")
                                                     .arg(privateValue(errorDescription(std::current_exception())));
        }
    }
    if (auto idle = std::exchange(m_idleConnection, nullptr)) {
        try {
            co_await idle->disconnect();
        } catch (...) {
            qCDebug(lcIMAPProvider).noquote() << QStringLiteral("IMAP IDLE disconnect error (non-fatal): %1")
                                                     .arg(privateValue(errorDescription(std::current_exception())));
        }
    }
    const auto idlePool = std::exchange(m_fetchPoolIdle, {});
    for (const auto &connection : idlePool)
        co_await closeQuietly(connection);
    const auto activePool = std::exchange(m_fetchPoolActive, {});
    for (const auto &connection : activePool)
        co_await closeQuietly(connection);
    m_isConnected = false;
    invalidateFolderCache();
    m_preparedFolder.reset();
    qCInfo(lcIMAPProvider).noquote() << QStringLiteral("IMAP account %1 disconnected").arg(m_accountID);
}

orvane::Task<bool> IMAPProvider::isHealthy()
{
    co_return m_isConnected && m_connection && m_connection->isReady();
}

std::shared_ptr<IMAPConnection> IMAPProvider::requireConnection() const
{
    if (!m_connection || !m_isConnected)
        throw MailProviderError::notConnected();
    return m_connection;
}

void IMAPProvider::invalidateFolderCache()
{
    m_folderCache.clear();
    m_folderCacheTimestamp.reset();
}

orvane::Task<QString> IMAPProvider::sendMessage(ComposeDraft draft)
{
    co_return co_await sendMessage(std::move(draft), HandOver());
}

orvane::Task<QString> IMAPProvider::sendMessage(ComposeDraft draft, HandOver handOver)
{
    auto self = shared_from_this();
    if (!m_smtpProvider)
        throw MailProviderError::sendFailed(QStringLiteral("No SMTP provider configured for IMAP account ") +
                                            m_accountID);
    co_return co_await m_smtpProvider->send(std::move(draft), std::move(handOver));
}

bool IMAPProvider::isTransientError(const std::exception_ptr &error)
{
    // The same rule as submission: unreachable servers are retried, refused
    // credentials, protocol faults and failed TLS handshakes are not. Nor is
    // a plain connection to a port that waits for TLS: it stays silent the
    // next time too, and each try waits out the whole greeting time-out.
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mailError) {
        if (mailError.kind() == MailProviderError::Kind::connectionFailed
            && mailError.underlying().startsWith(IMAPConnection::noGreetingReason()))
            return false;
    } catch (...) {
    }
    return SMTPProvider::isTransientError(error);
}

orvane::Task<std::shared_ptr<IMAPConnection>> IMAPProvider::checkOutFetchConnection(QUuid leaseID)
{
    auto self = shared_from_this();
    while (!m_fetchPoolIdle.isEmpty()) {
        std::shared_ptr<IMAPConnection> candidate = m_fetchPoolIdle.takeLast();
        if (candidate->isReady()) {
            m_fetchPoolActive.insert(leaseID, candidate);
            co_return candidate;
        }
        co_await closeQuietly(candidate);
    }
    std::shared_ptr<IMAPConnection> fresh = co_await makeAuthenticatedConnection();
    m_fetchPoolActive.insert(leaseID, fresh);
    co_return fresh;
}

void IMAPProvider::returnFetchConnection(QUuid leaseID, bool clean)
{
    const auto found = m_fetchPoolActive.find(leaseID);
    if (found == m_fetchPoolActive.end())
        return;
    std::shared_ptr<IMAPConnection> connection = found.value();
    m_fetchPoolActive.erase(found);
    if (clean && connection->isReady() && m_fetchPoolIdle.size() < AppConstants::IMAP::fetchPoolMaxIdle) {
        m_fetchPoolIdle.append(connection);
        return;
    }
    detach(closeQuietly(connection), QStringLiteral("IMAPProvider.returnFetchConnection"));
}

} // namespace orvane::imap
