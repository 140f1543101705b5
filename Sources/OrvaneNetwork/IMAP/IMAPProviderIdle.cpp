// IDLE push on a connection of its own and the NOOP keep-alive of the main
// connection. Both loops hold the provider weakly and stop at once when their
// token is cancelled: stopIdle and disconnect also close the IDLE connection,
// which ends a running IDLE wait instead of letting it run out its 1,740 s.
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/IMAP/IMAPProviderInternal.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace orvane::imap {

namespace {
// Runs `onUpdate` as a queued call on this thread and resumes once it has
// returned, so the callback never runs inside anybody's critical section.
orvane::Task<> deliverUpdate(std::function<void()> onUpdate)
{
    AsyncResult<void> done;
    detail::postToThread(QThread::currentThread(), [onUpdate, done]() {
        try {
            onUpdate();
        } catch (...) {
            reportUnhandledException(std::current_exception(), QStringLiteral("IMAPProvider.onUpdate"));
        }
        done.setValue();
    });
    co_await done;
}

// Cancels `renew` once `after` has passed on `clock`, unless `timer` is
// cancelled first.
orvane::Task<> renewAfter(std::shared_ptr<net::ContinuousClock> clock, std::chrono::milliseconds after,
                          CancellationToken timer, CancellationToken renew)
{
    try {
        co_await clock->sleep(after, timer);
    } catch (const CancellationError &) {
        co_return;
    }
    renew.cancel();
}
} // namespace

orvane::Task<> IMAPProvider::startIdle(QString folder, std::function<void()> onUpdate)
{
    auto self = shared_from_this();
    // A loop still inside an IDLE exchange owns its connection: end it and
    // start on a fresh one rather than queue behind a 29-minute wait.
    if (m_idleToken)
        stopIdle();
    if (!m_idleConnection)
        m_idleConnection = co_await makeAuthenticatedConnection();
    std::shared_ptr<IMAPConnection> connection = m_idleConnection;
    const FolderStatus seen = co_await connection->selectFolder(folder);
    if (m_idleToken)
        m_idleToken->cancel();
    const CancellationToken token;
    m_idleToken = token;
    detach(runIdleLoop(weak_from_this(), connection, folder, std::move(onUpdate), token, m_clock, m_timing,
                       changedSinceLastPass(folder, seen)),
           QStringLiteral("IMAPProvider.idle"));
}

bool IMAPProvider::changedSinceLastPass(const QString &folder, const FolderStatus &seen) const
{
    const auto known = m_passSelections.constFind(folder);
    if (known == m_passSelections.cend())
        return false;
    return known->messageCount != seen.messageCount || known->uidNext != seen.uidNext ||
           known->uidValidity != seen.uidValidity || known->highestModSeq != seen.highestModSeq;
}

void IMAPProvider::stopIdle()
{
    if (m_idleToken)
        m_idleToken->cancel();
    m_idleToken.reset();
    if (auto connection = std::exchange(m_idleConnection, nullptr))
        detach(closeQuietly(connection), QStringLiteral("IMAPProvider.stopIdle"));
}

orvane::Task<> IMAPProvider::runIdleLoop(std::weak_ptr<IMAPProvider> provider,
                                        std::shared_ptr<IMAPConnection> connection, QString folder,
                                        std::function<void()> onUpdate, CancellationToken token,
                                        std::shared_ptr<net::ContinuousClock> clock, Timing timing, bool catchUp)
{
    qint64 failures = 0;
    for (;;) {
        if (token.isCancelled() || provider.expired())
            co_return;
        if (std::exchange(catchUp, false) && onUpdate)
            co_await deliverUpdate(onUpdate);
        QList<QByteArray> lines;
        std::exception_ptr failure;
        const CancellationToken renew;
        const CancellationToken renewalTimer;
        detach(renewAfter(clock, timing.idleRenewal, renewalTimer, renew), QStringLiteral("IMAPProvider.idleRenewal"));
        try {
            lines = co_await connection->idle(timing.idleTimeoutSeconds, renew);
        } catch (...) {
            failure = std::current_exception();
        }
        renewalTimer.cancel();
        // Dovecot's process for a connection that only ever renews its IDLE
        // grows by about 2 MiB a minute until its memory limit cuts the
        // connection; selecting the folder again lets it start afresh. Mail
        // that came between the DONE and the SELECT is in the selection, not
        // in any IDLE answer: the owner is told when the folder has changed
        // since its last pass.
        bool changed = false;
        if (!failure && renew.isCancelled() && !token.isCancelled()) {
            try {
                const FolderStatus seen = co_await connection->selectFolder(folder);
                if (auto owner = provider.lock())
                    changed = owner->changedSinceLastPass(folder, seen);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure) {
            failures = 0;
            if ((!lines.isEmpty() || changed) && onUpdate)
                co_await deliverUpdate(onUpdate);
            continue;
        }
        if (token.isCancelled())
            co_return;
        ++failures;
        if (!provider.expired()) {
            qCCritical(lcIMAPProvider).noquote()
                << QStringLiteral("IDLE failed (%1x): %2").arg(failures).arg(privateValue(errorDescription(failure)));
        }
        // Push has stopped telling what happens: the owner looks for itself,
        // and its pass shows the account as it is, reachable or not.
        if (failures == 1 && onUpdate)
            co_await deliverUpdate(onUpdate);
        if (token.isCancelled() || provider.expired())
            co_return;
        if (failures >= idleGiveUpThreshold) {
            if (auto owner = provider.lock())
                owner->handleIdleGaveUp(folder, failures);
            co_return;
        }
        const auto backoff = timing.idleBackoffUnit * std::min<qint64>(32, qint64(1) << failures);
        try {
            co_await clock->sleep(backoff, token);
        } catch (...) {
            co_return;
        }
        if (auto owner = provider.lock()) {
            const IdleReconnect fresh = co_await owner->reconnectIdleConnection(folder, token);
            // The same credentials would be refused again, and every refusal
            // brings the server's lock-out nearer: push stops here, and the
            // account's owners find it down and ask for a new sign-in.
            if (fresh.refused) {
                owner->handleIdleGaveUp(folder, failures);
                co_return;
            }
            if (fresh.connection) {
                connection = fresh.connection;
                catchUp = fresh.changed;
            }
        }
    }
}

orvane::Task<IMAPProvider::IdleReconnect> IMAPProvider::reconnectIdleConnection(QString folder,
                                                                               CancellationToken token)
{
    auto self = shared_from_this();
    if (auto old = std::exchange(m_idleConnection, nullptr))
        co_await closeQuietly(old);
    std::shared_ptr<IMAPConnection> fresh;
    FolderStatus seen;
    std::exception_ptr failure;
    try {
        fresh = co_await makeAuthenticatedConnection();
        seen = co_await fresh->selectFolder(folder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (fresh)
            co_await closeQuietly(fresh);
        qCCritical(lcIMAPProvider).noquote()
            << QStringLiteral("IDLE reconnect failed: %1").arg(privateValue(errorDescription(failure)));
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const MailProviderError &error) {
            refused = error.kind() == MailProviderError::Kind::authenticationRequired;
        } catch (...) {
        }
        co_return IdleReconnect{nullptr, false, refused};
    }
    // Stopped while reconnecting: nobody will idle on this connection.
    if (token.isCancelled()) {
        co_await closeQuietly(fresh);
        co_return IdleReconnect{};
    }
    m_idleConnection = fresh;
    co_return IdleReconnect{fresh, changedSinceLastPass(folder, seen)};
}

void IMAPProvider::handleIdleGaveUp(const QString &folder, qint64 failures)
{
    qCCritical(lcIMAPProvider).noquote() << QStringLiteral("IDLE giving up after %1 failures — push disabled for %2")
                                                .arg(failures)
                                                .arg(privateValue(folder));
    // Push is gone: report the account down so its owners reconnect it. The
    // loop has ended; a later startIdle may reuse its connection.
    m_idleToken.reset();
    m_isConnected = false;
}

void IMAPProvider::startNoopKeepalive()
{
    if (m_noopToken)
        m_noopToken->cancel();
    const CancellationToken token;
    m_noopToken = token;
    detach(runNoopLoop(weak_from_this(), token, m_clock, m_timing.noopInterval),
           QStringLiteral("IMAPProvider.keepalive"));
}

orvane::Task<> IMAPProvider::runNoopLoop(std::weak_ptr<IMAPProvider> provider, CancellationToken token,
                                        std::shared_ptr<net::ContinuousClock> clock,
                                        std::chrono::milliseconds interval)
{
    for (;;) {
        if (token.isCancelled())
            co_return;
        try {
            co_await clock->sleep(interval, token);
        } catch (...) {
            co_return;
        }
        auto owner = provider.lock();
        if (!owner)
            co_return;
        if (!co_await owner->keepaliveTick(token))
            co_return;
    }
}

orvane::Task<bool> IMAPProvider::keepaliveTick(CancellationToken token)
{
    auto self = shared_from_this();
    // The NOOP is one conversation on the main connection like any other.
    auto guard = co_await m_mainLock.lock();
    if (token.isCancelled() || !m_connection)
        co_return false;
    std::shared_ptr<IMAPConnection> connection = m_connection;
    try {
        co_await connection->noop();
        co_return true;
    } catch (...) {
        if (!token.isCancelled())
            handleNoopFailure(errorDescription(std::current_exception()), connection);
        co_return false;
    }
}

void IMAPProvider::handleNoopFailure(const QString &description, const std::shared_ptr<IMAPConnection> &failed)
{
    qCCritical(lcIMAPProvider).noquote()
        << QStringLiteral("NOOP keepalive failed — connection dead: %1").arg(privateValue(description));
    // A connect may have replaced the connection meanwhile; only the dead one
    // is dropped.
    if (m_connection != failed)
        return;
    m_connection.reset();
    m_isConnected = false;
}

} // namespace orvane::imap
