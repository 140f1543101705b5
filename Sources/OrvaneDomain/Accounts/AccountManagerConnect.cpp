/*
 * Runs an account's connection from request to result: connectAccount opens or joins a chain, and
 * connectAttempt builds, stores, registers and syncs the provider, retrying or signing in again on
 * failure. The maps keyed by account id (chains, providers, back-offs, waiting reconnects) are the
 * state these coroutines share. The manager may be destroyed or the chain cancelled during a
 * suspension, so the code checks its QPointer guard and the chain's token before it goes on with
 * the manager. A failed connect that is neither an authentication nor a configuration error leaves
 * a back-off, and a waiting task that connects again by itself.
 */
#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"
#include "OrvaneNetwork/Transport/SocketStream.h"

#include <algorithm>
#include <cmath>

namespace orvane {

// The one connection chain an account has at a time. A second connect of
// the account joins it instead of building a parallel provider; disconnect
// and shutdown cancel it, and a cancelled chain stores nothing more.
struct AccountManager::ConnectChain {
    // Cancelling does not interrupt a build in progress; the chain's coroutine looks at the token
    // when it resumes and stops there.
    CancellationToken token;
    // A full connect (first sync pass and push) rather than a lightweight one.
    bool full = true;
    // Connected and running its first sync pass: a connect asked for now
    // (the pass itself reconnecting) has nothing to add and must not wait
    // for the pass that is waiting for it.
    bool connected = false;
    bool finished = false;
    QList<AsyncResult<void>> waiters;

    // Suspends the caller until finish() runs. It reports only that the chain is over, not whether
    // it connected, so callers look at the stored providers or the status afterwards.
    orvane::Task<> done()
    {
        if (finished)
            co_return;
        // The local handle and the one in the list must refer to the same result: finish() sets
        // the value through the list's copy while this coroutine awaits its own.
        AsyncResult<void> waiter;
        waiters.append(waiter);
        co_await waiter;
    }
    void finish()
    {
        // Set before the waiters are released, so a resumed waiter that calls done() again returns
        // at once instead of queueing on a chain that will not finish twice.
        finished = true;
        // The list is emptied before the first waiter is woken, so code that runs during the
        // wake-up cannot change the list being walked.
        for (const AsyncResult<void> &waiter : std::exchange(waiters, {}))
            waiter.setValue();
    }
};

namespace {

// Counted from zero by retryCount: the attempts are 0, 1 and 2, and only the first two may be
// followed by another.
constexpr int attemptsPerChain = 3;
constexpr double maxRetryDelaySeconds = 60.0;

// Indexed by the integer value of MailProviderError::Kind, so the order here must follow that
// enum. The range check in diagnosticDescription turns an index past the end into "unknown", but
// it cannot notice two names that have changed places.
const char *const mailProviderErrorKinds[] = {
    "tokenRefreshRejected", "tokenRefreshFailed", "connectionFailed", "tlsHandshakeFailed", "folderNotFound",
    "messageNotFound",      "rateLimited",        "serverError",      "invalidResponse",    "encodingError",
    "sendFailed",           "providerSpecific",   "notConnected",     "authenticationRequired", "tokenExpired",
    "quotaExceeded",        "networkUnavailable", "timeout",
};

// The error's kind and associated values, for the log; not the sentence the
// user sees. Server text and the host go through the private form.
QString diagnosticDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        const int kind = int(mail.kind());
        QString name = QStringLiteral("MailProviderError.") +
                       QLatin1String(kind >= 0 && kind < int(std::size(mailProviderErrorKinds))
                                         ? mailProviderErrorKinds[kind]
                                         : "unknown");
        QStringList values;
        // Empty values are left out, so the log line shows only what the error carries; with no
        // values at all the kind's name stands without parentheses.
        const auto add = [&values](const char *label, const QString &value) {
            if (!value.isEmpty())
                values.append(QLatin1String(label) + QStringLiteral(": ") + value);
        };
        add("provider", mail.provider());
        add("code", mail.providerCode());
        add("message", privateValue(mail.message()));
        add("host", privateValue(mail.host()));
        if (mail.port() != 0)
            add("port", QString::number(mail.port()));
        add("underlying", privateValue(mail.underlying()));
        add("detail", privateValue(mail.detail()));
        if (mail.retryAfterSeconds())
            add("retryAfterSeconds", QString::number(*mail.retryAfterSeconds()));
        if (mail.kind() == MailProviderError::Kind::serverError)
            add("serverCode", QString::number(mail.serverCode()));
        return values.isEmpty() ? name : name + u'(' + values.join(QStringLiteral(", ")) + u')';
    } catch (const KeychainError &keychain) {
        // Handlers are tried from top to bottom, so a specific type has to stay ahead of any base
        // class it derives from, with std::exception and the catch-all last.
        return QStringLiteral("KeychainError(code %1): %2").arg(keychain.code()).arg(keychain.description());
    } catch (const OrvaneError &other) {
        return QStringLiteral("%1(code %2): %3")
            .arg(other.domain())
            .arg(other.code())
            .arg(privateValue(other.description()));
    } catch (const std::exception &other) {
        return privateValue(QString::fromUtf8(other.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Gives the server's requested wait for a rateLimited error that carries one. Any other error
// yields nullopt, and connectAttempt then keeps its own delay.
std::optional<qint64> retryAfterSeconds(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        if (mail.kind() == MailProviderError::Kind::rateLimited)
            return mail.retryAfterSeconds();
    } catch (...) {
    }
    return std::nullopt;
}

// Failures no retry can mend: the build lacks what the account's kind of
// service needs, no OAuth client is configured for it, or the stored record
// cannot describe a connection.
bool isConfigurationError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        static const QStringList codes{QStringLiteral("oauth_unavailable"), QStringLiteral("graph_unavailable"),
                                       QStringLiteral("invalid_port"), QStringLiteral("client_not_configured")};
        // Kind and code must both match. A providerSpecific error with another code counts as an
        // ordinary failure and may be retried.
        return mail.kind() == MailProviderError::Kind::providerSpecific && codes.contains(mail.providerCode());
    } catch (...) {
    }
    return false;
}

// A connection that fails the same way on every try: a certificate that is
// not trusted, a TLS handshake the server refuses, a plain connection to a
// port that waits for TLS. The engine has already retried what may pass;
// the user hears of this at once, not after the chain's waits.
bool isLastingConnectionFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        // A failed handshake counts as lasting whatever its cause, while a failed connection is
        // left to the IMAP engine's own test. Other kinds, such as a timeout, return false and
        // stay open to retry.
        if (mail.kind() == MailProviderError::Kind::tlsHandshakeFailed)
            return true;
        if (mail.kind() == MailProviderError::Kind::connectionFailed)
            return !imap::IMAPProvider::isTransientError(error);
    } catch (...) {
    }
    return false;
}

