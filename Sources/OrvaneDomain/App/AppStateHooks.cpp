#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

orvane::Task<> trackFetchedBody(std::shared_ptr<NewMessagePipeline> pipeline, DatabaseManager &database,
                                QString messageID, QString accountID, MessageBody body)
{
    if (!pipeline)
        co_return;
    std::optional<MessageEnvelope> envelope;
    try {
        envelope = co_await database.read([messageID](DatabaseConnection &db) {
            const std::optional<Message> row = records::fetchOne<Message>(db, messageID);
            return row ? std::optional<MessageEnvelope>(NewMessagePipeline::envelopeFromRow(*row)) : std::nullopt;
        });
    } catch (...) {
        qCCritical(lcAppState).noquote() << QStringLiteral("Subscription tracking on body fetch failed: %1")
                                                .arg(errorDescription(std::current_exception()));
        co_return;
    }
    if (!envelope)
        co_return;
    co_await pipeline->trackSubscription(std::move(*envelope), std::move(body), std::move(accountID));
}

// The spacing of the watch-for-reply checks, from the end of one to the
// start of the next.
constexpr std::chrono::seconds watchForReplyInterval{300};

// Keeps `work`'s closure alive for as long as the task it returns runs.
orvane::Task<> runWork(std::function<orvane::Task<>()> work)
{
    co_await work();
}

} // namespace

AppState::AccountsObserver::AccountsObserver(AppState *state)
    : m_state(state)
{
}

orvane::Task<> AppState::AccountsObserver::newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes)
{
    const QPointer<AppState> state = m_state;
    if (forwardsNewMail && state)
        co_await state->processNewMessages(std::move(accountID), std::move(envelopes));
}

orvane::Task<> AppState::AccountsObserver::accountSynced(QString accountID)
{
    // Mail the background agent stored (at start, what it left while this
    // program was away) is new to no sync pass here: it runs now.
    if (forwardsNewMail && m_state)
        if (const std::shared_ptr<NewMessagePipeline> pipeline = m_state->m_pipeline)
            orvane::detach(pipeline->runWaiting(accountID), QStringLiteral("AppState waiting new mail"));
    const std::weak_ptr<BundleCatchUp> catchUp = m_state ? m_state->m_bundleCatchUp : nullptr;
    if (const std::shared_ptr<SyncRun> current = run)
        co_await reportRunProgress(m_state, current, std::move(accountID), catchUp);
    else if (reportsPermanently)
        co_await reportAccountSynced(m_state, std::move(accountID), catchUp);
}

orvane::Task<> AppState::AccountsObserver::bodyFetched(QString messageID, QString accountID, MessageBody body)
{
    if (answers && m_state)
        co_await trackFetchedBody(m_state->m_pipeline, m_state->m_database, std::move(messageID),
                                  std::move(accountID), std::move(body));
}

orvane::Task<QHash<QString, int>> AppState::AccountsObserver::unreadCounts()
{
    QHash<QString, int> counts;
    if (answers && m_state) {
        const QHash<QString, qint64> &stored = m_state->unreadCountPerAccount();
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            counts.insert(it.key(), int(std::clamp<qint64>(it.value(), 0, std::numeric_limits<int>::max())));
    }
    co_return counts;
}

orvane::Task<std::optional<QString>> AppState::AccountsObserver::currentViewedAccount()
{
    if (!answers || !m_state)
        co_return std::nullopt;
    co_return m_state->selectedAccountID();
}

void AppState::launchOnMainLoop(std::function<orvane::Task<>()> work, QString context)
{
    // Queued on this object: the work starts once the main loop is free
    // again, and is dropped with the queued call when this object is gone.
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work), context]() {
            if (!m_backgroundWorkStopped)
                detach(runWork(work), context);
        },
        Qt::QueuedConnection);
}

void AppState::launchBackgroundWork()
{
    if (m_backgroundWorkStopped)
        return;
    QPointer<AppState> self(this);

    launchOnMainLoop(
        [self]() -> orvane::Task<> {
            if (!self)
                co_return;
            co_await self->backfillBundleAssignments(5000);
            if (self)
                co_await self->syncAllAccounts();
        },
        QStringLiteral("AppState bundle backfill and first sync"));

    const std::function<orvane::Task<>()> check = m_bootstrapServices.checkExpiredWatches;
    std::shared_ptr<net::ContinuousClock> clock = m_clock;
    // Without a manager of reminders there is nothing to check.
    if (check) {
        QMetaObject::invokeMethod(
            this,
            [this, check, clock]() {
                if (m_backgroundWorkStopped)
                    return;
                // The spacing runs from the end of one check to the start of the
                // next; the loop lives as long as this object.
                m_watchForReplyTask = AccountTaskHandle::start(
                    [check, clock](CancellationToken token) -> orvane::Task<> {
                        co_await check();
                        while (!token.isCancelled()) {
                            try {
                                co_await clock->sleep(watchForReplyInterval, token);
                            } catch (const CancellationError &) {
                                co_return;
                            }
                            if (token.isCancelled())
                                co_return;
                            co_await check();
                        }
                    },
                    QStringLiteral("AppState watch-for-reply loop"));
            },
            Qt::QueuedConnection);
    }

    launchOnMainLoop(
        [self]() -> orvane::Task<> {
            if (self)
                co_await self->scheduleBreachCheck();
        },
        QStringLiteral("AppState breach check"));

    // Decided now: switching avatar lookups on later does not start it.
    const std::shared_ptr<ContactEnrichment> enrichment = m_bootstrapServices.contactEnrichment;
    if (enrichment && UserDefaults::standard().boolValue(prefkeys::privacyGravatarLookupEnabled).value_or(false)) {
        launchOnMainLoop([enrichment]() { return enrichment->enrichTopContacts(50); },
                         QStringLiteral("AppState contact enrichment"));
    }
}

} // namespace orvane
