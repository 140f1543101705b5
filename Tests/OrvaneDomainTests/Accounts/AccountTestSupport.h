#pragma once

#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include "AwaitTask.h"

#include <QTest>

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace orvane::test {

// A mail engine whose connect outcome the test chooses; counts what it is asked.
class FakeProvider : public MailProvider {
public:
    explicit FakeProvider(QString accountID, std::exception_ptr connectError = nullptr)
        : m_accountID(std::move(accountID)), connectError(std::move(connectError))
    {
    }

    QString accountID() const override { return m_accountID; }
    bool isConnected() const override { return connected; }
    orvane::Task<bool> isHealthy() override { co_return connected && healthy; }
    orvane::Task<> connect() override
    {
        ++connectCalls;
        if (connectGate)
            co_await *connectGate;
        if (connectError)
            std::rethrow_exception(connectError);
        connected = true;
    }
    orvane::Task<> disconnect() override
    {
        ++disconnectCalls;
        connected = false;
        if (disconnectError)
            std::rethrow_exception(disconnectError);
        co_return;
    }
    orvane::Task<QList<MailFolder>> listFolders() override { co_return QList<MailFolder>(); }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override
    {
        co_return QList<MessageEnvelope>();
    }
    orvane::Task<MessageBody> fetchMessageBody(QString, std::optional<QString>) override { throw notImplemented(); }
    using MailProvider::fetchMessageBody;
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString) override { throw notImplemented(); }
    orvane::Task<> moveMessage(QString, QString) override { throw notImplemented(); }
    orvane::Task<> deleteMessage(QString) override { throw notImplemented(); }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { throw notImplemented(); }
    orvane::Task<QString> sendMessage(ComposeDraft) override { throw notImplemented(); }
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken>, PageHandler) override { co_return SyncDelta(std::nullopt); }
    using MailProvider::syncDelta;
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override
    {
        co_return QList<MessageEnvelope>();
    }

    static MailProviderError notImplemented()
    {
        return MailProviderError::providerSpecific(QStringLiteral("Fake"), QStringLiteral("unused"), QStringLiteral("unused"));
    }

    QString m_accountID;
    std::exception_ptr connectError;
    std::exception_ptr disconnectError;
    std::optional<AsyncResult<void>> connectGate;
    bool connected = false;
    bool healthy = true;
    int connectCalls = 0;
    int disconnectCalls = 0;
};

// Hands out engines in order: each entry is the connect error of one engine
// (none: it connects), or an error thrown while building it.
struct ProviderScript {
    struct Step {
        std::exception_ptr connectError;
        std::exception_ptr buildError;
    };
    QList<Step> steps;
    QList<std::shared_ptr<FakeProvider>> built;
    int buildCalls = 0;
    // Used once steps run out.
    Step fallback;
    std::optional<AsyncResult<void>> nextGate;
    // Held open, the next build waits on it (as a keychain read does).
    std::optional<AsyncResult<void>> buildGate;

    std::function<orvane::Task<std::shared_ptr<MailProvider>>(Account)> factory()
    {
        return [this](Account account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            ++buildCalls;
            if (buildGate)
                co_await *std::exchange(buildGate, std::nullopt);
            const Step step = steps.isEmpty() ? fallback : steps.takeFirst();
            if (step.buildError)
                std::rethrow_exception(step.buildError);
            auto provider = std::make_shared<FakeProvider>(account.id, step.connectError);
            if (nextGate)
                provider->connectGate = std::exchange(nextGate, std::nullopt);
            built.append(provider);
            co_return provider;
        };
    }
};

// Holds sync passes at one point until released, all of them at once.
struct PassGate {
    bool held = false;
    QList<AsyncResult<void>> waiting;

    void hold() { held = true; }
    void release()
    {
        held = false;
        for (const AsyncResult<void> &waiter : std::exchange(waiting, {}))
            waiter.setValue();
    }
    orvane::Task<> passThrough()
    {
        if (!held)
            co_return;
        const AsyncResult<void> gate;
        waiting.append(gate);
        co_await gate;
    }
};

// A sync pass that records the accounts it ran for and keeps its in-flight
// set like the real pass; it can be held open with a gate.
class RecordingPass : public AccountSyncPass {
public:
    struct Shared : PassGate {
        QStringList runs;
        int running = 0;
        int mostRunning = 0;
    };
    explicit RecordingPass(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    orvane::Task<void> syncAccount(AccountManager &manager, QString accountID) override
    {
        std::shared_ptr<Shared> shared = m_shared;
        if (!markInFlight(accountID))
            co_return;
        shared->runs.append(accountID);
        shared->mostRunning = std::max(shared->mostRunning, ++shared->running);
        co_await shared->passThrough();
        --shared->running;
        clearInFlight(accountID);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// A wall clock the test moves.
class MovableDates : public DateProvider {
public:
    QDateTime current = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    QDateTime now() const override { return current; }
};

inline Account testAccount(const QString &id, qint64 sortOrder = 0, bool enabled = true,
                           EmailProvider provider = EmailProvider::imap)
{
    Account account{.id = id,
                    .email = id + QStringLiteral("@example.org"),
                    .displayName = id,
                    .provider = provider,
                    .imapHost = QStringLiteral("imap.example.org"),
                    .imapPort = 993,
                    .smtpHost = QStringLiteral("smtp.example.org"),
                    .smtpPort = 465};
    account.sortOrder = sortOrder;
    account.isEnabled = enabled;
    return account;
}

// Runs a connect chain to its end, moving the clock past each wait it asks for.
inline void connectThroughWaits(AccountManager &manager, net::ManualContinuousClock &clock, const Account &account)
{
    bool done = false;
    orvane::Task<> chain = [](AccountManager *m, Account a, bool *flag) -> orvane::Task<> {
        co_await m->connectAccount(a);
        *flag = true;
    }(&manager, account, &done);
    while (!done) {
        QTRY_VERIFY_WITH_TIMEOUT(done || clock.sleeperCount() > 0, 30000);
        // Once the chain has ended, what sleeps is the account's wait for
        // its own next connect, which is not the chain's to run.
        if (!done && clock.sleeperCount() > 0)
            clock.advanceToNextDeadline();
    }
    awaitTask(std::move(chain));
}

template<typename E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace orvane::test

