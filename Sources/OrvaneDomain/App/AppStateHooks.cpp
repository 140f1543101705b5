#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateLog.h"
#include "OrvaneDomain/App/AppStateAccountsObserver.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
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

} // namespace orvane
