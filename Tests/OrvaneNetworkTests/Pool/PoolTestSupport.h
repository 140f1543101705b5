/*
 * Supplies the pool tests with a ConnectionPool in which time and provider behaviour are under the
 * test's control. PoolFixture builds the pool on a settable date and a manual clock and keeps both
 * within reach, so the test and the pool share the same objects. Providers registered through
 * add() succeed, fail or hang on connect as told; a hanging one stays suspended until
 * finishConnect() settles it.
 */
#pragma once

#include "AwaitTask.h"

#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/MailProvider.h"

#include <QThread>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace orvane::test {

// A wall clock the test sets.
class SettableDateProvider final : public DateProvider {
public:
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &date) { m_now = date; }
    void advance(qint64 milliseconds) { m_now = m_now.addMSecs(milliseconds); }

private:
    // A fixed start in UTC keeps date arithmetic independent of the machine's date and time zone.
    QDateTime m_now{QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()};
};

// A mail engine whose connect and health the test decides. Everything else
// is out of the pool's business and fails.
class ScriptedProvider final : public MailProvider {
public:
    enum class Connect { succeed, fail, hang };

    explicit ScriptedProvider(QString accountID) : m_accountID(std::move(accountID)) {}

    // Read anew on each connect(), so a test may change it between attempts.
    Connect connectBehaviour = Connect::succeed;
    bool healthy = true;
    // Counts attempts, including those that fail or never end.
    int connects = 0;
    int disconnects = 0;
    int healthProbes = 0;

    // Ends the connect that hangs: successfully, or with `error`.
    void finishConnect(std::exception_ptr error = nullptr)
    {
        // Nothing is pending before a hanging connect or after it was settled, so an extra call
        // does no harm.
        if (!m_pending)
            return;
        if (error)
            m_pending->setError(error);
        else
            m_pending->setValue();
        m_pending.reset();
    }
    bool connectPending() const { return m_pending.has_value(); }

    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return m_connected; }
    orvane::Task<bool> isHealthy() override
    {
        ++healthProbes;
        co_return healthy;
    }
    orvane::Task<> connect() override
    {
        // The co_await further down makes this function a coroutine, so the exception of the fail
        // case reaches whoever awaits the task.
        ++connects;
        switch (connectBehaviour) {
        case Connect::succeed:
            break;
        case Connect::fail:
            throw MailProviderError::connectionFailed(QStringLiteral("imap.example.com"), 993,
                                                      QStringLiteral("Connection refused"));
        case Connect::hang: {
            // Copies of an AsyncResult share one state, so settling m_pending resumes the wait on
            // this local copy. The local copy also remains valid once finishConnect() has reset
            // the member.
            const AsyncResult<void> pending;
            m_pending = pending;
            co_await pending;
            break;
        }
        }
        // Reached only by a successful connect: a refusal or a pending result that ends with an
        // error leaves the function earlier.
        m_connected = true;
    }
    orvane::Task<> disconnect() override
    {
        ++disconnects;
        m_connected = false;
        co_return;
    }

    // With no co_await or co_return these overrides are plain functions, so they throw at the call
    // itself and not when the task is awaited.
    orvane::Task<QList<MailFolder>> listFolders() override { throw unused(); }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override { throw unused(); }
    orvane::Task<MessageBody> fetchMessageBody(QString, std::optional<QString>) override { throw unused(); }
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString) override { throw unused(); }
    orvane::Task<> moveMessage(QString, QString) override { throw unused(); }
    orvane::Task<> deleteMessage(QString) override { throw unused(); }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { throw unused(); }
    orvane::Task<QString> sendMessage(ComposeDraft) override { throw unused(); }
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken>, PageHandler) override { throw unused(); }
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override { throw unused(); }

private:
    static MailProviderError unused() { return MailProviderError::notConnected(); }

    QString m_accountID;
    // Starts out connected, so tests can register a provider without a connect() and later see
    // whether the pool ended its connection.
    bool m_connected = true;
    std::optional<AsyncResult<void>> m_pending;
};

// A pool on clocks the test moves.
struct PoolFixture {
    explicit PoolFixture(ConnectionPoolConfig config = ConnectionPoolConfig::defaultConfig())
        : dates(std::make_shared<SettableDateProvider>()), clock(std::make_shared<net::ManualContinuousClock>()),
          pool(ConnectionPool::create(config, ConnectionPool::Clocks{dates, clock}))
    {
    }

    std::shared_ptr<ScriptedProvider> add(const QString &accountID, ConnectionEntry::ProviderType type)
    {
        auto provider = std::make_shared<ScriptedProvider>(accountID);
        // Blocks until the registration has finished and passes its exception on, which the
        // eviction test relies on to catch capacity errors.
        awaitTask(pool->registerProvider(provider, accountID, type));
        return provider;
    }

    ConnectionEntry::ConnectionState::Kind stateOf(const QString &accountID) const
    {
        // value() throws when the account has no entry, so use this only for registered accounts;
        // to test for absence, ask pool->entry() directly.
        return pool->entry(accountID).value().state.kind;
    }

    // Members are initialised in the order declared here. The pool is built from dates and clock,
    // so it has to stay last.
    std::shared_ptr<SettableDateProvider> dates;
    std::shared_ptr<net::ManualContinuousClock> clock;
    std::shared_ptr<ConnectionPool> pool;
};

} // namespace orvane::test