// Nothing at the server's address took the connection: the server is away
// (not one that takes connections and fails them).
bool isServerAway(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        return mail.isUnreachable();
    } catch (...) {
    }
    return false;
}

// Separates a refresh the service refused from other authentication failures: only the refused one
// skips the silent reconnect and asks for a sign-in directly.
bool isHardRevocation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MailProviderError &mail) {
        return mail.kind() == MailProviderError::Kind::tokenRefreshRejected;
    } catch (...) {
    }
    return false;
}

// Takes the pointer by value, so the coroutine keeps the provider alive until the disconnect ends.
// It touches nothing of the manager and can therefore be awaited after the manager is gone.
orvane::Task<> disconnectQuietly(std::shared_ptr<MailProvider> provider)
{
    try {
        co_await provider->disconnect();
    } catch (...) {
    }
}

} // namespace

void AccountManager::cancelConnectChain(const QString &accountID)
{
    // Taken out of the map before it is cancelled, so the next connect starts a chain of its own
    // rather than joining this one. The waiters stay suspended until the cancelled chain's owner
    // reaches finish().
    if (std::shared_ptr<ConnectChain> running = m_connectChains.take(accountID))
        running->token.cancel();
    cancelWaitingReconnect(accountID);
}

// Null when the account has no stored provider.
std::shared_ptr<MailProvider> AccountManager::providerFor(const QString &accountID) const
{
    return m_providers->value(accountID);
}

orvane::Task<std::shared_ptr<MailProvider>> AccountManager::createProvider(Account account)
{
    // The build suspends (a password read from the keychain, a token
    // refresh), and the manager may be destroyed before it returns; its
    // callers check for that, so nothing of the manager is touched after it
    // but the stored token, read only while the manager is there.
    const std::shared_ptr<imap::IMAPBodyFetchScheduler> scheduler = m_services.bodyFetchScheduler;
    // Copied now because the account is moved into the build below.
    const QString accountID = account.id;
    std::optional<SyncToken> token;
    if (m_syncTokens->contains(accountID))
        token = m_syncTokens->value(accountID);
    QPointer<AccountManager> guard(this);
    std::shared_ptr<MailProvider> provider;
    // A factory given in the services takes the place of the standard recipes.
    if (const auto build = m_services.createProvider)
        provider = co_await build(std::move(account));
    else
        provider = co_await providerRecipes::createProvider(std::move(account), m_services.recipes);
    // Only an IMAP engine takes the scheduler and the stored validity; for another provider, or a
    // null one, the cast gives null and the block is skipped.
    if (const auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(provider)) {
        engine->setScheduler(scheduler);
        // The stored UIDs' UIDVALIDITYs, before any change can reach the
        // engine: one made before its first pass is checked against them.
        if (!token && guard)
            token = co_await guard->loadSyncToken(accountID);
        if (token)
            engine->adoptStoredValidity(token->value);
    }
    co_return provider;
}

