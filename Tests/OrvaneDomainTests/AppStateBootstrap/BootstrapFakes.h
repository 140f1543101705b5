#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/BootstrapServices.h"
#include "OrvaneDomain/Detection/SubscriptionTracker.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"

#include <functional>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane::test {

// Every start-up service in one recorder: each call appends its name to a
// shared list, with the state's two flags as they were at that moment
// ("loadAliases [bootstrapping]"). The blocked-sender load can be held open
// until the test lets it go.
class RecordingStartupServices final : public BlockedSenderLoader,
                                       public MutedThreadLoader,
                                       public AliasLoader,
                                       public ContactEnrichment,
                                       public OutboxLifecycle {
public:
    QStringList events;
    QPointer<AppState> state;
    std::optional<AsyncResult<void>> holdBlockedSenders;
    qint64 enrichmentLimit = -1;
    // Run by the post-bootstrap hook in place of recording it, when set.
    std::function<orvane::Task<>()> postBootstrap;

    void record(const QString &name)
    {
        QString flags;
        if (state)
            flags = state->isBootstrapComplete() ? QStringLiteral(" [complete]")
                    : state->isBootstrapping()   ? QStringLiteral(" [bootstrapping]")
                                                 : QString();
        events.append(name + flags);
    }

    orvane::Task<> loadBlockedSenders() override
    {
        record(QStringLiteral("loadBlockedSenders"));
        if (holdBlockedSenders)
            co_await *holdBlockedSenders;
    }
    orvane::Task<> loadMutedThreads() override
    {
        record(QStringLiteral("loadMutedThreads"));
        co_return;
    }
    orvane::Task<> loadAliases() override
    {
        record(QStringLiteral("loadAliases"));
        co_return;
    }
    orvane::Task<> loadSubscriptions()
    {
        record(QStringLiteral("loadSubscriptions"));
        co_return;
    }
    orvane::Task<> enrichTopContacts(qint64 limit) override
    {
        enrichmentLimit = limit;
        record(QStringLiteral("enrichTopContacts"));
        co_return;
    }
    void start(AccountManager &) override { record(QStringLiteral("outbox.start")); }
    void stop() override { record(QStringLiteral("outbox.stop")); }
};

// The subscription load, told to the recorder.
struct RecordingSubscriptionLoad final : SubscriptionTracker {
    RecordingSubscriptionLoad() : SubscriptionTracker(DatabaseManager::shared()) {}
    std::weak_ptr<RecordingStartupServices> recorder;
    orvane::Task<> loadFromDatabase() override
    {
        if (auto services = recorder.lock())
            co_await services->loadSubscriptions();
    }
};

// `collaborators` with one recorder as every start-up service, the
// watch-for-reply check and the outbox included; the recorder is told the
// state once it is made.
inline AppState::Collaborators withRecorder(AppState::Collaborators collaborators,
                                            const std::shared_ptr<RecordingStartupServices> &recorder)
{
    auto services = std::make_shared<BootstrapServices>();
    services->blockedSenders = recorder;
    services->mutedThreads = recorder;
    services->aliases = recorder;
    std::weak_ptr<RecordingStartupServices> weak = recorder;
    auto subscriptions = std::make_shared<RecordingSubscriptionLoad>();
    subscriptions->recorder = weak;
    services->subscriptions = subscriptions;
    services->contactEnrichment = recorder;
    services->checkExpiredWatches = [weak]() -> orvane::Task<> {
        if (auto recorder = weak.lock())
            recorder->record(QStringLiteral("checkExpired"));
        co_return;
    };
    collaborators.bootstrap = std::move(services);
    collaborators.recovery = std::make_shared<RecoveryServices>();
    collaborators.recovery->outbox = recorder;
    return collaborators;
}

// A state's hooks whose post-bootstrap hook reports to `recorder`; the
// state is given the recorder's services with withRecorder().
inline AppState::PlatformHooks recordingHooks(const std::shared_ptr<RecordingStartupServices> &recorder)
{
    AppState::PlatformHooks hooks;
    std::weak_ptr<RecordingStartupServices> weak = recorder;
    hooks.postBootstrap = [weak]() -> orvane::Task<> {
        auto recorder = weak.lock();
        if (!recorder)
            co_return;
        if (const std::function<orvane::Task<>()> run = recorder->postBootstrap) {
            co_await run();
            co_return;
        }
        recorder->record(QStringLiteral("postBootstrapHandler"));
    };
    return hooks;
}

// Keeps every envelope and body handed to it.
struct EnvelopeRecordingTracker final : SubscriptionTracker {
    EnvelopeRecordingTracker() : SubscriptionTracker(DatabaseManager::shared()) {}
    struct Call {
        MessageEnvelope envelope;
        std::optional<MessageBody> body;
        bool wasRead;
        QString accountID;
    };
    QList<Call> calls;
    orvane::Task<> processMessage(MessageEnvelope envelope, std::optional<MessageBody> body, bool wasRead,
                                  QString accountID) override
    {
        calls.append({std::move(envelope), std::move(body), wasRead, std::move(accountID)});
        co_return;
    }
    orvane::Task<> processMessages(QList<MessageEnvelope> envelopes, QString accountID) override
    {
        for (MessageEnvelope &envelope : envelopes) {
            const bool wasRead = envelope.isRead;
            calls.append({std::move(envelope), std::nullopt, wasRead, accountID});
        }
        co_return;
    }
};

} // namespace orvane::test