// Turns a throw into a value, so callers can await their clean-up, which is not allowed inside a
// catch handler. The provider is null if the build threw, but set beside the failure if only
// connect() threw, so callers must test the failure and not just the pointer.
orvane::Task<AccountManager::Connection> AccountManager::buildAndConnect(Account account)
{
    Connection result;
    try {
        result.provider = co_await createProvider(std::move(account));
        co_await result.provider->connect();
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

// The failure text needs two placeholders: %1 takes the account and %2 the error. A failed
// disconnect does not reach the caller, and it is logged only while the manager still exists.
orvane::Task<> AccountManager::disconnectLoggingFailure(std::shared_ptr<MailProvider> provider, QString failureText,
                                                        QString accountID)
{
    QPointer<AccountManager> guard(this);
    try {
        co_await provider->disconnect();
    } catch (...) {
        if (guard) {
            qCCritical(lcAccountManager).noquote()
                << failureText.arg(privateValue(accountID), errorDescription(std::current_exception()));
        }
    }
}

orvane::Task<QString> AccountManager::loadStoredPassword(Account account)
{
    co_return co_await providerRecipes::loadStoredPassword(std::move(account), m_services.recipes);
}

// Stores the provider; one it replaces is disconnected, never left running
// beside the new one.
orvane::Task<> AccountManager::storeProvider(const QString &accountID, std::shared_ptr<MailProvider> provider)
{
    std::shared_ptr<MailProvider> replaced = m_providers->value(accountID);
    shareBodyFetchScheduler(provider);
    // The new provider is in the map before the old one's disconnect suspends, so a lookup made
    // meanwhile finds the new one. The accountID reference is read only before that suspension.
    m_providers.insert(accountID, provider);
    // Storing the same provider a second time must not close it, hence the comparison.
    if (replaced && replaced != provider)
        co_await disconnectQuietly(std::move(replaced));
}

orvane::Task<> AccountManager::dropProvider(const QString &accountID)
{
    // Removed from the map first, so nobody can pick the provider up while it is closing.
    std::shared_ptr<MailProvider> dropped = m_providers.take(accountID);
    if (dropped)
        co_await disconnectQuietly(std::move(dropped));
}

// Registers the provider with the pool. The pool refusing for want of room is
// its own condition: logged, and the account stays connected, unregistered.
// Any other failure reaches the caller.
orvane::Task<bool> AccountManager::registerWithPool(Account account, std::shared_ptr<MailProvider> provider)
{
    try {
        // The pool gets the pointer that was passed in; a caller that goes on using the provider
        // must hold its own copy.
        co_await m_connectionPool->registerProvider(std::move(provider), account.id,
                                                  providerRecipes::poolProviderType(account.provider));
    } catch (const ConnectionPoolCapacityError &error) {
        qCWarning(lcAccountManager).noquote()
            << QStringLiteral("Connection pool at capacity — %1 stays connected without a pool entry: %2")
                   .arg(privateValue(account.email), error.description());
        co_return false;
    }
    co_return true;
}

// Makes a fingerprint of the settings a connect depends on. Back-offs and unconnectable marks are
// compared with it, so a changed port or client ID lifts them with no explicit reset. A new
// setting that affects connecting belongs in this list, or changing it would leave the account
// blocked. The string contains a client secret and must not be logged.
QString AccountManager::connectionConfiguration(const Account &account) const
{
    const ProviderCredentials credentials =
        m_services.recipes.credentials ? *m_services.recipes.credentials : ProviderCredentials::load();
    // The 0x1f separator keeps neighbouring fields apart: without it, "ab" followed by "c" would
    // equal "a" followed by "bc".
    return QStringList{QString::number(int(account.provider)), account.email, account.imapHost,
                       QString::number(account.imapPort), account.smtpHost, QString::number(account.smtpPort),
                       account.oauthTokenID.value_or(QString()), credentials.gmailClientID, credentials.graphClientID,
                       credentials.graphTenantID, credentials.yahooClientID, credentials.yahooClientSecret}
        .join(QChar(0x1f));
}

// A mark made under other settings no longer matches and is simply ignored; it is overwritten if
// the new settings fail in the same way.
bool AccountManager::isUnconnectable(const Account &account) const
{
    const auto found = m_unconnectable.constFind(account.id);
    return found != m_unconnectable.cend() && *found == connectionConfiguration(account);
}

void AccountManager::reportUnconnectable(const Account &account, const std::exception_ptr &failure)
{
    const QString configuration = connectionConfiguration(account);
    // The same settings are logged once, however often the connect is asked for.
    if (m_unconnectable.value(account.id) == configuration)
        return;
    m_unconnectable.insert(account.id, configuration);
    qCCritical(lcAccountManager).noquote()
        << QStringLiteral("Cannot connect %1 as configured; not retried until its settings change: %2")
               .arg(privateValue(account.email), privateValue(diagnosticDescription(failure)));
}

// True only while a back-off recorded under the present settings is still running. Edited settings
// are let through at once, even in the middle of a wait.
bool AccountManager::isHeldBack(const Account &account) const
{
    const auto found = m_connectBackoff.constFind(account.id);
    if (found == m_connectBackoff.cend() || found->configuration != connectionConfiguration(account))
        return false;
    if (m_services.clock->now() >= found->notBefore)
        return false;
    // Rounded up, so that 0.4 s left is logged as 1 s and not as 0.
    qCDebug(lcAccountManager).noquote()
        << QStringLiteral("Connect of %1 held back for %2 s after %3 failed connect(s)")
               .arg(privateValue(account.email))
               .arg(std::chrono::ceil<std::chrono::seconds>(found->notBefore - m_services.clock->now()).count())
               .arg(found->failures);
    return true;
}

// Works from the id alone and so does not compare settings as isHeldBack does. An expired back-off
// gives nullopt, the same as none.
std::optional<net::ContinuousClock::Instant> AccountManager::nextConnectAllowedAt(const QString &accountID) const
{
    const auto found = m_connectBackoff.constFind(accountID);
    if (found == m_connectBackoff.cend() || m_services.clock->now() >= found->notBefore)
        return std::nullopt;
    return found->notBefore;
}

// Lengthens the account's back-off by one failure and starts the task that connects again when it
// ends, replacing an earlier one. With serverAway set, that task may connect sooner, as soon as
// the server answers.
void AccountManager::recordConnectFailure(const Account &account, bool serverAway)
{
    ConnectBackoff &backoff = m_connectBackoff[account.id];
    const QString configuration = connectionConfiguration(account);
    // Failures are counted per configuration: after three with the old host, the first with a new
    // host counts as one and gets the shortest wait.
    if (backoff.configuration != configuration)
        backoff = ConnectBackoff{0, {}, configuration};
    ++backoff.failures;
    // The wait doubles with each failure: the base for the first, twice the base for the second,
    // four times for the third, up to the cap. The exponent stops at 16, so a long row of failures
    // cannot shift past the width of the integer.
    const auto wait = std::min<std::chrono::seconds>(connectBackoffCap,
                                                     connectBackoffBase * (qint64(1) << std::min(backoff.failures - 1, 16)));
    backoff.notBefore = m_services.clock->now() + wait;
    qCInfo(lcAccountManager).noquote() << QStringLiteral("Next connect of %1 in %2 s (%3 failed in a row)")
                                              .arg(privateValue(account.email))
                                              .arg(wait.count())
                                              .arg(backoff.failures);
    // Nothing else may come: with push gone and no change waiting, a server
    // that is back would otherwise stay unused until the periodic pass.
    if (m_isShutDown)
        return;
    // One waiting task per account. This call may come from inside that very task, by way of
    // reconnectAfterWait; it has left its loop by then and reads its token no more.
    cancelWaitingReconnect(account.id);
    QPointer<AccountManager> guard(this);
    const std::shared_ptr<net::ContinuousClock> clock = m_services.clock;
    // Copied because the back-off entry may be changed or removed while the task sleeps.
    const net::ContinuousClock::Instant due = backoff.notBefore;
    m_waitingReconnects.insert(
        account.id,
        AccountTaskHandle::start(
            [guard, clock, due, serverAway, id = account.id, answers = m_services.serverAnswers](
                CancellationToken token) -> orvane::Task<> {
                // Set once the server was found away, by the failed connect
                // or by a look: the next look that finds it back ends the
                // wait. A server back before the first look is found away
                // by the connect alone.
                bool foundAway = serverAway;
                // The rounds in practice: if the connect failed although the server was there, an
                // answer on the first look changes nothing and the wait goes on. If the second
                // look finds no server and the third finds it again, the wait ends at the third.
                for (;;) {
                    // Looked at once: a server back by now is used now.
                    if (answers) {
                        // Read anew on each round, so changed settings are used for the look, and
                        // an account removed or disabled meanwhile ends the task.
                        const std::optional<Account> entry = guard ? guard->account(id) : std::nullopt;
                        if (!entry || !entry->isEnabled)
                            co_return;
                        const bool answered = co_await answers(*entry);
                        if (!guard || token.isCancelled())
                            co_return;
                        if (!answered) {
                            foundAway = true;
                        } else if (foundAway) {
                            qCInfo(lcAccountManager).noquote()
                                << QStringLiteral("The server of %1 takes connections again").arg(privateValue(entry->email));
                            // Its connect goes now; a failure goes on doubling the waits.
                            if (const auto backoff = guard->m_connectBackoff.find(id);
                                backoff != guard->m_connectBackoff.end())
                                backoff->notBefore = clock->now();
                            // With notBefore moved to now, isHeldBack lets the connect pass. The
                            // failure count is kept, so a server that answers but still fails the
                            // connect gets longer waits rather than a fresh start.
                            break;
                        }
                    }
                    // Clamped to zero because a look takes time too and may end after the due
                    // moment.
                    const net::ContinuousClock::Duration left =
                        std::max(net::ContinuousClock::Duration::zero(), due - clock->now());
                    // True when the rest fits into one sleep, or when there is no way to look.
                    // Were the interval 10 s with 25 s left, the sleeps would be 10, 10 and 5 s,
                    // with a look before each and none after the last.
                    const bool last = !answers || left <= serverLookInterval;
                    try {
                        co_await clock->sleep(last ? left : net::ContinuousClock::Duration(serverLookInterval), token);
                    } catch (...) {
                        // A sleep that throws, as a cancelled one may, ends the task without a
                        // connect.
                        co_return;
                    }
                    if (!guard || token.isCancelled())
                        co_return;
                    if (last)
                        break;
                }
                co_await guard->reconnectAfterWait(id);
            },
            QStringLiteral("AccountManager.reconnectAfterWait")));
}

orvane::Task<bool> AccountManager::incomingServerAnswers(Account account)
{
    // The range is checked before the port is narrowed to 16 bits: 66529 would otherwise wrap
    // round to 993 and ask the wrong port. A record with no IMAP host gives false without a try.
    if (account.imapHost.isEmpty() || account.imapPort <= 0 || account.imapPort > 65535)
        co_return false;
    co_return co_await net::SocketStream::acceptsConnections(account.imapHost, quint16(account.imapPort),
                                                             std::chrono::seconds(3));
}

void AccountManager::cancelWaitingReconnect(const QString &accountID)
{
    // With no entry under the id, take() gives a default handle, which the validity test passes
    // over.
    if (const AccountTaskHandle waiting = m_waitingReconnects.take(accountID); waiting.isValid())
        waiting.cancel();
}

// Decides afresh whether a connect is still wanted, since the account may have been disabled,
// removed or connected during the wait.
orvane::Task<> AccountManager::reconnectAfterWait(QString accountID)
{
    QPointer<AccountManager> guard(this);
    const std::optional<Account> entry = account(accountID);
    if (m_isShutDown || !entry || !entry->isEnabled)
        co_return;
    if (const std::shared_ptr<MailProvider> provider = m_providers->value(accountID)) {
        bool healthy = false;
        // A health check that throws counts as unhealthy. The old provider is left in place here;
        // storeProvider closes it once a new one has connected.
        try {
            healthy = co_await provider->isHealthy();
        } catch (...) {
        }
        if (!guard || healthy)
            co_return;
    }
    qCInfo(lcAccountManager).noquote()
        << QStringLiteral("Connecting %1 again after its wait").arg(privateValue(entry->email));
    co_await connectAccount(*entry);
}

// Clears the back-off and the waiting task before the signal goes out, so a slot that asks for a
// connect is not held back by failures that are over.
void AccountManager::connectSucceeded(const QString &accountID)
{
    m_connectBackoff.remove(accountID);
    cancelWaitingReconnect(accountID);
    Q_EMIT accountConnected(accountID);
}

// Returns when the chain it started or joined is over, with no result: a failure shows in the sync
// status, not as an exception for the caller to expect.
orvane::Task<> AccountManager::connectAccount(Account account, int retryCount, bool silentReconnect)
{
    QPointer<AccountManager> guard(this);
    const QString id = account.id;
    // A stopped manager connects nothing: a sync pass still under way at
    // the shutdown finds no engine and asks for one, and the engine and
    // IDLE it got kept running behind the closed store, holding the
    // program's exit until they timed out.
    if (m_isShutDown)
        co_return;
    // Reported once already; its status still shows the error.
    if (isUnconnectable(account))
        co_return;
    // Join the account's running chain; a lightweight one is awaited and
    // then followed by a full connect of our own.
    while (std::shared_ptr<ConnectChain> running = m_connectChains.value(id)) {
        const bool full = running->full;
        if (running->connected)
            co_return;
        // A joined full chain settles the matter whether it succeeded or failed. After a
        // lightweight one the loop looks again, because another waiter may have started a new
        // chain first.
        co_await running->done();
        if (!guard || full)
            co_return;
    }
    // Its last connects found no server: the status says so until the
    // back-off lets the next one go.
    if (isHeldBack(account))
        co_return;
    // Nothing suspends between the loop's last look at the map and the insert below, so no other
    // coroutine on this thread can put a second chain in between.
    auto chain = std::make_shared<ConnectChain>();
    m_connectChains.insert(id, chain);
    co_await connectAttempt(std::move(account), retryCount, silentReconnect, chain);
    // After a cancel, a newer chain may stand under the same id; removing without the comparison
    // would take that one out.
    if (guard && m_connectChains.value(id) == chain)
        m_connectChains.remove(id);
    // Outside the guard check on purpose: the waiters must be woken even if the manager has been
    // destroyed, and the chain is held by this coroutine.
    chain->finish();
}

// One try of the chain, calling itself for the next. A failure goes one of four ways: a
// configuration error ends the chain, a passing one waits and retries, a soft authentication
// failure gets one silent reconnect, and the rest end in an error status.
orvane::Task<> AccountManager::connectAttempt(Account account, int retryCount, bool silentReconnect,
                                              std::shared_ptr<ConnectChain> chain)
{
    QPointer<AccountManager> guard(this);
    const QString id = account.id;
    if (chain->token.isCancelled())
        co_return;
    // Retries and the silent reconnect start above zero and leave the status as it is.
    if (retryCount == 0)
        updateSyncStatus(id, SyncState::syncing, 0.0);

    auto [provider, failure] = co_await buildAndConnect(account);
    if (!guard || chain->token.isCancelled() || m_isShutDown) {
        // This provider is connected but stored nowhere yet, so nobody else would close it.
        if (provider && !failure)
            co_await disconnectQuietly(provider);
        co_return;
    }
    if (!failure) {
        co_await storeProvider(id, provider);
        if (!guard || chain->token.isCancelled())
            co_return;
        try {
            co_await registerWithPool(account, provider);
        } catch (...) {
            // A failed registration is handled below like a failed connect. The provider is
            // already stored by then; if a retry connects, storeProvider closes it when the new
            // one goes in.
            failure = std::current_exception();
        }
        if (!guard || chain->token.isCancelled())
            co_return;
    }

    if (!failure) {
        updateSyncStatus(id, SyncState::idle);
        m_accountsNeedingAuth.remove(id);
        qCInfo(lcAccountManager).noquote() << QStringLiteral("Connected account %1").arg(privateValue(account.email));
        // Set before the signal as well as before the sync pass: a slot or the pass asking for a
        // connect then returns at once instead of waiting for the chain that is waiting for it.
        chain->connected = true;
        connectSucceeded(id);
        // Slots run by the signal may have cancelled the chain or destroyed the manager.
        if (!guard || chain->token.isCancelled())
            co_return;
        co_await syncAccount(id);
        if (!guard || chain->token.isCancelled())
            co_return;
        // The pass may have dropped the provider, and push has nothing to listen on without one.
        if (m_providers->contains(id)) {
            startIdleForAccount(account);
        } else {
            qCCritical(lcAccountManager).noquote()
                << QStringLiteral("Provider for %1 removed during initial sync — skipping IDLE/watch")
                       .arg(privateValue(account.email));
        }
        co_return;
    }

    // Tested before the retry rules, so such a failure uses up no waits and records no back-off;
    // the unconnectable mark blocks later connects instead.
    if (isConfigurationError(failure)) {
        reportUnconnectable(account, failure);
        updateSyncStatus(id, SyncState::error, std::nullopt, errorDescription(failure), false);
        co_return;
    }
    qCCritical(lcAccountManager).noquote() << QStringLiteral("CONNECT FAILED for %1 (attempt %2/%3): %4")
                                                  .arg(privateValue(account.email))
                                                  .arg(retryCount + 1)
                                                  .arg(attemptsPerChain)
                                                  .arg(diagnosticDescription(failure));
    const bool authFailure = isAuthenticationFailure(failure);
    if (!authFailure && !isLastingConnectionFailure(failure) && retryCount < attemptsPerChain - 1) {
        // 3 s after the first attempt and 6 s after the second, unless the server names a wait of
        // its own.
        double delay = double(retryCount + 1) * 3.0;
        if (const std::optional<qint64> retryAfter = retryAfterSeconds(failure)) {
            qCCritical(lcAccountManager).noquote() << QStringLiteral("Rate limited for %1 — waiting %2s (Retry-After)")
                                                          .arg(privateValue(account.email))
                                                          .arg(*retryAfter);
            // Replaces the delay even when it is shorter. A request for 120 s is cut to 60 below,
            // and a negative one is raised to 0.
            delay = double(*retryAfter);
        }
        if (delay > maxRetryDelaySeconds) {
            qCCritical(lcAccountManager).noquote() << QStringLiteral("Capping reconnect delay for %1 at 60s (requested %2s)")
                                                          .arg(privateValue(account.email))
                                                          .arg(qint64(std::trunc(delay)));
            delay = maxRetryDelaySeconds;
        }
        delay = std::max(0.0, delay);
        qCInfo(lcAccountManager).noquote() << QStringLiteral("Retrying connection for %1 in %2s...")
                                                  .arg(privateValue(account.email))
                                                  .arg(delay, 0, 'f', 6);
        // Held locally so that the clock outlives the manager for as long as this sleep needs it.
        const std::shared_ptr<net::ContinuousClock> waitClock = m_services.clock;
        // The throw is swallowed because the check below tells a cancelled wait from one to go on
        // from.
        try {
            co_await waitClock->sleep(std::chrono::duration_cast<net::ContinuousClock::Duration>(
                                          std::chrono::duration<double>(delay)),
                                      chain->token);
        } catch (...) {
        }
        if (!guard || chain->token.isCancelled())
            co_return;
        // Passing false loses nothing: a silent reconnect starts at the last attempt and so cannot
        // reach this retry.
        co_await connectAttempt(std::move(account), retryCount + 1, false, chain);
        co_return;
    }
    if (authFailure) {
        // The silentReconnect flag keeps this to a single round; without it, an authentication
        // failure during the silent attempt would start another.
        if (!isHardRevocation(failure) && !silentReconnect) {
            co_await silentReauthenticate(std::move(account), chain);
            co_return;
        }
        m_accountsNeedingAuth.insert(id);
        qCCritical(lcAccountManager).noquote()
            << QStringLiteral("Account %1 needs re-authentication (hard revocation)").arg(privateValue(account.email));
    }
    // Authentication failures get no back-off and no waiting task, since repeating the connect
    // would not renew the sign-in.
    if (!authFailure)
        recordConnectFailure(account, isServerAway(failure));
    updateSyncStatus(id, SyncState::error, std::nullopt,
                     authFailure ? authenticationExpiredText() : errorDescription(failure), authFailure);
}

orvane::Task<> AccountManager::silentReauthenticate(Account account, std::shared_ptr<ConnectChain> chain)
{
    QPointer<AccountManager> guard(this);
    const QString id = account.id;
    qCInfo(lcAccountManager).noquote()
        << QStringLiteral("Auth error for %1 — attempting silent reconnect before showing banner")
               .arg(privateValue(account.email));
    // The old provider and its pool entry both go first, so the attempt starts from a newly built
    // one.
    co_await dropProvider(id);
    if (!guard)
        co_return;
    co_await m_connectionPool->unregister(id);
    if (!guard)
        co_return;
    // Starts at index 2, the last attempt, so there is one try with no waits after it.
    co_await connectAttempt(account, attemptsPerChain - 1, true, chain);
    if (!guard || chain->token.isCancelled())
        co_return;
    // The attempt returns nothing, so success is read from what it leaves behind: a stored
    // provider and no sign-in mark. A failure of another kind leaves no provider and so ends below
    // as well, where the reconnect it set waiting is cancelled.
    if (!m_accountsNeedingAuth->contains(id) && m_providers->contains(id))
        co_return;
    m_accountsNeedingAuth.insert(id);
    // Only the user's sign-in can mend this; it connects at once.
    cancelWaitingReconnect(id);
    qCCritical(lcAccountManager).noquote()
        << QStringLiteral("Silent reconnect failed for %1 — showing auth banner").arg(privateValue(account.email));
    updateSyncStatus(id, SyncState::error, std::nullopt, authenticationExpiredText(), true);
}

// Connects for a caller that needs the provider now: a single try, with no first sync pass, push
// or silent reconnect. Null covers every way of not getting one, including a back-off still
// running.
orvane::Task<std::shared_ptr<MailProvider>> AccountManager::connectProviderOnly(Account account)
{
    QPointer<AccountManager> guard(this);
    const QString id = account.id;
    while (std::shared_ptr<ConnectChain> running = m_connectChains.value(id)) {
        co_await running->done();
        if (!guard)
            co_return nullptr;
    }
    if (std::shared_ptr<MailProvider> stored = m_providers->value(id))
        co_return stored;
    if (isUnconnectable(account) || isHeldBack(account))
        co_return nullptr;

    auto chain = std::make_shared<ConnectChain>();
    // Tells a connectAccount that waits on this chain to follow it with a full connect of its own.
    chain->full = false;
    m_connectChains.insert(id, chain);
    // Must run on each way out once the chain is in the map, or those awaiting it would stay
    // suspended. The map is touched only while the manager exists; the waiters are woken in either
    // case.
    const auto finish = [this, guard, id, chain]() {
        if (guard && m_connectChains.value(id) == chain)
            m_connectChains.remove(id);
        chain->finish();
    };

    auto [provider, failure] = co_await buildAndConnect(account);
    if (!guard || chain->token.isCancelled()) {
        if (provider && !failure)
            co_await disconnectQuietly(provider);
        finish();
        co_return nullptr;
    }
    if (!failure) {
        // Another provider may have been stored while this one was connecting. The stored one
        // wins, since others may already be using it, and the new one is closed.
        if (std::shared_ptr<MailProvider> stored = m_providers->value(id)) {
            try {
                co_await provider->disconnect();
            } catch (...) {
                qCCritical(lcAccountManager).noquote()
                    << QStringLiteral("connectProviderOnly: disconnect of duplicate provider failed for %1: %2")
                           .arg(privateValue(account.email), errorDescription(std::current_exception()));
            }
            finish();
            co_return stored;
        }
        // Registered before it is stored, the reverse of connectAttempt, so an engine that fails
        // here can be closed without having been handed to anyone. A full pool is not a failure:
        // registerWithPool returns false and the engine is kept.
        try {
            co_await registerWithPool(account, provider);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard || chain->token.isCancelled()) {
            co_await disconnectQuietly(provider);
            finish();
            co_return nullptr;
        }
    }
    if (failure) {
        // Only the mark is set; the sync status is left unchanged on failure here, unlike in
        // connectAttempt.
        if (isAuthenticationFailure(failure))
            m_accountsNeedingAuth.insert(id);
        if (isConfigurationError(failure)) {
            reportUnconnectable(account, failure);
        } else {
            qCCritical(lcAccountManager).noquote() << QStringLiteral("connectProviderOnly: failed for %1: %2")
                                                          .arg(privateValue(account.email), errorDescription(failure));
            if (!isAuthenticationFailure(failure))
                recordConnectFailure(account, isServerAway(failure));
        }
        // A connected engine that could not be registered is not kept: close it.
        if (provider && provider->isConnected())
            co_await disconnectQuietly(provider);
        finish();
        co_return nullptr;
    }
    co_await storeProvider(id, provider);
    if (!guard) {
        chain->finish();
        co_return nullptr;
    }
    updateSyncStatus(id, SyncState::idle);
    m_accountsNeedingAuth.remove(id);
    qCInfo(lcAccountManager).noquote() << QStringLiteral("connectProviderOnly: connected %1 for on-demand body fetch")
                                              .arg(privateValue(account.email));
    // The chain is closed before the signal, so a slot that asks for a full connect starts one at
    // once instead of waiting on this chain.
    finish();
    connectSucceeded(id);
    co_return provider;
}

// Uses the record as it stands now and does nothing for an unknown or disabled account. A running
// back-off still applies, unlike in reconnectAccount.
orvane::Task<> AccountManager::connectAgain(const QString &accountID)
{
    const std::optional<Account> entry = account(accountID);
    if (entry && entry->isEnabled)
        co_await connectAccount(*entry);
}

orvane::Task<> AccountManager::disconnectAccount(const QString &accountID)
{
    QPointer<AccountManager> guard(this);
    // The reference may belong to something that is gone after the first suspension, so the id is
    // copied.
    const QString id = accountID;
    // A chain still connecting would store its provider after this
    // disconnect: stop it here.
    cancelConnectChain(id);
    if (m_backfillTasks->contains(id))
        m_backfillTasks.take(id).cancel();
    stopIdleForAccount(id);
    if (std::shared_ptr<MailProvider> provider = m_providers->value(id)) {
        // A failed disconnect is only logged; the pool entry and the stored provider are removed
        // all the same.
        co_await disconnectLoggingFailure(provider, QStringLiteral("Disconnect failed for %1: %2"), id);
        if (!guard)
            co_return;
    }
    co_await m_connectionPool->unregister(id);
    if (!guard)
        co_return;
    m_providers.remove(id);
    updateSyncStatus(id, SyncState::disabled);
}

void AccountManager::stopIdleForAccount(const QString &id)
{
    if (m_idleTasks->contains(id))
        m_idleTasks.take(id).cancel();
}

// The records are taken by value because the iterator into them is used across suspensions. An
// account missing from them, or disabled, ends up disconnected.
orvane::Task<> AccountManager::reconnectAccount(const QString &accountID, QList<Account> records)
{
    QPointer<AccountManager> guard(this);
    const QString id = accountID;
    co_await disconnectAccount(id);
    if (!guard)
        co_return;
    // Lets the connect go at once, with the failure count back at zero. An unconnectable mark is
    // not cleared, so unchanged settings that cannot work are still refused.
    m_connectBackoff.remove(id);
    const auto found = std::find_if(records.cbegin(), records.cend(), [&](const Account &a) { return a.id == id; });
    if (found != records.cend() && found->isEnabled)
        co_await connectAccount(*found);
}

} // namespace orvane
